#include "commands/intake_log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <exception>

#include "base/files.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModule = "intake";
constexpr auto kRetryAfterFailure = std::chrono::seconds(1);
/// The largest line buffer kept between appends: room for a message at the
/// request body limit with some escapes.
constexpr std::size_t kKeptLineBuffer = 24u << 20;

std::string_view kind_text(IntakeLog::Kind kind) {
  return kind == IntakeLog::Kind::command ? "command" : "conversation";
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

/// The file's bytes from offset `from` on.
std::optional<std::string> read_fd(int fd, off_t from = 0) {
  std::string out;
  char buf[65536];
  off_t at = from;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

/// One line's record: its kind and its "record" object, or nothing when the
/// line is not one of ours.
std::optional<std::pair<IntakeLog::Kind, Json>> parse_line(std::string_view line) {
  auto value = json::parse(line);
  if (!value || !value->is_object()) return std::nullopt;
  auto kind = value->find("kind");
  auto record = value->find("record");
  if (kind == value->end() || record == value->end() || !kind->is_string() || !record->is_object()) {
    return std::nullopt;
  }
  const std::string& k = kind->get_ref<const std::string&>();
  if (k == "command") return std::make_pair(IntakeLog::Kind::command, std::move(*record));
  if (k == "conversation") return std::make_pair(IntakeLog::Kind::conversation, std::move(*record));
  return std::nullopt;
}

/// The kind of the line that takes back the lines before it from offset
/// "from" on: written after lines dropped by a failed write or sync when the
/// file could not be cut back, so that no read of the file finds them.
constexpr std::string_view kVoidKind = "void";

/// The mark that takes back every line from offset `from` to itself. It
/// begins a line of its own even after a line a failed write left unfinished.
std::string void_mark(std::size_t from) {
  return "\n{\"kind\":\"" + std::string(kVoidKind) + "\",\"from\":" + std::to_string(from) + "}\n";
}

/// The offset a void mark takes lines back from, when `line` is one.
std::optional<std::size_t> void_mark_start(std::string_view line) {
  if (line.find(kVoidKind) == std::string_view::npos) return std::nullopt;
  auto value = json::parse(line);
  if (!value || !value->is_object()) return std::nullopt;
  auto kind = value->find("kind");
  auto from = value->find("from");
  if (kind == value->end() || !kind->is_string() || kind->get_ref<const std::string&>() != kVoidKind) {
    return std::nullopt;
  }
  if (from == value->end() || !from->is_number_unsigned()) return std::nullopt;
  return from->get<std::size_t>();
}

/// Notes the text a command's record holds, by its command id.
void note_text(std::map<std::string, const Json*>& texts, const Json& record) {
  auto id = record.find("commandId");
  auto text = record.find("text");
  if (id != record.end() && text != record.end() && id->is_string() && text->is_string()) {
    texts[id->get<std::string>()] = &*text;
  }
}

/// Puts back the text of a conversation record that names the command
/// holding it ("textOfCommand") instead of carrying it.
void restore_text(Json& record, const std::map<std::string, const Json*>& texts) {
  if (!record.is_object() || !record.contains("textOfCommand")) return;
  const Json named = record["textOfCommand"];
  record.erase("textOfCommand");
  const Json* text = nullptr;
  if (named.is_string()) {
    auto found = texts.find(named.get<std::string>());
    if (found != texts.end()) text = found->second;
  }
  Json& entry = record["entry"];
  if (text != nullptr && entry.is_object()) {
    entry["text"] = *text;
  } else {
    // Only a damaged log loses the line: the entry cannot be read then.
    log::warning(kModule, "a message names a text the log does not hold");
  }
}

void restore_shared_texts(std::map<IntakeLog::Kind, std::vector<Json>>& replay) {
  auto conversations = replay.find(IntakeLog::Kind::conversation);
  if (conversations == replay.end()) return;
  std::map<std::string, const Json*> texts;
  if (auto commands = replay.find(IntakeLog::Kind::command); commands != replay.end()) {
    for (const Json& record : commands->second) note_text(texts, record);
  }
  for (Json& record : conversations->second) restore_text(record, texts);
}

/// The id a record belongs to: its command's or its conversation's.
const Json* record_id(IntakeLog::Kind kind, const Json& record) {
  auto id = record.find(kind == IntakeLog::Kind::command ? "commandId" : "conversationId");
  if (id == record.end() || !id->is_string()) return nullptr;
  return &*id;
}

/// Where a line kept by `kept_lines` was and where it is now: its old
/// offset, its new offset and its new size.
struct MovedLine {
  std::size_t from = 0;
  std::size_t to = 0;
  std::size_t size = 0;
};

/// The lines of `bytes` whose records belong to an id in `keep`, in their
/// order, each standing alone: a text it named in a command's line is put
/// back into it, since that line may go. `moved` gets where each kept line
/// went.
std::string kept_lines(std::string_view bytes, const std::map<IntakeLog::Kind, std::set<std::string>>& keep,
                       std::vector<MovedLine>& moved) {
  struct Parsed {
    std::size_t offset;
    IntakeLog::Kind kind;
    Json record;
  };
  std::vector<Parsed> records;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t newline = bytes.find('\n', start);
    if (newline == std::string_view::npos) newline = bytes.size();
    std::string_view line = bytes.substr(start, newline - start);
    const std::size_t at = start;
    start = newline + 1;
    if (line.empty()) continue;
    if (auto parsed = parse_line(line)) records.push_back(Parsed{at, parsed->first, std::move(parsed->second)});
  }
  std::map<std::string, const Json*> texts;
  std::string out;
  for (auto& [offset, kind, record] : records) {
    if (kind == IntakeLog::Kind::command) note_text(texts, record);
    auto ids = keep.find(kind);
    const Json* id = record_id(kind, record);
    if (ids == keep.end() || id == nullptr || ids->second.count(id->get_ref<const std::string&>()) == 0) continue;
    if (kind == IntakeLog::Kind::conversation) restore_text(record, texts);
    const std::size_t to = out.size();
    out.append("{\"kind\":\"").append(kind_text(kind)).append("\",\"record\":");
    json::append_compact(out, record);
    out.append("}\n");
    moved.push_back(MovedLine{offset, to, out.size() - to});
  }
  return out;
}

}  // namespace

IntakeLog::IntakeLog(fs::path file, Access access)
    : file_(std::move(file)), folder_(file_.parent_path().empty() ? fs::path(".") : file_.parent_path()) {
  if (access == Access::owner) {
    open_and_read();
  } else {
    beside_owner_ = true;
  }
  writer_ = std::thread([this] {
    try {
      writer_loop();
    } catch (const std::exception& e) {
      log::error(kModule, std::string("writer stopped: ") + e.what());
    } catch (...) {
      log::error(kModule, "writer stopped");
    }
  });
}

IntakeLog::~IntakeLog() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  work_cv_.notify_all();
  if (writer_.joinable()) writer_.join();
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  for (int fd : retired_fds_) ::close(fd);
  retired_fds_.clear();
}

namespace {

/// The records of a log's bytes: what `IntakeLog` replays, the bytes of the
/// lines it keeps, and how many lines could not be read.
struct ReadLog {
  std::map<IntakeLog::Kind, std::vector<Json>> replay;
  std::string kept;
  std::size_t corrupt = 0;
  /// Whether the file holds more than its records and blank lines (lines
  /// taken back by a mark, damaged ones, an unfinished last one): it is then
  /// rewritten with `kept` alone. Blank lines are read past as they are.
  bool rewrite = false;
};

ReadLog read_records(const std::string& bytes) {
  ReadLog out;
  // Every whole line with its offset, and the ranges the log's void marks
  // (`void_mark`) take back: their lines were dropped, never durable.
  std::vector<std::pair<std::size_t, std::string_view>> lines;
  std::vector<std::pair<std::size_t, std::size_t>> voided;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t newline = bytes.find('\n', start);
    if (newline == std::string::npos) {
      // A record whose write was cut short was never acknowledged.
      log::warning(kModule, "dropping an unfinished last record");
      out.rewrite = true;
      break;
    }
    std::string_view line(bytes.data() + start, newline - start);
    const std::size_t at = start;
    start = newline + 1;
    if (line.empty()) continue;
    if (std::optional<std::size_t> from = void_mark_start(line)) {
      if (*from <= at) voided.emplace_back(*from, at);
      out.rewrite = true;
      continue;
    }
    lines.emplace_back(at, line);
  }
  std::size_t dropped = 0;
  for (const auto& [offset, line] : lines) {
    const std::size_t at = offset;
    if (std::any_of(voided.begin(), voided.end(), [at](const auto& range) {
          return range.first <= at && at < range.second;
        })) {
      ++dropped;
      continue;
    }
    auto parsed = parse_line(line);
    if (!parsed) {
      ++out.corrupt;
      out.rewrite = true;
      continue;
    }
    out.replay[parsed->first].push_back(std::move(parsed->second));
    out.kept.append(line);
    out.kept.push_back('\n');
  }
  if (dropped > 0) {
    log::warning(kModule, "dropping " + std::to_string(dropped) + " record(s) a failed write or sync took back");
    out.rewrite = true;
  }
  restore_shared_texts(out.replay);
  return out;
}

}  // namespace

void IntakeLog::open_and_read() {
  struct stat before {};
  // A file made here has a name that is durable only once its folder is synced.
  const bool existed = ::stat(file_.c_str(), &before) == 0;
  int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    log::errno_error(kModule, "cannot open " + file_.string(), err);
    // A folder that cannot be written (read-only, or not ours) may still
    // hold an earlier run's records: they are read and replayed all the
    // same, and the log stays closed.
    int reader = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0) {
      if (errno == ENOENT) {
        std::lock_guard lock(mu_);
        records_read_ = true;  // nothing was left
      }
      return;
    }
    auto bytes = read_fd(reader);
    ::close(reader);
    if (!bytes) return;
    ReadLog records = read_records(*bytes);
    std::lock_guard lock(mu_);
    replay_ = std::move(records.replay);
    records_read_ = true;
    if (!replay_.empty()) ++requested_;
    return;
  }
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      // Another program holds the file (this process owns the folder, so it
      // is not one that writes it): the log is passed by and the stores
      // write their files. What an earlier run left in it is still taken in,
      // and the file is left exactly as it is.
      log::warning(kModule, file_.string() + " is held by another program; the records' own files are written instead");
      if (auto bytes = read_fd(fd)) {
        ReadLog records = read_records(*bytes);
        std::lock_guard lock(mu_);
        replay_ = std::move(records.replay);
        records_read_ = true;
        if (!replay_.empty()) ++requested_;
      } else {
        log::errno_error(kModule, "cannot read " + file_.string(), errno);
      }
    } else {
      log::errno_error(kModule, "cannot lock " + file_.string(), err);
    }
    ::close(fd);
    return;
  }
  auto bytes = read_fd(fd);
  if (!bytes) {
    log::errno_error(kModule, "cannot read " + file_.string(), errno);
    ::close(fd);
    return;
  }
  ReadLog records = read_records(*bytes);

  std::lock_guard lock(mu_);
  replay_ = std::move(records.replay);
  fd_ = fd;
  end_ = bytes->size();
  durable_end_ = end_;  // what an earlier run left is taken as it is
  directory_synced_ = existed;
  records_read_ = true;
  if (records.corrupt > 0) {
    log::warning(kModule, "dropping " + std::to_string(records.corrupt) + " unreadable record(s)");
    auto copy = files::keep_corrupt_copy(file_);
    if (!copy) log::warning(kModule, "cannot keep the damaged log: " + copy.error());
  }
  if (records.rewrite && !replace_file_locked(records.kept)) {
    // The damaged file stays as it is (it is read the same way next time)
    // and nothing may be appended after an unfinished line: the log stays
    // closed, and its records, read above, are replayed all the same.
    log::warning(kModule, "cannot rewrite " + file_.string() + "; its records are replayed and the file is left as it is");
    ::close(fd_);
    fd_ = -1;
  }
  if (!replay_.empty()) ++requested_;
}

bool IntakeLog::folder_gone() const {
  if (!folder_.gone()) return false;
  if (!loss_noted_.exchange(true)) {
    log::error(kModule, "the folder of " + file_.string() +
                            " was removed or replaced: nothing more is written there, and the log keeps its records");
  }
  return true;
}

int IntakeLog::sync_directory() const {
  // The folder the file is in, even when its path names another one by now.
  if (folder_.known()) return files::full_sync(folder_.descriptor());
  fs::path dir = file_.parent_path().empty() ? fs::path(".") : file_.parent_path();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  int rc = files::full_sync(dfd);
  int err = errno;
  ::close(dfd);
  errno = err;
  return rc;
}

bool IntakeLog::replace_file_locked(const std::string& bytes) {
  // A new file by path would go into a folder this process does not own.
  if (folder_gone()) return false;
  fs::path dir = file_.parent_path();
  std::string tmpl = (dir / ("." + file_.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC | O_APPEND);
  if (fd < 0) {
    log::errno_error(kModule, "cannot create a file in " + dir.string(), errno);
    return false;
  }
  auto fail = [&](const char* what) {
    log::errno_error(kModule, std::string(what) + " " + file_.string(), errno);
    ::close(fd);
    ::unlink(tmpl.c_str());
    return false;
  };
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail("cannot lock the new");
  if (!write_all(fd, bytes)) return fail("cannot write the new");
  if (files::data_sync(fd) != 0) return fail("cannot sync the new");
  if (::rename(tmpl.c_str(), file_.c_str()) != 0) return fail("cannot replace");
  // The new name is durable once the folder is: until a sync of it
  // succeeds, every sync of the log tries it again first.
  directory_synced_ = sync_directory() == 0;
  if (!directory_synced_) log::errno_error(kModule, "cannot sync the folder of " + file_.string(), errno);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  end_ = bytes.size();
  durable_end_ = end_;
  durable_seq_ = written_seq_;
  return true;
}

void IntakeLog::drop_undurable_locked() {
  if (written_seq_ > durable_seq_) lost_.emplace_back(durable_seq_ + 1, written_seq_);
  durable_seq_ = written_seq_;  // the lines after it are lost, never durable
  ++cuts_;
  // Every line from here on goes.
  const std::size_t kept_end = durable_end_;
  if (fd_ >= 0 && end_ > durable_end_ && ::ftruncate(fd_, static_cast<off_t>(durable_end_)) != 0) {
    // The lines stay in the file, and a restart must not find them. Their
    // own bytes are overwritten with line breaks (blank lines, which every
    // read passes by): that takes no room the disk may lack. The file's end
    // is asked of the file itself, since a failed write may have left part
    // of its line.
    log::errno_error(kModule, "cannot cut back " + file_.string(), errno);
    struct stat st {};
    bool blanked = ::fstat(fd_, &st) == 0 && blank_locked(durable_end_, static_cast<std::size_t>(st.st_size));
    if (!blanked && fd_ >= 0) {
      log::errno_error(kModule, "cannot blank the dropped records of " + file_.string(), errno);
      // A mark after them takes them back for every read (its write lands
      // where the lines did, so a restart after a crash finds both).
      blanked = write_all(fd_, void_mark(durable_end_));
      if (!blanked) log::errno_error(kModule, "cannot take back the dropped records of " + file_.string(), errno);
    }
    if (fd_ < 0) {
      blanked = false;
    } else if (blanked && files::data_sync(fd_) == 0) {
      // The file goes on after the blank lines, every byte of it durable.
      if (::fstat(fd_, &st) == 0) {
        durable_end_ = static_cast<std::size_t>(st.st_size);
      } else {
        blanked = false;
      }
    } else if (blanked) {
      log::errno_error(kModule, "cannot sync the dropped records' blanking in " + file_.string(), errno);
      blanked = false;
    }
    if (!blanked && fd_ >= 0) {
      // Closed with the log, not now: a sync running meanwhile (this path
      // does not hold sync_mu_) may still use the number.
      retired_fds_.push_back(fd_);
      fd_ = -1;
    }
  }
  end_ = durable_end_;
  std::erase_if(placed_, [&](const auto& item) { return item.second.offset >= kept_end; });
  std::erase_if(holders_, [&](const auto& item) { return item.second.offset >= kept_end; });
  std::erase_if(references_, [&](const auto& r) { return r.first >= kept_end; });
}

bool IntakeLog::blank_locked(std::size_t from, std::size_t to) {
  if (fd_ < 0 || from >= to) return fd_ >= 0;
  // Written at an offset: the descriptor appends (`O_APPEND`), which a
  // positioned write would obey too, so the flag is off meanwhile. Every
  // write of the file holds mu_.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_APPEND) != 0) return false;
  const std::string breaks(std::min<std::size_t>(to - from, 1 << 16), '\n');
  bool written = true;
  for (std::size_t at = from; at < to && written;) {
    const std::size_t n = std::min(breaks.size(), to - at);
    ssize_t done = ::pwrite(fd_, breaks.data(), n, static_cast<off_t>(at));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      written = false;
      break;
    }
    at += static_cast<std::size_t>(done);
  }
  const int err = errno;
  if (::fcntl(fd_, F_SETFL, flags) != 0) {
    // Appends would land where the descriptor stands: not again.
    log::errno_error(kModule, "cannot set " + file_.string() + " to append again", errno);
    retired_fds_.push_back(fd_);
    fd_ = -1;
  }
  errno = err;
  return written;
}

Result<IntakeLog::TakenBack> IntakeLog::take_back(std::uint64_t seq) {
  using Taken = Result<TakenBack>;
  std::lock_guard sync_lock(sync_mu_);
  int fd = -1;
  {
    std::lock_guard lock(mu_);
    auto it = placed_.find(seq);
    if (it == placed_.end()) return TakenBack::gone;
    if (fd_ < 0) return Taken::error("the intake log is not open");
    const Placed line = it->second;
    if (!blank_locked(line.offset, line.offset + line.size)) {
      const int err = errno;
      return Taken::error("cannot take back a line of " + file_.string() + ": " + std::strerror(err));
    }
    placed_.erase(it);
    std::erase_if(holders_, [&](const auto& item) { return item.second.offset == line.offset; });
    std::erase_if(references_, [&](const auto& r) { return r.second == line.offset; });
    if (fd_ < 0) return Taken::error("the intake log was closed while a line was taken back");
    fd = fd_;
  }
  // A descriptor given up meanwhile stays open until the log ends (and is
  // closed otherwise only with sync_mu_ held): the number is still this file's.
  if (files::data_sync(fd) == 0) return TakenBack::taken;
  const int err = errno;
  log::errno_error(kModule, "cannot sync " + file_.string(), err);
  std::lock_guard lock(mu_);
  if (fd_ == fd) {
    // As after any failed sync: what is not durable goes, and the file is
    // written anew (with the blank lines: its bytes as they read now).
    drop_undurable_locked();
    renew_descriptor_locked();
  }
  return Taken::error("cannot sync " + file_.string() + ": " + std::strerror(err));
}

void IntakeLog::renew_descriptor_locked() {
  if (fd_ < 0) return;
  // The durable part was synced before: its bytes read back as written.
  auto bytes = read_fd(fd_);
  if (bytes && bytes->size() == end_ && replace_file_locked(*bytes)) return;
  log::warning(kModule, "closing " + file_.string() + " after a failed sync; the records' own files are written instead");
  ::close(fd_);
  fd_ = -1;
}

bool IntakeLog::lost_locked(std::uint64_t first, std::uint64_t last) const {
  return std::any_of(lost_.begin(), lost_.end(),
                     [&](const auto& range) { return range.first <= last && first <= range.second; });
}

bool IntakeLog::is_open() const {
  std::lock_guard lock(mu_);
  return fd_ >= 0;
}

bool IntakeLog::records_read() const {
  std::lock_guard lock(mu_);
  return records_read_;
}

std::size_t IntakeLog::size() const {
  std::lock_guard lock(mu_);
  return end_;
}

std::uint64_t IntakeLog::syncs() const { return syncs_.load(std::memory_order_relaxed); }

std::vector<Json> IntakeLog::replay(Kind kind) const {
  std::lock_guard lock(mu_);
  auto it = replay_.find(kind);
  if (it == replay_.end()) return {};
  return it->second;
}

void IntakeLog::attach(Kind kind, Merge merge) {
  std::lock_guard merge_lock(merge_mu_);
  merges_[kind] = std::move(merge);
  std::lock_guard lock(mu_);
  // From here on the store's merge writes what it replayed: the records
  // may leave the log with the next pass.
  replay_.erase(kind);
}

void IntakeLog::attach(Kind kind, std::function<bool()> merge) {
  attach(kind, [merge = std::move(merge)] {
    const bool written = !merge || merge();
    return Merged{.written = written, .keep_all = !written, .keep = {}};
  });
}

void IntakeLog::detach(Kind kind) {
  std::lock_guard merge_lock(merge_mu_);
  auto it = merges_.find(kind);
  if (it == merges_.end()) return;
  // A store that leaves with records only the log holds leaves them to the
  // log: those stay for the rest of this process (all of them, when the
  // store could not tell them apart). A folder that has gone gets no more
  // writes: everything stays.
  if (folder_gone()) {
    keep_log_ = true;
  } else if (it->second) {
    Merged last = it->second();
    if (last.keep_all) {
      keep_log_ = true;
    } else if (!last.keep.empty()) {
      left_keep_[kind].insert(last.keep.begin(), last.keep.end());
    }
  }
  merges_.erase(it);
}

Status IntakeLog::append(Kind kind, const OrderedJson& record, bool durable) {
  return append(kind, [&record](std::string& out) { json::append_compact(out, record); }, durable);
}

Status IntakeLog::append(Kind kind, const RecordWriter& write_record, bool durable) {
  return append_line(kind, [&write_record](std::string& out, bool) { write_record(out); }, durable, nullptr, nullptr,
                     false)
      .status();
}

Result<std::uint64_t> IntakeLog::append_holding(Kind kind, const std::string& command_id, const SharedText& text,
                                                const RecordWriter& write_record, bool durable) {
  return append_line(kind, [&write_record](std::string& out, bool) { write_record(out); }, durable, &command_id,
                     &text, true);
}

Result<std::uint64_t> IntakeLog::append_numbered(Kind kind, const RecordWriter& write_record, bool durable) {
  return append_line(kind, [&write_record](std::string& out, bool) { write_record(out); }, durable, nullptr, nullptr,
                     false);
}

Result<std::uint64_t> IntakeLog::append_sharing(Kind kind, const std::string& command_id, const SharedText& text,
                                                const SharingWriter& write_record, bool durable, std::uint64_t after) {
  return append_line(kind, write_record, durable, &command_id, &text, false, after);
}

std::optional<std::size_t> IntakeLog::holder_locked(const std::string& command_id, const SharedText& text) const {
  auto it = holders_.find(command_id);
  if (it == holders_.end() || !it->second.text.shares_with(text) || text.empty()) return std::nullopt;
  return it->second.offset;
}

Result<std::uint64_t> IntakeLog::append_line(Kind kind, const SharingWriter& write_record, bool durable,
                                             const std::string* command_id, const SharedText* text, bool holding,
                                             std::uint64_t after) {
  const bool sharing = command_id != nullptr && !holding;
  bool by_reference = false;
  if (sharing) {
    std::lock_guard lock(mu_);
    by_reference = holder_locked(*command_id, *text).has_value();
  }
  // Built without the log's lock: a long text takes a while to encode. The
  // kept buffer spares a long line the cost of fresh memory.
  std::unique_lock buffer_lock(buffer_mu_, std::try_to_lock);
  std::string own;
  std::string& line = buffer_lock.owns_lock() ? line_buffer_ : own;
  auto build = [&](bool reference) {
    line.assign("{\"kind\":\"").append(kind_text(kind)).append("\",\"record\":");
    write_record(line, reference);
    line.append("}\n");
  };
  build(by_reference);
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return Result<std::uint64_t>::error("the intake log is not open");
    if (after != 0 && lost_locked(after, after)) {
      return Result<std::uint64_t>::error("a record of " + file_.string() + " this one goes with was dropped");
    }
    std::optional<std::size_t> holder;
    if (sharing) holder = holder_locked(*command_id, *text);
    if (by_reference && !holder) {
      // The holding line left the log meanwhile: the text goes in after all.
      by_reference = false;
      build(false);
    }
    const std::size_t start = end_;
    if (!write_all(fd_, line)) {
      int err = errno;
      // A partial line would spoil the next one, and the lines before it
      // that are not durable yet may belong to this very message: all of
      // them go (their writers are told when they sync).
      end_ = start + line.size();  // whatever part of the line went in
      ++written_seq_;
      drop_undurable_locked();
      return Result<std::uint64_t>::error("cannot write " + file_.string() + ": " + std::strerror(err));
    }
    end_ += line.size();
    seq = ++written_seq_;
    ++requested_;
    if (holding && !text->empty()) holders_.insert_or_assign(*command_id, Holder{*text, start});
    if (holding) placed_.insert_or_assign(seq, Placed{start, line.size()});
    if (by_reference) {
      references_.emplace_back(start, *holder);
      holders_.erase(*command_id);
    }
  }
  work_cv_.notify_one();
  if (buffer_lock.owns_lock()) {
    // A line far beyond any message is not worth keeping.
    if (line_buffer_.capacity() > kKeptLineBuffer) std::string().swap(line_buffer_);
    buffer_lock.unlock();
  }
  if (durable) {
    if (Status synced = sync_up_to(seq); !synced) return Result<std::uint64_t>::error(synced.message());
  }
  return seq;
}

Status IntakeLog::sync() {
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return Status::error("the intake log is not open");
    seq = written_seq_;
  }
  return sync_up_to(seq);
}

Status IntakeLog::sync_up_to(std::uint64_t seq, std::uint64_t first) {
  if (first == 0 || first > seq) first = seq;
  const Status lost = Status::error("a record of " + file_.string() + " was dropped after a failed write or sync");
  // Group commit: whoever syncs first makes every line written before its
  // sync durable, so the others find their line covered and return.
  std::lock_guard sync_lock(sync_mu_);
  int fd = -1;
  std::uint64_t covered = 0;
  std::size_t covered_end = 0;
  std::uint64_t cuts = 0;
  bool directory = false;
  {
    std::lock_guard lock(mu_);
    if (lost_locked(first, seq)) return lost;
    if (durable_seq_ >= seq) return Status::ok();
    // The descriptor is closed only with sync_mu_ held (or kept open until
    // the log ends), so it stays valid here.
    if (fd_ < 0) return Status::error("the intake log is not open");
    fd = fd_;
    covered = written_seq_;
    covered_end = end_;
    cuts = cuts_;
    directory = !directory_synced_;
  }
  syncs_.fetch_add(1, std::memory_order_relaxed);
  int rc = files::data_sync(fd);
  if (rc == 0 && directory) rc = sync_directory();
  const int err = errno;
  std::lock_guard lock(mu_);
  if (rc != 0) {
    // The kernel reports a failed write-back once: a later sync of this
    // descriptor could answer 0 for pages never written. What was not
    // durable is dropped, and the descriptor is not used again.
    log::errno_error(kModule, "cannot sync " + file_.string(), err);
    if (fd_ == fd) {
      drop_undurable_locked();
      renew_descriptor_locked();
    }
    return Status::error("cannot sync " + file_.string() + ": " + std::strerror(err));
  }
  if (cuts_ == cuts && fd_ == fd) {
    durable_seq_ = std::max(durable_seq_, covered);
    durable_end_ = std::max(durable_end_, covered_end);
    if (directory) directory_synced_ = true;
  }
  if (lost_locked(first, seq)) return lost;
  if (durable_seq_ >= seq) return Status::ok();
  return Status::error("the intake log changed during its sync");
}

void IntakeLog::request_merge() {
  {
    std::lock_guard lock(mu_);
    ++requested_;
  }
  work_cv_.notify_one();
}

bool IntakeLog::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  const std::uint64_t wanted = requested_;
  const std::uint64_t passes = passes_;
  ++requested_;  // a pass runs even when nothing is pending
  urgent_ = true;
  work_cv_.notify_one();
  return done_cv_.wait_for(lock, timeout, [&] { return passes_ > passes && merged_ >= wanted; });
}

bool IntakeLog::wait_for_pass(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // Passes run one after another: the first to begin after this call is
  // the one numbered one more than those begun so far.
  const std::uint64_t begun = passes_begun_;
  ++requested_;
  urgent_ = true;
  work_cv_.notify_one();
  return done_cv_.wait_for(lock, timeout, [&] { return passes_ > begun; });
}

bool IntakeLog::run_merges_locked(std::map<Kind, std::set<std::string>>& keep, bool& trimmable) {
  bool written = true;
  trimmable = !keep_log_;
  for (const auto& [kind, ids] : left_keep_) keep[kind].insert(ids.begin(), ids.end());
  for (auto& [kind, merge] : merges_) {
    if (!merge) continue;
    Merged merged = merge();
    if (!merged.written) written = false;
    if (merged.keep_all) trimmable = false;
    if (!merged.keep.empty()) keep[kind].insert(merged.keep.begin(), merged.keep.end());
  }
  return written;
}

void IntakeLog::writer_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_cv_.wait(lock, [&] { return stop_ || requested_ > merged_; });
    if (requested_ == merged_ && stop_) return;
    if (!stop_ && !urgent_) work_cv_.wait_for(lock, kGatherTime, [&] { return stop_ || urgent_; });
    urgent_ = false;
    const std::uint64_t wanted = requested_;
    const std::size_t merged_end = end_;
    const std::uint64_t cuts = cuts_;
    const bool stopping = stop_;
    ++passes_begun_;
    lock.unlock();

    if (folder_gone()) {
      // The stores would write by path into a folder this process does not
      // own, and the log would lose records that reached no file of its own
      // folder: nothing is merged or trimmed, and nothing is tried again.
      lock.lock();
      ++passes_;
      merged_ = std::max(merged_, wanted);
      done_cv_.notify_all();
      continue;
    }

    bool ok = false;
    {
      std::lock_guard merge_lock(merge_mu_);
      std::map<Kind, std::set<std::string>> keep;
      bool trimmable = false;
      ok = run_merges_locked(keep, trimmable);
      if (trimmable) {
        // Every record up to `merged_end` was in memory before the pass
        // began, so the files now hold it, except those of the ids the
        // stores keep: the other bytes may go. One file that cannot be
        // written keeps its own records only.
        std::lock_guard sync_lock(sync_mu_);
        std::lock_guard inner(mu_);
        // Lines dropped during the pass moved the file's end: the next pass trims.
        if (cuts_ == cuts) trim_locked(merged_end, keep);
      }
    }

    lock.lock();
    ++passes_;
    if (ok) merged_ = std::max(merged_, wanted);
    done_cv_.notify_all();
    if (!ok) {
      if (stopping) return;
      work_cv_.wait_for(lock, kRetryAfterFailure, [&] { return stop_; });
    }
  }
}

void IntakeLog::trim_locked(std::size_t merged_end, const std::map<Kind, std::set<std::string>>& keep) {
  if (fd_ < 0) return;
  // Checked after the pass's writes: a folder that went during them may not
  // hold what they wrote.
  if (folder_gone()) return;
  // Records an absent store has not taken yet must stay.
  for (const auto& [kind, records] : replay_) {
    if (!records.empty()) return;
  }
  if (end_ == merged_end && keep.empty()) {
    if (end_ == 0) return;
    if (::ftruncate(fd_, 0) != 0) {
      log::errno_error(kModule, "cannot empty " + file_.string(), errno);
      return;
    }
    end_ = 0;
    durable_end_ = 0;
    durable_seq_ = written_seq_;  // their records are in the files
    holders_.clear();
    references_.clear();
    placed_.clear();
    return;
  }
  // A line that stays keeps the line holding the text it names (and so on,
  // for lines kept that way).
  std::size_t cut = merged_end;
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& [line, holder] : references_) {
      if (line >= cut && holder < cut) {
        cut = holder;
        moved = true;
      }
    }
  }
  // Lines came in during the pass: the file is rewritten for them only
  // once it has grown large.
  if (end_ != merged_end && cut < kCompactSize) return;
  // Without kept ids only the bytes from `cut` on are needed: a log that
  // grows by a burst of records is not read whole at every pass.
  const std::size_t from = keep.empty() ? cut : 0;
  auto tail = read_fd(fd_, static_cast<off_t>(from));
  if (!tail || tail->size() != end_ - from) return;
  std::string_view bytes = *tail;
  // What stays of the bytes before `cut`: the lines of the kept ids.
  std::vector<MovedLine> moved;
  const std::string head = keep.empty() ? std::string() : kept_lines(bytes.substr(0, cut), keep, moved);
  if (cut == end_ && bytes.compare(0, head.size(), head) == 0) {
    // The file already begins with what stays (as after an earlier pass):
    // the rest is cut off.
    if (head.size() == end_) return;
    if (::ftruncate(fd_, static_cast<off_t>(head.size())) != 0) {
      log::errno_error(kModule, "cannot trim " + file_.string(), errno);
      return;
    }
    end_ = head.size();
    // The lines that stay were durable before, or are made durable by their
    // own record's sync; an empty log holds nothing that is not in the files.
    durable_end_ = std::min(durable_end_, end_);
    if (end_ == 0) durable_seq_ = written_seq_;
    std::erase_if(holders_, [&](const auto& item) { return item.second.offset >= end_; });
    std::erase_if(references_, [&](const auto& r) { return r.first >= end_; });
    // The lines that stay are where they were.
    std::erase_if(placed_, [&](const auto& item) { return item.second.offset >= end_; });
    return;
  }
  std::string kept = head;
  kept.append(bytes.substr(cut - from));
  if (!replace_file_locked(kept)) return;
  // The lines that stay before `cut` were written anew: no record names them.
  std::erase_if(holders_, [&](const auto& item) { return item.second.offset < cut; });
  for (auto& [id, holder] : holders_) holder.offset = holder.offset - cut + head.size();
  std::erase_if(references_, [&](const auto& r) { return r.first < cut; });
  for (auto& [line, holder] : references_) {
    line = line - cut + head.size();
    holder = holder - cut + head.size();
  }
  for (auto it = placed_.begin(); it != placed_.end();) {
    Placed& line = it->second;
    if (line.offset >= cut) {
      line.offset = line.offset - cut + head.size();
      ++it;
    } else if (auto to = std::find_if(moved.begin(), moved.end(), [&](const MovedLine& m) { return m.from == line.offset; });
               to != moved.end()) {
      line = Placed{to->to, to->size};
      ++it;
    } else {
      it = placed_.erase(it);  // its record is in its file
    }
  }
}

}  // namespace quorvane
