#include "commands/conversation_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "base/date.hpp"
#include "base/files.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_approval_mode.hpp"
#include "commands/record_ids.hpp"
#include "commands/folder_path.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModule = "conversations";
constexpr std::size_t kTitleLength = 32;
constexpr double kPinnedBoost = 1e15;

fs::path default_directory() {
  auto data = paths::ensure_data_directory();
  return (data ? *data : paths::data_directory()) / "conversations";
}

std::string trimmed(std::string_view text) {
  return unicode::trim(text, unicode::TrimSet::whitespace_and_newlines);
}

const files::WriteOptions kWrite{.new_file_mode = 0600, .keep_existing_mode = false};


std::string auto_title(std::string_view text) {
  // A long text is cut from a window at its start: the first characters of a
  // window are those of the whole text as long as the window holds more of
  // them than the title takes (the window's end may split a character).
  constexpr std::size_t kWindow = 4096;
  const std::size_t start = unicode::leading_trim_length(text);
  const std::size_t end = start == text.size() ? start : text.size() - unicode::trailing_trim_length(text);
  if (end - start > kWindow) {
    std::string window = utf8::lossy(text.substr(start, kWindow));
    std::replace(window.begin(), window.end(), '\n', ' ');
    if (unicode::grapheme_count(window) > kTitleLength + 1) {
      return unicode::grapheme_prefix(window, kTitleLength) + "\u2026";
    }
  }
  std::string t = trimmed(text);
  if (t.empty()) return t;
  std::replace(t.begin(), t.end(), '\n', ' ');
  if (unicode::grapheme_count(t) <= kTitleLength) return t;
  return unicode::grapheme_prefix(t, kTitleLength) + "\u2026";
}

}  // namespace

std::string ConversationStore::Failure::message() const {
  switch (code) {
    case StoreError::workdirMissing:
      return "workdir no longer exists: " + path + " \u2014 change the working folder before restoring";
    case StoreError::invalidWorkdir:
      return "workdir does not exist or is not a directory: " + path;
    case StoreError::notFound:
      return "conversation not found";
    case StoreError::archived:
      return "conversation is archived \u2014 restore it first";
    case StoreError::notArchived:
      return "conversation must be archived before deletion";
    case StoreError::notSaved:
      if (cause.empty()) return "The conversation could not be saved on disk.";
      return "The conversation could not be saved: " + cause;
  }
  return "conversation not found";
}

ConversationStore::ConversationStore(Options options)
    : directory_(options.directory ? std::move(*options.directory) : default_directory()),
      command_running_(std::move(options.command_running)),
      command_answer_(std::move(options.command_answer)),
      command_refused_(std::move(options.command_refused)),
      now_ms_(std::move(options.now_ms)),
      log_(options.log),
      read_only_(options.log != nullptr && options.log->beside_owner()) {
  if (!read_only_) {
    Status s = files::ensure_directory(directory_, 0700);
    if (!s) log::warning(kModule, s.message());
    folder_ = std::make_unique<const FolderIdentity>(directory_);
    files::remove_leftover_temporaries(directory_);
  }
  load_persisted();
  if (log_ && !read_only_) {
    log_->attach(IntakeLog::Kind::conversation, [this] { return merge_pending(); });
    log_->request_merge();
  }
}

ConversationStore::ConversationStore() : ConversationStore(Options{}) {}

ConversationStore::~ConversationStore() {
  if (log_ && !read_only_) log_->detach(IntakeLog::Kind::conversation);
}

double ConversationStore::now_ms() const {
  if (now_ms_) return now_ms_();
  return Date::now().unix_seconds() * 1000.0;
}

fs::path ConversationStore::file_for(const std::string& id) const { return directory_ / (id + ".json"); }

bool ConversationStore::folder_gone() const {
  if (!folder_ || !folder_->gone()) return false;
  if (!loss_noted_.exchange(true)) {
    log::error(kModule,
               directory_.string() + " was removed or replaced: no conversation file is written there any more");
  }
  return true;
}

Status ConversationStore::write_file(const fs::path& path, const std::string& bytes) const {
  // Checked right before the write: what is there now may be another's.
  if (folder_gone()) return Status::error(directory_.string() + " was removed or replaced");
  Status s = files::write_atomically(path, bytes, kWrite);
  if (!s) log::warning(kModule, s.message());
  return s;
}

Status ConversationStore::write_file_or_put_back(const fs::path& path, const std::string& bytes,
                                                 bool& restored) const {
  if (folder_gone()) {
    restored = true;
    return Status::error(directory_.string() + " was removed or replaced");
  }
  // A write whose folder sync fails after the new file took the name puts
  // the old file back itself; only when it could not is the new one there.
  bool stays = false;
  files::WriteOptions options = kWrite;
  options.new_file_stays = &stays;
  Status written = files::write_atomically(path, bytes, options);
  if (!written) log::warning(kModule, written.message());
  restored = !written && !stays;
  return written;
}

bool ConversationStore::write_back_locked(const std::string& id) {
  std::set<std::string> held;
  bool left_out = false;
  std::optional<std::string> text = record_text(id, held, left_out);
  if (!text) return false;
  if (folder_gone()) return false;
  // Kept even when the folder cannot be synced: it is truer than what the
  // name holds now.
  bool stays = false;
  files::WriteOptions options = kWrite;
  options.undo_unsynced = false;
  options.new_file_stays = &stays;
  Status written = files::write_atomically(file_for(id), *text, options);
  if (written) {
    if (!held.empty()) release(id, held);
    return true;
  }
  log::warning(kModule, written.message());
  return stays;
}

void ConversationStore::remove_file(const fs::path& path) const {
  if (folder_gone()) return;
  std::error_code ec;
  fs::remove(path, ec);
}

void ConversationStore::load_persisted() {
  std::error_code ec;
  fs::directory_iterator it(directory_, ec);
  // Whether every file of the folder was seen.
  bool listed = !ec;
  std::map<std::string, ConversationRecord> loaded;
  std::set<std::string> damaged;
  // Conversations whose file is there but could not be taken, and those
  // with a copy of damaged bytes kept beside their file.
  std::set<std::string> unreadable;
  std::set<std::string> with_copy;
  constexpr std::string_view kCopyMark = ".json.corrupt-";
  for (; listed && it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      listed = false;
      break;
    }
    const fs::path& path = it->path();
    std::string name = path.filename().string();
    if (name.rfind("conv_", 0) != 0) continue;
    if (auto mark = name.find(kCopyMark); mark != std::string::npos) {
      with_copy.insert(name.substr(0, mark));
      continue;
    }
    if (path.extension() != ".json") continue;
    const std::string stem = path.stem().string();
    auto bytes = files::read_if_exists(path);
    if (!bytes) {
      unreadable.insert(stem);
      continue;
    }
    std::size_t skipped_messages = 0;
    auto record = parse_conversation_record(*bytes, &skipped_messages);
    if (!record) {
      log::warning(kModule, "skipping " + name + ": " + record.error());
      unreadable.insert(stem);
      continue;
    }
    // The id names the conversation's file: it must be this file's own name
    // (and so a safe one), or the file is left alone.
    if (stem != record->id || !record_ids::is_file_stem(record->id)) {
      log::warning(kModule, "skipping " + name + ": its id is not its file name");
      unreadable.insert(stem);
      continue;
    }
    std::string id = record->id;
    if (skipped_messages > 0) {
      log::warning(kModule, name + ": skipped " + std::to_string(skipped_messages) + " unreadable message(s)");
      damaged.insert(id);
    }
    loaded.insert_or_assign(std::move(id), std::move(record.value()));
  }
  if (!listed) log::warning(kModule, "cannot list " + directory_.string() + "; the log's records of it stay there");
  // Before empty conversations are dropped: the first message of a new
  // conversation may be in the log only.
  std::set<std::string> replayed = replay(loaded, listed, unreadable);
  // Without the log's records an empty file may be a conversation whose
  // first messages wait there, and without the whole folder its index is
  // not known: nothing is dropped then.
  const bool log_read = log_ == nullptr || log_->records_read();

  std::vector<std::string> empty;
  std::vector<std::string> settled;
  for (auto& [id, record] : loaded) {
    // A conversation whose every message was unreadable is not an empty one,
    // on this start (its messages were skipped) or any later one (their
    // bytes are kept beside its file): its file stays.
    if (read_only_) continue;
    if (record.messages.empty() && damaged.count(id) == 0 && with_copy.count(id) == 0) {
      if (!log_read || !listed) continue;
      empty.push_back(id);
    } else {
      bool changed = add_lost_answers(record);
      if (record.latest_command_id && command_running_ && !command_running_(*record.latest_command_id)) {
        record.latest_command_id.reset();
        changed = true;
      }
      if (changed) settled.push_back(id);
    }
  }
  for (const auto& id : empty) {
    loaded.erase(id);
    fs::remove(file_for(id), ec);
  }
  {
    std::lock_guard write_lock(write_mu_);
    damaged_ = std::move(damaged);
  }
  {
    std::lock_guard lock(mu_);
    conversations_ = std::move(loaded);
    pending_ = std::move(replayed);
  }
  if (read_only_) return;
  for (const auto& id : settled) {
    std::lock_guard write_lock(write_mu_);
    write_record_locked(id);
  }
  if (listed) write_files(std::nullopt);
}

bool ConversationStore::add_lost_answers(ConversationRecord& record) const {
  if (!command_answer_) return false;
  std::set<std::string> answered;
  for (const ConversationTranscriptEntry& entry : record.messages) {
    if (entry.command_id && entry.role != "user") answered.insert(*entry.command_id);
  }
  // Each answer found goes right after the message of its command; the
  // list is rebuilt only when one is found.
  std::map<std::size_t, ConversationTranscriptEntry> found;
  for (std::size_t i = 0; i < record.messages.size(); ++i) {
    const ConversationTranscriptEntry& entry = record.messages[i];
    if (entry.role != "user" || !entry.command_id || !answered.insert(*entry.command_id).second) continue;
    const std::string& command_id = *entry.command_id;
    std::optional<EndingEntry> answer = command_answer_(command_id);
    if (!answer || answer->text.view().empty()) continue;
    log::warning(kModule, "the end of " + command_id + " was on disk without its entry in " + record.id +
                              "; the entry is added from the command");
    ConversationTranscriptEntry lost = new_entry(answer->role, std::move(answer->text), std::nullopt, command_id);
    lost.created_at_ms = entry.created_at_ms;  // its place in the list; the time it ended is not kept
    found.emplace(i, std::move(lost));
  }
  if (found.empty()) return false;
  std::vector<ConversationTranscriptEntry> messages;
  messages.reserve(record.messages.size() + found.size());
  for (std::size_t i = 0; i < record.messages.size(); ++i) {
    messages.push_back(std::move(record.messages[i]));
    auto it = found.find(i);
    if (it != found.end()) messages.push_back(std::move(it->second));
  }
  record.messages = std::move(messages);
  return true;
}

std::set<std::string> ConversationStore::replay(std::map<std::string, ConversationRecord>& loaded, bool listed,
                                                const std::set<std::string>& unreadable) {
  std::set<std::string> changed;
  if (!log_) return changed;
  // The ids of each conversation's messages, made when its first record
  // comes, so each record is checked in constant time.
  std::map<std::string, std::unordered_set<std::string>> message_ids;
  for (const Json& value : log_->replay(IntakeLog::Kind::conversation)) {
    json::ObjectReader r(value);
    std::string id = r.string("conversationId");
    std::optional<std::string> latest = r.optional_string("latestCommandId");
    auto entry_json = value.find("entry");
    if (!r.ok() || entry_json == value.end()) continue;
    auto entry = decode_transcript_entry(*entry_json);
    if (!entry || !entry->id) continue;
    if (entry->role == "user" && entry->command_id && command_refused_ && command_refused_(*entry->command_id)) {
      // Its command's start found the message refused: the entry goes with it.
      log::warning(kModule, "dropping the message of " + *entry->command_id + " in " + id + ": it was refused");
      continue;
    }
    auto it = loaded.find(id);
    if (it == loaded.end()) {
      // A conversation that is not there was deleted; one whose file is
      // there unread keeps its records in the log.
      if (record_ids::is_file_stem(id) && (!listed || unreadable.count(id) > 0)) unplaced_.insert(id);
      continue;
    }
    ConversationRecord& record = it->second;
    auto [ids, fresh] = message_ids.try_emplace(id);
    if (fresh) {
      for (const auto& m : record.messages) {
        if (m.id) ids->second.insert(*m.id);
      }
    }
    // A file that already holds the entry holds this change or a later one.
    if (!ids->second.insert(*entry->id).second) continue;
    add_entry(record, *entry);
    record.latest_command_id = latest;
    changed.insert(id);
  }
  return changed;
}

IntakeLog::Merged ConversationStore::merge_pending() {
  IntakeLog::Merged merged{.written = true, .keep_all = false, .keep = unplaced_};
  std::set<std::string> ids;
  {
    std::lock_guard lock(mu_);
    ids.swap(pending_);
  }
  if (ids.empty() && !index_unwritten_) return merged;
  std::lock_guard write_lock(write_mu_);
  std::set<std::string> failed;
  // Written without a message still undecided: its record stays in the log
  // (the message may yet be taken), and the file is written again once it
  // is decided.
  std::set<std::string> partial;
  for (const auto& id : ids) {
    bool left_out = false;
    if (!write_record_locked(id, &left_out)) {
      failed.insert(id);
    } else if (left_out) {
      partial.insert(id);
    }
  }
  if (!partial.empty()) {
    merged.keep.insert(partial.begin(), partial.end());
    std::lock_guard lock(mu_);
    pending_.insert(partial.begin(), partial.end());
  }
  std::vector<ConversationSummary> summaries;
  {
    std::lock_guard lock(mu_);
    summaries.reserve(conversations_.size());
    for (const auto& [key, value] : conversations_) summaries.push_back(value.summary());
  }
  const bool index_written = write_file(directory_ / "index.json", index_text(summaries)).is_ok();
  index_unwritten_ = !index_written;
  if (index_written && failed.empty()) return merged;
  // Written again with the next pass (the index with them). A conversation
  // whose file failed keeps its records in the log; an index that failed
  // keeps them all.
  merged.written = false;
  merged.keep_all = !index_written;
  merged.keep.insert(failed.begin(), failed.end());
  std::lock_guard lock(mu_);
  if (!index_written) failed = std::move(ids);
  pending_.insert(failed.begin(), failed.end());
  return merged;
}

bool ConversationStore::write_files(const std::optional<std::string>& id) {
  if (read_only_) return true;
  std::lock_guard write_lock(write_mu_);
  const bool written = !id || write_record_locked(*id);
  write_index_locked();
  return written;
}

void ConversationStore::write_index_locked() {
  std::vector<ConversationSummary> summaries;
  {
    std::lock_guard lock(mu_);
    summaries.reserve(conversations_.size());
    for (const auto& [key, value] : conversations_) summaries.push_back(value.summary());
  }
  index_unwritten_ = !write_file(directory_ / "index.json", index_text(summaries));
}

Status ConversationStore::write_record_locked(const std::string& id, bool* left_out, const Change* change,
                                              bool* restored) {
  if (restored) *restored = true;
  if (!record_ids::is_file_stem(id)) return Status::ok();
  std::set<std::string> held;
  bool undecided = false;
  std::optional<std::string> text = record_text(id, held, undecided, change);
  if (left_out) *left_out = undecided;
  if (!text) return Status::ok();
  fs::path path = file_for(id);
  if (damaged_.count(id) > 0) {
    // Messages that could not be read are not in memory: the old bytes are
    // kept beside the file before it is rewritten without them, or it is not
    // rewritten. (`write_file` checks the folder too, but the copy comes first.)
    if (folder_gone()) return Status::error(directory_.string() + " was removed or replaced");
    auto kept = files::keep_corrupt_copy(path);
    std::error_code ec;
    if (!kept && (fs::exists(path, ec) || ec)) {
      log::warning(kModule, "cannot keep the damaged " + path.filename().string() + ": " + kept.error());
      return Status::error("cannot keep the damaged " + path.filename().string() + ": " + kept.error());
    }
  }
  Status written = restored ? write_file_or_put_back(path, *text, *restored) : write_file(path, *text);
  if (!written) return written;
  damaged_.erase(id);
  // Entries kept back until they were on disk are there now.
  if (!held.empty()) release(id, held);
  return written;
}

std::optional<std::string> ConversationStore::record_text(const std::string& id, std::set<std::string>& held,
                                                          bool& left_out, const Change* change) {
  // The header with an empty list, then the list filled from each message's
  // text encoded once: the bytes of the whole record's dump, at the cost of
  // the messages added since the last write. Under the records' lock only
  // the header and those new messages are taken.
  std::vector<std::pair<std::optional<std::string>, std::string>>& cached = encoded_messages_[id];
  ConversationRecord header;
  std::vector<ConversationTranscriptEntry> added;
  std::size_t same = 0;
  {
    std::lock_guard lock(mu_);
    auto it = conversations_.find(id);
    if (it == conversations_.end()) return std::nullopt;
    const ConversationRecord& record = it->second;
    static_cast<ConversationHeader&>(header) = static_cast<const ConversationHeader&>(record);
    if (auto unsynced = unsynced_.find(id); unsynced != unsynced_.end()) held = unsynced->second.entry_ids;
    auto undecided = tentative_.find(id);
    if (undecided == tentative_.end()) {
      while (same < cached.size() && same < record.messages.size() && cached[same].first == record.messages[same].id) {
        ++same;
      }
      added.assign(record.messages.begin() + static_cast<std::ptrdiff_t>(same), record.messages.end());
    } else {
      // Messages not yet taken stay out of the file, with what they did to
      // the header: the latest command, the time, an automatic title.
      Tentative& t = undecided->second;
      t.left_out = true;
      left_out = true;
      auto is_undecided = [&t](const ConversationTranscriptEntry& m) { return m.id && t.entries.count(*m.id) > 0; };
      std::size_t i = 0;
      for (; i < record.messages.size(); ++i) {
        const ConversationTranscriptEntry& m = record.messages[i];
        if (is_undecided(m)) continue;
        if (same < cached.size() && cached[same].first == m.id) {
          ++same;
        } else {
          break;
        }
      }
      for (; i < record.messages.size(); ++i) {
        if (!is_undecided(record.messages[i])) added.push_back(record.messages[i]);
      }
      for (const auto& [entry_id, commands] : t.entries) held.erase(entry_id);
      for (bool moved = true; moved && header.latest_command_id;) {
        moved = false;
        for (const auto& [entry_id, commands] : t.entries) {
          if (header.latest_command_id == commands.first) {
            header.latest_command_id = commands.second;
            moved = true;
            break;
          }
        }
      }
      header.updated_at_ms = t.updated_at_ms;
      for (const ConversationTranscriptEntry& m : record.messages) {
        if (!is_undecided(m)) header.updated_at_ms = std::max(header.updated_at_ms, m.created_at_ms);
      }
      if (!t.title && header.title_source == std::optional<std::string>("auto")) {
        header.title.reset();
        header.title_source.reset();
        for (const ConversationTranscriptEntry& m : record.messages) {
          if (m.role != "user" || is_undecided(m)) continue;
          std::string title = auto_title(m.text.view());
          if (title.empty()) continue;
          header.title = std::move(title);
          header.title_source = "auto";
          break;
        }
      }
    }
  }
  if (change) (*change)(header);
  std::string out = json::dump(to_json(header));
  constexpr std::string_view kEmptyList = "[]}";
  if (!std::string_view(out).ends_with(kEmptyList)) {
    // Never the case for this system's own records; taken whole all the same.
    std::optional<ConversationRecord> record = get(id);
    if (record && change) (*change)(*record);
    return record ? std::optional<std::string>(json::dump(to_json(*record))) : std::nullopt;
  }
  out.resize(out.size() - 2);

  cached.resize(same);
  for (const ConversationTranscriptEntry& entry : added) {
    std::string text;
    append_entry(text, entry);
    cached.emplace_back(entry.id, std::move(text));
  }
  added.clear();
  std::size_t size = out.size() + 2;
  for (const auto& [message_id, encoded] : cached) size += encoded.size() + 1;
  out.reserve(size);
  for (std::size_t i = 0; i < cached.size(); ++i) {
    if (i > 0) out += ',';
    out += cached[i].second;
  }
  out += "]}";
  return out;
}

std::string ConversationStore::index_text(const std::vector<ConversationSummary>& summaries) {
  // The encoded form of each summary is kept until the summary changes, so
  // one change re-encodes one conversation, not the whole index.
  std::map<std::string, std::pair<ConversationSummary, std::string>> fresh;
  std::string out = "{\"conversations\":[";
  bool first = true;
  for (const auto& summary : summaries) {
    auto cached = index_cache_.find(summary.id);
    std::string text = cached != index_cache_.end() && cached->second.first == summary
                           ? std::move(cached->second.second)
                           : json::dump(to_json(summary));
    if (!first) out += ',';
    first = false;
    out += text;
    fresh.emplace(summary.id, std::make_pair(summary, std::move(text)));
  }
  out += "]}";
  index_cache_ = std::move(fresh);
  return out;
}

bool ConversationStore::persist(const std::string& id) { return write_files(id); }

std::vector<ConversationSummary> ConversationStore::list(bool include_archived) const {
  std::vector<ConversationSummary> out;
  std::lock_guard lock(mu_);
  out.reserve(conversations_.size());
  for (const auto& [id, record] : conversations_) {
    if (include_archived || !record.archived) out.push_back(visible_summary_locked(record));
  }
  auto key = [](const ConversationSummary& s) { return s.updated_at_ms + (s.is_pinned ? kPinnedBoost : 0.0); };
  std::stable_sort(out.begin(), out.end(),
                   [&](const ConversationSummary& a, const ConversationSummary& b) { return key(a) > key(b); });
  return out;
}

ConversationStore::Outcome<ConversationRecord> ConversationStore::create(const std::string& agent_id) {
  return create_with_options(agent_id, std::nullopt, std::nullopt);
}

ConversationStore::Outcome<ConversationRecord> ConversationStore::create_with_options(
    const std::string& agent_id, const std::optional<std::string>& workdir,
    const std::optional<std::string>& approval_mode) {
  double now = now_ms();
  ConversationRecord record;
  record.id = "conv_" + random::uuid();
  record.agent_id = agent_id;
  record.created_at_ms = now;
  record.updated_at_ms = now;
  if (workdir) {
    std::string w = trimmed(*workdir);
    if (!w.empty()) record.workdir_override = std::move(w);
  }
  record.approval_mode = ConversationApprovalMode::normalize(approval_mode);
  if (!read_only_) {
    // Its file first: a start takes the log's records of a conversation
    // only when its file is there, so one shown without a file would lose
    // every message it takes. Nobody knows the new id yet, so nothing else
    // writes this file meanwhile.
    const fs::path path = file_for(record.id);
    if (!write_file(path, json::dump(to_json(record)))) {
      // A write whose folder could not be synced leaves the file in place:
      // it goes (were it to stay, the next start drops it as empty).
      remove_file(path);
      log::warning(kModule, "refusing a conversation that cannot be saved in " + directory_.string());
      return Failure{StoreError::notSaved, {}};
    }
  }
  {
    std::lock_guard lock(mu_);
    conversations_.insert_or_assign(record.id, record);
  }
  // The index follows (it is rebuilt from the files at every start).
  write_files(std::nullopt);
  return record;
}

ConversationStore::Outcome<ConversationRecord> ConversationStore::create_checked(
    const std::string& agent_id, const std::optional<std::string>& workdir,
    const std::optional<std::string>& approval_mode) {
  if (workdir && !is_path_text(*workdir)) return Failure{StoreError::invalidWorkdir, trimmed(*workdir)};
  return create_with_options(agent_id, workdir, approval_mode);
}

std::optional<ConversationRecord> ConversationStore::get(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = conversations_.find(id);
  if (it == conversations_.end()) return std::nullopt;
  return visible_record_locked(it->second);
}

std::optional<ConversationSummary> ConversationStore::summary(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = conversations_.find(id);
  if (it == conversations_.end()) return std::nullopt;
  return visible_summary_locked(it->second);
}

std::optional<std::string> ConversationStore::active_conversation() const {
  std::lock_guard lock(mu_);
  return active_id_;
}

void ConversationStore::set_active_conversation(std::optional<std::string> id) {
  std::lock_guard lock(mu_);
  active_id_ = std::move(id);
}

ConversationTranscriptEntry ConversationStore::new_entry(const std::string& role, SharedText text,
                                                         const std::optional<std::string>& source,
                                                         const std::optional<std::string>& command_id) const {
  return ConversationTranscriptEntry{
      .id = "msg_" + random::hex(8),
      .role = role,
      .text = std::move(text),
      .source = source,
      .command_id = command_id,
      .created_at_ms = now_ms(),
  };
}

void ConversationStore::add_entry(ConversationRecord& record, const ConversationTranscriptEntry& entry) {
  record.messages.push_back(entry);
  record.updated_at_ms = std::max(record.updated_at_ms, entry.created_at_ms);
  if (entry.role == "user" && !record.title) {
    std::string title = auto_title(entry.text.view());
    if (!title.empty()) {
      record.title = std::move(title);
      record.title_source = "auto";
    }
  }
}

std::optional<ConversationTranscriptEntry> ConversationStore::append(const std::string& conversation_id,
                                                                     const std::string& role, SharedText text,
                                                                     const std::optional<std::string>& source,
                                                                     const std::optional<std::string>& command_id) {
  return add_durably(conversation_id, new_entry(role, std::move(text), source, command_id), Road::plain).value();
}

Result<std::optional<ConversationTranscriptEntry>> ConversationStore::append_command_message(
    const std::string& conversation_id, const std::string& role, SharedText text,
    const std::optional<std::string>& source, const std::string& command_id, const CommandKeeping& keeping) {
  return add_durably(conversation_id, new_entry(role, std::move(text), source, command_id), Road::message, keeping);
}

std::optional<ConversationTranscriptEntry> ConversationStore::append_ending_command(
    const std::string& conversation_id, const std::string& role, SharedText text,
    const std::optional<std::string>& source, const std::optional<std::string>& command_id) {
  return add_durably(conversation_id, new_entry(role, std::move(text), source, command_id), Road::ending).value();
}

Result<std::uint64_t> ConversationStore::log_entry(const std::string& conversation_id,
                                                   const ConversationTranscriptEntry& entry, Road road,
                                                   std::uint64_t after) {
  if (road == Road::message) {
    // {"conversationId", "entry", "latestCommandId"}, the entry's text
    // encoded straight into the log's line, or left to the command's line
    // just before it when that line holds the same text.
    const std::string& command_id = *entry.command_id;
    return log_->append_sharing(
        IntakeLog::Kind::conversation, command_id, entry.text,
        [&](std::string& out, bool by_reference) {
          json::ObjectWriter w(out);
          w.string("conversationId", conversation_id);
          append_entry(w.value("entry"), entry, !by_reference);
          w.string("latestCommandId", command_id);
          if (by_reference) w.string("textOfCommand", command_id);
          w.close();
        },
        false, after);
  }
  // {"conversationId", "entry"}: read back, it appends the entry and leaves
  // no latest command. The file is not rewritten here, however long the
  // conversation.
  return log_->append_numbered(
      IntakeLog::Kind::conversation,
      [&](std::string& out) {
        json::ObjectWriter w(out);
        w.string("conversationId", conversation_id);
        append_entry(w.value("entry"), entry);
        w.close();
      },
      false);
}

Result<std::optional<ConversationTranscriptEntry>> ConversationStore::add_durably(const std::string& conversation_id,
                                                                                  ConversationTranscriptEntry entry,
                                                                                  Road road,
                                                                                  const CommandKeeping& keeping) {
  using Added = Result<std::optional<ConversationTranscriptEntry>>;
  // A plain entry leaves the latest command as it is, which a log record
  // cannot say: its file is written at once.
  const bool logged = road != Road::plain && log_ != nullptr && log_->is_open();
  const std::string& entry_id = *entry.id;
  std::unique_lock order(log_order_mu_, std::defer_lock);
  if (logged) order.lock();
  {
    std::lock_guard lock(mu_);
    auto it = conversations_.find(conversation_id);
    if (it == conversations_.end()) return Added(std::nullopt);
    if (read_only_) {
      // Beside the folder's owner: kept in memory only.
      add_entry(it->second, entry);
      if (road == Road::message) it->second.latest_command_id = entry.command_id;
      if (road == Road::ending) it->second.latest_command_id.reset();
      return Added(std::move(entry));
    }
    hold_locked(it->second, entry_id);
    if (road == Road::message) {
      // Until it is taken, no file holds it.
      auto [undecided, first] = tentative_.try_emplace(conversation_id);
      if (first) {
        undecided->second.title = it->second.title;
        undecided->second.updated_at_ms = it->second.updated_at_ms;
      }
      undecided->second.entries.emplace(entry_id, std::make_pair(*entry.command_id, it->second.latest_command_id));
    }
    add_entry(it->second, entry);
    if (road == Road::message) it->second.latest_command_id = entry.command_id;
    if (road == Road::ending) it->second.latest_command_id.reset();
    if (logged) pending_.insert(conversation_id);
  }
  Status written = Status::error("not logged");
  if (logged) {
    // A message's line goes only after its command's, and their one sync
    // covers both: the entry is never durable without the command.
    const std::uint64_t command_line = road == Road::message ? keeping.line : 0;
    Result<std::uint64_t> line = log_entry(conversation_id, entry, road, command_line);
    order.unlock();
    // Its own line: one that a failed write or sync dropped is not made
    // durable by a later sync of other lines. The same for the command's
    // line; the lines between the two are other messages', whose loss says
    // nothing of this one (refused for it, its lines would stay in the log).
    written = line ? log_->sync_up_to(line.value()) : line.status();
    if (written && command_line != 0) written = log_->sync_up_to(command_line);
    if (!written) log::warning(kModule, written.message());
  }
  if (written) {
    bool merge = false;
    {
      std::lock_guard lock(mu_);
      if (road == Road::message) merge = decide_locked(conversation_id, entry_id);
    }
    release(conversation_id, {entry_id});
    if (merge) log_->request_merge();
    return Added(std::move(entry));
  }
  if (road == Road::message) {
    // Not in the log: the command is made durable by itself, and then the
    // conversation's file takes the entry. When either fails the message is
    // refused, and nothing of it stays.
    const std::string refused = "cannot write the conversation " + conversation_id + " in " + directory_.string();
    Status command = keeping.make_durable ? keeping.make_durable() : Status::ok();
    if (!command) log::warning(kModule, command.message());
    bool merge = false;
    bool taken = false;
    {
      std::lock_guard write_lock(write_mu_);
      bool restored = true;
      if (command) {
        {
          std::lock_guard lock(mu_);
          merge = decide_locked(conversation_id, entry_id);
        }
        taken = write_record_locked(conversation_id, nullptr, nullptr, &restored).is_ok();
      }
      if (!taken) {
        withdraw(conversation_id, entry_id);
        // A write whose folder sync failed puts the file it replaced back;
        // when that could not be done, the file is written again without
        // the entry. Should that not reach the name either, the file holds
        // the entry, and a start would bring it back: it is taken.
        if (!restored && !write_back_locked(conversation_id)) {
          log::error(kModule, "the entry " + entry_id + " stays in the file of " + conversation_id +
                                  ", which could not be put back: it is taken");
          std::lock_guard lock(mu_);
          if (auto it = conversations_.find(conversation_id); it != conversations_.end()) {
            add_entry(it->second, entry);
            it->second.latest_command_id = entry.command_id;
            taken = true;
          }
        }
      }
    }
    if (merge && log_) log_->request_merge();
    if (!taken) return Added::error(command ? refused : command.message());
    write_files(std::nullopt);
    return Added(std::move(entry));
  }
  // Not in the log: the conversation's file takes it (and shows it).
  if (persist(conversation_id)) return Added(std::move(entry));
  // Shown once its file holds it: written again until it does (by the
  // log's writer, once a second; without a log, with the next change).
  log::warning(kModule, "an entry of " + conversation_id + " is kept back until its file can be written");
  {
    std::lock_guard lock(mu_);
    pending_.insert(conversation_id);
  }
  if (log_) log_->request_merge();
  return Added(std::move(entry));
}

bool ConversationStore::decide_locked(const std::string& conversation_id, const std::string& entry_id) {
  auto undecided = tentative_.find(conversation_id);
  if (undecided == tentative_.end()) return false;
  undecided->second.entries.erase(entry_id);
  const bool left_out = undecided->second.left_out;
  if (undecided->second.entries.empty()) tentative_.erase(undecided);
  if (left_out) pending_.insert(conversation_id);
  return left_out;
}

void ConversationStore::hold_locked(const ConversationRecord& record, const std::string& entry_id) {
  auto [it, added] = unsynced_.try_emplace(record.id);
  if (added) {
    it->second.title = record.title;
    it->second.title_source = record.title_source;
    it->second.updated_at_ms = record.updated_at_ms;
    it->second.latest_command_id = record.latest_command_id;
  }
  it->second.entry_ids.insert(entry_id);
}

void ConversationStore::release(const std::string& conversation_id, const std::set<std::string>& entry_ids) {
  std::lock_guard lock(mu_);
  auto it = unsynced_.find(conversation_id);
  if (it == unsynced_.end()) return;
  for (const std::string& id : entry_ids) it->second.entry_ids.erase(id);
  if (it->second.entry_ids.empty()) unsynced_.erase(it);
}

bool ConversationStore::withdraw(const std::string& conversation_id, const std::string& entry_id) {
  std::lock_guard lock(mu_);
  decide_locked(conversation_id, entry_id);
  auto held = unsynced_.find(conversation_id);
  auto it = conversations_.find(conversation_id);
  // Already on disk (another write took it along): it stays.
  if (held == unsynced_.end() || held->second.entry_ids.count(entry_id) == 0 || it == conversations_.end()) {
    return false;
  }
  ConversationRecord& record = it->second;
  auto entry = std::find_if(record.messages.begin(), record.messages.end(),
                            [&](const ConversationTranscriptEntry& m) { return m.id == entry_id; });
  if (entry == record.messages.end()) return false;
  const std::optional<std::string> command_id = entry->command_id;
  record.messages.erase(entry);
  held->second.entry_ids.erase(entry_id);
  // The header as the other messages make it.
  record.updated_at_ms = held->second.updated_at_ms;
  for (const auto& m : record.messages) record.updated_at_ms = std::max(record.updated_at_ms, m.created_at_ms);
  if (!held->second.title && record.title_source == std::optional<std::string>("auto")) {
    record.title.reset();
    record.title_source.reset();
    for (const auto& m : record.messages) {
      if (m.role != "user") continue;
      std::string title = auto_title(m.text.view());
      if (title.empty()) continue;
      record.title = std::move(title);
      record.title_source = "auto";
      break;
    }
  }
  if (command_id && record.latest_command_id == command_id) record.latest_command_id = held->second.latest_command_id;
  if (held->second.entry_ids.empty()) unsynced_.erase(held);
  return true;
}

namespace {

// The header as it was before the unsynced entries: the automatic title they
// gave (a title given by hand since stays), their time and their command.
template <typename Header, typename Unsynced>
void restore_header(Header& header, const Unsynced& held) {
  if (header.title_source != "manual") {
    header.title = held.title;
    header.title_source = held.title_source;
  }
  header.updated_at_ms = held.updated_at_ms;
  header.latest_command_id = held.latest_command_id;
}

}  // namespace

ConversationSummary ConversationStore::visible_summary_locked(const ConversationRecord& record) const {
  ConversationSummary summary = record.summary();
  auto held = unsynced_.find(record.id);
  if (held == unsynced_.end()) return summary;
  restore_header(summary, held->second);
  summary.message_count -= static_cast<std::int64_t>(
      std::count_if(record.messages.begin(), record.messages.end(),
                    [&](const ConversationTranscriptEntry& m) { return m.id && held->second.entry_ids.count(*m.id) > 0; }));
  return summary;
}

ConversationRecord ConversationStore::visible_record_locked(const ConversationRecord& record) const {
  auto held = unsynced_.find(record.id);
  if (held == unsynced_.end()) return record;
  ConversationRecord visible = record;
  restore_header(visible, held->second);
  std::erase_if(visible.messages,
                [&](const ConversationTranscriptEntry& m) { return m.id && held->second.entry_ids.count(*m.id) > 0; });
  return visible;
}

void ConversationStore::set_latest_command(const std::string& id, const std::optional<std::string>& command_id) {
  {
    std::lock_guard lock(mu_);
    auto it = conversations_.find(id);
    if (it == conversations_.end()) return;
    it->second.latest_command_id = command_id;
  }
  persist(id);
}

ConversationStore::Outcome<ConversationSummary> ConversationStore::mutate(const std::string& id,
                                                                          const Change& change) {
  auto apply = [&]() -> Outcome<ConversationSummary> {
    std::lock_guard lock(mu_);
    auto it = conversations_.find(id);
    if (it == conversations_.end()) return Failure{StoreError::notFound, {}};
    change(it->second);
    return visible_summary_locked(it->second);
  };
  // Beside the folder's owner: kept in memory only.
  if (read_only_) return apply();
  // One change is written at a time, and shown once written: a refused one
  // was never seen by anyone.
  std::lock_guard write_lock(write_mu_);
  {
    std::lock_guard lock(mu_);
    auto it = conversations_.find(id);
    if (it == conversations_.end()) return Failure{StoreError::notFound, {}};
    ConversationHeader changed = it->second;
    change(changed);
    if (changed == static_cast<const ConversationHeader&>(it->second)) return visible_summary_locked(it->second);
  }
  bool restored = true;
  if (Status written = write_record_locked(id, nullptr, &change, &restored); !written) {
    // The file holds the conversation as memory does, the change left out:
    // put back by the write, or else written again. Should neither reach
    // the name, the file holds the change, which a start would find: it is
    // in force, and answered so.
    if (restored || write_back_locked(id)) {
      log::warning(kModule, "refusing a change of " + id + " that cannot be saved");
      return Failure{StoreError::notSaved, {}, written.message()};
    }
    log::error(kModule, "a change of " + id + " stays in its file, which could not be put back: it is taken");
  }
  Outcome<ConversationSummary> summary = apply();
  write_index_locked();
  return summary;
}

ConversationStore::Outcome<std::optional<std::string>> ConversationStore::checked_workdir(
    const std::optional<std::string>& workdir) {
  if (!workdir) return std::optional<std::string>();
  std::string w = trimmed(*workdir);
  if (w.empty()) return std::optional<std::string>();
  std::error_code ec;
  if (!is_path_text(w) || !fs::is_directory(fs::path(w), ec)) return Failure{StoreError::invalidWorkdir, w};
  return std::optional<std::string>(std::move(w));
}

ConversationStore::Outcome<ConversationSummary> ConversationStore::set_workdir(
    const std::string& id, const std::optional<std::string>& workdir) {
  Changes changes;
  changes.workdir = workdir;
  changes.workdir_given = true;
  return change(id, changes);
}

ConversationStore::Outcome<ConversationSummary> ConversationStore::set_model(
    const std::string& id, const std::optional<std::string>& model_id, const std::optional<std::string>& provider_id) {
  Changes changes;
  changes.model = std::make_pair(model_id, provider_id);
  return change(id, changes);
}

ConversationStore::Outcome<ConversationSummary> ConversationStore::set_agent(const std::string& id,
                                                                             const std::string& agent_id) {
  Changes changes;
  changes.agent_id = agent_id;
  return change(id, changes);
}

ConversationStore::Outcome<ConversationSummary> ConversationStore::set_approval_mode(
    const std::string& id, const std::optional<std::string>& mode) {
  Changes changes;
  changes.approval_mode = mode;
  changes.approval_mode_given = true;
  return change(id, changes);
}

ConversationStore::Outcome<ConversationSummary> ConversationStore::patch(const std::string& id,
                                                                         const std::optional<std::string>& title,
                                                                         std::optional<bool> archived,
                                                                         std::optional<bool> pinned) {
  Changes changes;
  changes.title = title;
  changes.archived = archived;
  changes.pinned = pinned;
  return change(id, changes);
}

ConversationStore::Outcome<ConversationSummary> ConversationStore::change(const std::string& id,
                                                                          const Changes& changes) {
  // Every value is checked and normalised before anything is written.
  std::optional<std::string> workdir;
  if (changes.workdir_given) {
    Outcome<std::optional<std::string>> checked = checked_workdir(changes.workdir);
    if (!checked) return checked.error();
    workdir = std::move(*checked);
  }
  std::optional<std::string> agent;
  if (changes.agent_id) agent = trimmed(*changes.agent_id);
  std::optional<std::string> mode;
  if (changes.approval_mode_given) mode = ConversationApprovalMode::normalize(changes.approval_mode);
  auto non_blank = [](const std::optional<std::string>& v) -> std::optional<std::string> {
    if (!v || trimmed(*v).empty()) return std::nullopt;
    return v;
  };
  std::optional<std::string> model;
  std::optional<std::string> provider;
  if (changes.model) {
    model = non_blank(changes.model->first);
    provider = model ? non_blank(changes.model->second) : std::nullopt;
  }
  std::optional<std::string> new_title;
  if (changes.title) {
    std::string t = trimmed(*changes.title);
    if (!t.empty()) new_title = std::move(t);
  }
  // In the order of the fields: an agent clears the model, which a model
  // given too then sets.
  return mutate(id, [&](ConversationHeader& r) {
    if (changes.workdir_given) r.workdir_override = workdir;
    if (agent) {
      r.agent_id = *agent;
      r.model_override.reset();
      r.model_provider_override.reset();
    }
    if (changes.approval_mode_given) r.approval_mode = mode;
    if (changes.model) {
      r.model_override = model;
      r.model_provider_override = provider;
    }
    if (new_title) {
      r.title = new_title;
      r.title_source = "manual";
    }
    if (changes.archived) r.archived = *changes.archived;
    if (changes.pinned) r.is_pinned = *changes.pinned;
  });
}

ConversationStore::Outcome<std::monostate> ConversationStore::remove(const std::string& id) {
  auto check = [&]() -> std::optional<Failure> {
    std::lock_guard lock(mu_);
    auto it = conversations_.find(id);
    if (it == conversations_.end()) return Failure{StoreError::notFound, {}};
    if (!it->second.archived) return Failure{StoreError::notArchived, {}};
    return std::nullopt;
  };
  auto forget = [&] {
    std::lock_guard lock(mu_);
    conversations_.erase(id);
    pending_.erase(id);
  };
  if (read_only_) {
    // Beside the folder's owner: in memory only.
    if (std::optional<Failure> refused = check()) return *refused;
    forget();
    return std::monostate{};
  }
  // The file goes first, and only then the conversation: one whose file
  // could not be removed would be back at the next start.
  std::lock_guard write_lock(write_mu_);
  if (std::optional<Failure> refused = check()) return *refused;
  if (record_ids::is_file_stem(id)) {
    if (folder_gone()) return Failure{StoreError::notSaved, {}, directory_.string() + " was removed or replaced"};
    bool gone = false;
    Status removed = files::remove_atomically(file_for(id), folder_ ? folder_->descriptor() : -1, &gone);
    if (!removed) log::warning(kModule, removed.message());
    if (!gone) {
      log::warning(kModule, "refusing the deletion of " + id + ": its file could not be removed");
      return Failure{StoreError::notSaved, {}, removed.message()};
    }
  }
  forget();
  damaged_.erase(id);
  encoded_messages_.erase(id);
  write_index_locked();
  return std::monostate{};
}

std::optional<std::string> ConversationStore::workdir_missing(const ConversationHeader& record) {
  if (!record.workdir_override || record.workdir_override->empty()) return std::nullopt;
  std::error_code ec;
  if (fs::exists(fs::path(*record.workdir_override), ec)) return std::nullopt;
  return record.workdir_override;
}

}  // namespace quorvane
