#include "commands/command_store.hpp"

#include <algorithm>

#include "base/files.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "commands/record_ids.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModule = "commands";
/// The key of the log's mark of a record refused after it was saved.
constexpr const char* kDiscardedKey = "discarded";

fs::path default_directory() {
  auto data = paths::ensure_data_directory();
  return (data ? *data : paths::data_directory()) / "commands";
}

bool interrupted_end(const CommandInfo& info) {
  return info.status == CommandStatus::failed && info.error == std::string_view(CommandStore::kInterruptedError);
}

}  // namespace

CommandStore::CommandStore(std::optional<fs::path> directory, IntakeLog* log)
    : directory_(directory ? std::move(*directory) : default_directory()),
      log_(log),
      read_only_(log != nullptr && log->beside_owner()) {
  if (read_only_) {
    // Another process owns the folder: its records are read as they are.
    load_persisted(false);
    return;
  }
  Status s = files::ensure_directory(directory_, 0700);
  if (!s) log::warning(kModule, s.message());
  folder_ = std::make_unique<const FolderIdentity>(directory_);
  files::remove_leftover_temporaries(directory_);
  const bool via_log = log_ != nullptr && log_->is_open();
  std::vector<std::string> interrupted = load_persisted(via_log);
  if (log_) log_->attach(IntakeLog::Kind::command, [this] { return merge_pending(); });
  if (!interrupted.empty()) record_interrupted(interrupted, via_log);
  if (log_) log_->request_merge();
}

CommandStore::~CommandStore() {
  if (log_ && !read_only_) log_->detach(IntakeLog::Kind::command);
}

std::vector<std::string> CommandStore::load_persisted(bool via_log) {
  std::error_code ec;
  fs::directory_iterator it(directory_, ec);
  // Whether every file of the folder was seen.
  bool listed = !ec;
  std::map<std::string, CommandInfo> loaded;
  // Files named after a command that are there but could not be read, and
  // those read but not decoded (or holding another id).
  std::set<std::string> unreadable;
  std::set<std::string> damaged;
  for (; listed && it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      listed = false;
      break;
    }
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    const std::string stem = path.stem().string();
    auto bytes = files::read_if_exists(path);
    if (!bytes) {
      unreadable.insert(stem);
      continue;
    }
    auto info = parse_command(*bytes);
    if (!info) {
      log::warning(kModule, "skipping " + path.filename().string() + ": " + info.error());
      damaged.insert(stem);
      continue;
    }
    // The id names the record's file: it must be this file's own name (and
    // so a safe one), or the record is left alone on disk.
    if (stem != info->command_id || !record_ids::is_file_stem(info->command_id)) {
      log::warning(kModule, "skipping " + path.filename().string() + ": its commandId is not its file name");
      damaged.insert(stem);
      continue;
    }
    std::string id = info->command_id;
    loaded.insert_or_assign(std::move(id), std::move(info.value()));
  }
  if (!listed) log::warning(kModule, "cannot list " + directory_.string() + "; the log's records of it stay there");
  // Records saved through the log whose file was not written before the
  // process ended, and the ends of records that an earlier start found
  // open. A file that exists holds the same record or a later state, except
  // that it may still show open a record whose end only the log holds.
  // Records whose file may be there unread are left in the log.
  std::set<std::string> replayed;
  // Records that no file of the folder holds, only the log.
  std::set<std::string> from_log;
  std::set<std::string> files_seen;
  for (const auto& [id, info] : loaded) files_seen.insert(id);
  files_seen.insert(damaged.begin(), damaged.end());
  std::set<std::string> unplaced;
  std::set<std::string> overwritten;
  // Records refused after their line was durable: none of them is kept.
  std::set<std::string> discarded;
  // Every command the log or the folder holds anything of.
  std::set<std::string> traced = files_seen;
  traced.insert(unreadable.begin(), unreadable.end());
  if (log_) {
    for (const Json& value : log_->replay(IntakeLog::Kind::command)) {
      if (auto mark = value.find(kDiscardedKey); mark != value.end() && mark->is_boolean() && mark->get<bool>()) {
        auto id = value.find("commandId");
        if (id != value.end() && id->is_string()) discarded.insert(id->get<std::string>());
        continue;
      }
      if (auto id = value.find("commandId"); id != value.end() && id->is_string()) {
        traced.insert(id->get<std::string>());
      }
      auto info = decode_command(value);
      if (!info || !record_ids::is_file_stem(info->command_id)) continue;
      if (!listed || unreadable.count(info->command_id) > 0) {
        unplaced.insert(info->command_id);
        continue;
      }
      if (damaged.count(info->command_id) > 0) overwritten.insert(info->command_id);
      auto known = loaded.find(info->command_id);
      if (known == loaded.end()) {
        if (!files_seen.count(info->command_id)) from_log.insert(info->command_id);
        replayed.insert(info->command_id);
        std::string id = info->command_id;
        loaded.emplace(std::move(id), std::move(info.value()));
      } else if (!is_open(info->status) && (is_open(known->second.status) ||
                                            (interrupted_end(known->second) && !interrupted_end(*info)))) {
        // A logged end applies over an open file, and over one ended as
        // interrupted: only a start that could not read this log wrote
        // that, and the logged end is the one a reader may have seen.
        replayed.insert(info->command_id);
        known->second = std::move(info.value());
      }
    }
  }
  for (const std::string& id : discarded) {
    if (!record_ids::is_file_stem(id)) continue;
    loaded.erase(id);
    replayed.erase(id);
    // Refused whatever its file's place holds: its lines may leave the log
    // now, as on any later start.
    unplaced.erase(id);
    if (!read_only_) fs::remove(directory_ / (id + ".json"), ec);
  }
  // A message into a conversation is taken only once its entry there is
  // durable too; a record of one that only the log holds, which no
  // conversation took, was refused (even when the mark saying so could not
  // be written) and is not brought back.
  std::set<std::string> refused = discarded;
  for (const std::string& id : untaken_messages(loaded, from_log)) {
    log::warning(kModule, "dropping " + id + ": no conversation took its message");
    loaded.erase(id);
    replayed.erase(id);
    refused.insert(id);
  }
  // What is still open cannot be resumed: it ends here as failed, as
  // `finish` would end it, all at one time. Only the owner ends them (beside
  // it they may well be running), and only once the log's records were
  // read: the log may hold their real end. Like every end, it is shown once
  // it is on disk.
  std::vector<std::string> interrupted;
  std::map<std::string, CommandInfo> ending;
  const Date now = Date::now();
  const bool log_read = log_ == nullptr || log_->records_read();
  if (!log_read) log::warning(kModule, "the intake log could not be read: open commands are left open");
  for (auto& [id, info] : loaded) {
    if (read_only_ || !log_read || !is_open(info.status)) continue;
    interrupted.push_back(id);
    CommandInfo ended = info;
    ended.status = CommandStatus::failed;
    ended.response.reset();
    ended.raw_output.reset();
    ended.error = std::string(kInterruptedError);
    ended.completed_at = now;
    ending.emplace(id, std::move(ended));
    // Their files are the log writer's to write, with the rest.
    if (via_log) replayed.insert(id);
  }
  unplaced_ = std::move(unplaced);
  refused_at_start_ = std::move(refused);
  traced_at_start_ = std::move(traced);
  traces_known_ = log_ != nullptr && listed && log_read && !read_only_;
  {
    std::lock_guard write_lock(write_mu_);
    damaged_ = std::move(overwritten);
  }
  std::lock_guard lock(mu_);
  commands_ = std::move(loaded);
  ending_ = std::move(ending);
  pending_.assign(replayed.begin(), replayed.end());
  return interrupted;
}

std::vector<std::string> CommandStore::untaken_messages(const std::map<std::string, CommandInfo>& loaded,
                                                        const std::set<std::string>& from_log) const {
  std::vector<std::string> out;
  if (log_ == nullptr || from_log.empty()) return out;
  // The commands the log's conversation records name: a message's entry
  // carries its command's id, and its record the conversation's latest.
  std::set<std::string> named;
  for (const Json& record : log_->replay(IntakeLog::Kind::conversation)) {
    if (!record.is_object()) continue;
    if (auto latest = record.find("latestCommandId"); latest != record.end() && latest->is_string()) {
      named.insert(latest->get<std::string>());
    }
    auto entry = record.find("entry");
    if (entry == record.end() || !entry->is_object()) continue;
    if (auto id = entry->find("commandId"); id != entry->end() && id->is_string()) named.insert(id->get<std::string>());
  }
  const fs::path conversations = directory_.parent_path() / "conversations";
  for (const std::string& id : from_log) {
    auto it = loaded.find(id);
    if (it == loaded.end() || !it->second.conversation_id || named.count(id) > 0) continue;
    const std::string& conversation = *it->second.conversation_id;
    // Its entry may have left the log for the conversation's file: a file
    // that names the command (or one that cannot be read) keeps it.
    if (!record_ids::is_file_stem(conversation)) continue;
    const fs::path file = conversations / (conversation + ".json");
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (status.type() != fs::file_type::not_found) {
      if (ec) continue;
      std::optional<std::string> bytes = files::read_if_exists(file);
      if (!bytes || bytes->find("\"" + id + "\"") != std::string::npos) continue;
    }
    out.push_back(id);
  }
  return out;
}

void CommandStore::record_interrupted(const std::vector<std::string>& ids, bool via_log) {
  if (via_log) {
    // One durable write for all of them: their ends are appended to the log
    // and synced once; the log's writer writes their files later, like
    // those of new records.
    Status logged = Status::ok();
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    for (const auto& id : ids) {
      std::optional<CommandInfo> record;
      {
        std::lock_guard lock(mu_);
        if (auto it = ending_.find(id); it != ending_.end()) record = it->second;
      }
      if (!record) continue;
      Result<std::uint64_t> line = log_->append_numbered(
          IntakeLog::Kind::command, [&record](std::string& out) { append_command(out, *record); }, false);
      if (!line) {
        logged = line.status();
        break;
      }
      if (first == 0) first = line.value();
      last = line.value();
    }
    if (logged) logged = log_->sync_up_to(last, first);
    if (logged) {
      for (const auto& id : ids) {
        std::optional<CommandInfo> ended;
        {
          std::lock_guard lock(mu_);
          if (auto it = ending_.find(id); it != ending_.end()) ended = it->second;
        }
        if (ended) publish(id, *ended);
      }
      return;
    }
    log::warning(kModule, "writing the interrupted commands' files directly: " + logged.message());
  }
  std::vector<std::string> failed;
  for (const auto& id : ids) {
    if (!persist(id)) failed.push_back(id);
  }
  if (failed.empty()) return;
  // Shown once written: the log's writer tries again.
  {
    std::lock_guard lock(mu_);
    for (const auto& id : failed) {
      if (std::find(pending_.begin(), pending_.end(), id) == pending_.end()) pending_.push_back(id);
    }
  }
  if (log_) log_->request_merge();
}

bool CommandStore::folder_gone() const {
  if (!folder_ || !folder_->gone()) return false;
  if (!loss_noted_.exchange(true)) {
    log::error(kModule, directory_.string() + " was removed or replaced: no command file is written there any more");
  }
  return true;
}

bool CommandStore::persist(const std::string& command_id) {
  if (read_only_) return true;
  std::lock_guard write_lock(write_mu_);
  // Checked with the writes held off, right before this one.
  if (folder_gone()) return false;
  std::optional<CommandInfo> record;  // shares its texts with the stored one
  bool an_end = false;
  {
    std::lock_guard lock(mu_);
    if (!record_ids::is_file_stem(command_id)) return true;
    if (auto ending = ending_.find(command_id); ending != ending_.end()) {
      record = ending->second;
      an_end = true;
    } else if (auto fresh = fresh_.find(command_id); fresh != fresh_.end()) {
      record = fresh->second;  // saved, not shown yet; `discard` removes the file again
    } else if (auto it = commands_.find(command_id); it != commands_.end()) {
      record = it->second;
    } else {
      return true;
    }
  }
  // Encoded without the records' lock: a long text takes a while.
  std::string text = encode_command(*record);
  const fs::path path = directory_ / (command_id + ".json");
  if (damaged_.count(command_id) > 0) {
    // The file there could not be decoded: its bytes are kept beside it
    // before it is replaced, or it is not replaced.
    auto kept = files::keep_corrupt_copy(path);
    std::error_code ec;
    if (!kept && (fs::exists(path, ec) || ec)) {
      log::warning(kModule, "cannot keep the damaged " + path.filename().string() + ": " + kept.error());
      return false;
    }
    damaged_.erase(command_id);
  }
  Status s = files::write_atomically(path, text,
                                     files::WriteOptions{.new_file_mode = 0600, .keep_existing_mode = false});
  if (!s) {
    log::warning(kModule, s.message());
    return false;
  }
  // An end that its file now holds may be shown.
  if (an_end) publish(command_id, *record);
  return true;
}

void CommandStore::publish(const std::string& command_id, const CommandInfo& ended) {
  std::lock_guard lock(mu_);
  auto ending = ending_.find(command_id);
  if (ending == ending_.end() || !(ending->second == ended)) return;
  auto it = commands_.find(command_id);
  if (it != commands_.end()) it->second = std::move(ending->second);
  ending_.erase(ending);
}

IntakeLog::Merged CommandStore::merge_pending() {
  IntakeLog::Merged merged{.written = true, .keep_all = false, .keep = unplaced_};
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mu_);
    ids.swap(pending_);
  }
  std::set<std::string> failed;
  for (const auto& id : ids) {
    if (failed.count(id) > 0) continue;
    if (!persist(id)) failed.insert(id);
  }
  if (failed.empty()) return merged;
  // Written again with the next pass; their records stay in the log.
  merged.written = false;
  merged.keep.insert(failed.begin(), failed.end());
  std::lock_guard lock(mu_);
  pending_.insert(pending_.end(), failed.begin(), failed.end());
  return merged;
}

std::vector<CommandInfo> CommandStore::all() const {
  std::vector<CommandInfo> out;
  {
    std::lock_guard lock(mu_);
    out.reserve(commands_.size());
    for (const auto& [id, info] : commands_) out.push_back(info);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const CommandInfo& a, const CommandInfo& b) { return a.created_at < b.created_at; });
  return out;
}

Status CommandStore::save(const CommandInfo& info) {
  if (!record_ids::is_command_id(info.command_id)) {
    log::warning(kModule, "not saving a command whose id is not a command id");
    return Status::error("not a command id: " + info.command_id);
  }
  if (read_only_) {
    std::lock_guard lock(mu_);
    commands_.insert_or_assign(info.command_id, info);
    return Status::ok();
  }
  const bool logged = log_ != nullptr && log_->is_open();
  // A record of a conversation is shown by `make_durable`, once its entry
  // was taken too; any other once it is on disk.
  const bool shown_later = log_ != nullptr && info.conversation_id.has_value();
  {
    std::lock_guard lock(mu_);
    fresh_.insert_or_assign(info.command_id, info);
    if (logged) pending_.push_back(info.command_id);
  }
  if (logged) {
    // The line holds the text for the conversation's entry that follows.
    Result<std::uint64_t> line = log_->append_holding(
        IntakeLog::Kind::command, info.command_id, info.text,
        [&info](std::string& out) { append_command(out, info); }, !info.conversation_id.has_value());
    if (line) {
      {
        std::lock_guard lock(mu_);
        if (info.conversation_id) unsynced_lines_[info.command_id] = line.value();
        fresh_lines_[info.command_id] = line.value();
      }
      if (!shown_later) show_fresh(info.command_id);
      return Status::ok();
    }
    log::warning(kModule, line.message());
  }
  if (persist(info.command_id)) {
    if (!shown_later) show_fresh(info.command_id);
    return Status::ok();
  }
  // Nothing holds it: the record is not taken.
  discard(info.command_id);
  return Status::error("cannot write the command " + info.command_id + " in " + directory_.string());
}

void CommandStore::show_fresh(const std::string& command_id) {
  std::lock_guard lock(mu_);
  fresh_lines_.erase(command_id);
  auto fresh = fresh_.find(command_id);
  if (fresh == fresh_.end()) return;
  commands_.insert_or_assign(command_id, std::move(fresh->second));
  fresh_.erase(fresh);
}

std::uint64_t CommandStore::unsynced_line(const std::string& command_id) const {
  std::lock_guard lock(mu_);
  auto it = unsynced_lines_.find(command_id);
  return it == unsynced_lines_.end() ? 0 : it->second;
}

Status CommandStore::make_durable(const std::string& command_id, bool show) {
  std::optional<std::uint64_t> line;
  {
    std::lock_guard lock(mu_);
    if (auto it = unsynced_lines_.find(command_id); it != unsynced_lines_.end()) {
      line = it->second;
      unsynced_lines_.erase(it);
    }
  }
  if (line) {
    Status synced = log_->sync_up_to(*line);
    if (!synced) {
      // Written again through a fresh descriptor, its own file's.
      log::warning(kModule, synced.message());
      if (!persist(command_id)) {
        return Status::error("cannot write the command " + command_id + " in " + directory_.string());
      }
    }
  }
  if (show) show_fresh(command_id);
  return Status::ok();
}

void CommandStore::discard(const std::string& command_id) {
  std::optional<std::uint64_t> line;
  bool file_removed = true;
  {
    // With the writes held off, so that none brings the file back.
    std::lock_guard write_lock(write_mu_);
    {
      std::lock_guard lock(mu_);
      commands_.erase(command_id);
      fresh_.erase(command_id);
      ending_.erase(command_id);
      unsynced_lines_.erase(command_id);
      if (auto it = fresh_lines_.find(command_id); it != fresh_lines_.end()) {
        line = it->second;
        fresh_lines_.erase(it);
      }
      std::erase(pending_, command_id);
    }
    if (read_only_ || !record_ids::is_file_stem(command_id)) return;
    // A refused record leaves nothing a restart would bring back: a file a
    // write made meanwhile goes too (none was, once the folder has gone: a
    // file at the path now is another folder's).
    if (!folder_gone()) {
      Status removed = files::remove_durably(directory_ / (command_id + ".json"));
      if (!removed) {
        log::warning(kModule, removed.message());
        file_removed = false;
      }
    }
  }
  if (log_ == nullptr) return;
  // A line of it that another message's sync made durable is taken back
  // where it is: that needs no room, so a full disk cannot keep it there.
  if (line) {
    Result<IntakeLog::TakenBack> back = log_->take_back(*line);
    if (back && (*back == IntakeLog::TakenBack::taken || file_removed)) return;
    if (!back) log::warning(kModule, "cannot take back the line of " + command_id + ": " + back.message());
  }
  // Otherwise a durable mark after it cancels it (and tells a start that a
  // file of it, if one is left, is not to be taken).
  if (!log_->is_open()) return;
  Status marked = log_->append(
      IntakeLog::Kind::command,
      [&command_id](std::string& out) {
        json::ObjectWriter w(out);
        w.string("commandId", command_id);
        w.boolean(kDiscardedKey, true);
        w.close();
      },
      true);
  if (!marked) log::warning(kModule, "cannot mark " + command_id + " as refused in the log: " + marked.message());
}

bool CommandStore::message_refused(const std::string& command_id) const {
  if (read_only_) return false;
  if (refused_at_start_.count(command_id) > 0) return true;
  if (!traces_known_ || !record_ids::is_file_stem(command_id) || traced_at_start_.count(command_id) > 0) return false;
  std::lock_guard lock(mu_);
  return commands_.count(command_id) == 0 && fresh_.count(command_id) == 0;
}

std::optional<CommandInfo> CommandStore::get(const std::string& command_id) const {
  std::lock_guard lock(mu_);
  auto it = commands_.find(command_id);
  if (it == commands_.end()) return std::nullopt;
  return it->second;
}

std::optional<CommandInfo> CommandStore::update_status(const std::string& command_id, CommandStatus status) {
  std::optional<CommandInfo> updated;
  bool left_to_log = false;
  {
    std::lock_guard lock(mu_);
    auto it = commands_.find(command_id);
    if (it == commands_.end()) return std::nullopt;
    it->second.status = status;
    updated = it->second;
    // A record whose file the log's writer is about to write gets its newest
    // state from that write. Only an open status may wait for it: after a
    // crash the logged record is finished as interrupted all the same, while
    // a final status must reach its file now.
    left_to_log = is_open(status) && std::find(pending_.begin(), pending_.end(), command_id) != pending_.end();
  }
  if (!left_to_log) persist(command_id);
  return updated;
}

std::optional<CommandInfo> CommandStore::finish(const std::string& command_id, CommandStatus status,
                                                std::optional<std::string> response,
                                                std::optional<std::string> raw_output,
                                                std::optional<std::string> error,
                                                std::optional<std::string> failure_reason,
                                                std::optional<double> duration) {
  std::optional<CommandInfo> updated;
  const bool logged = log_ != nullptr && log_->is_open();
  {
    std::lock_guard lock(mu_);
    auto it = commands_.find(command_id);
    if (it == commands_.end()) return std::nullopt;
    CommandInfo info = it->second;
    info.status = status;
    info.response = std::move(response);
    info.raw_output = std::move(raw_output);
    info.error = std::move(error);
    if (failure_reason) info.failure_reason = std::move(failure_reason);
    if (duration) info.duration = duration;
    if (!is_open(status)) info.completed_at = Date::now();
    updated = info;
    if (read_only_) {
      it->second = std::move(info);
      return updated;
    }
    // Not shown before it is on disk: a reader that sees this end must find
    // it again after a crash. Until then the writes take it from here.
    ending_.insert_or_assign(command_id, std::move(info));
    if (logged) pending_.push_back(command_id);
  }
  Status logged_end = Status::error("no intake log");
  if (logged) {
    // One synced line; the file follows with the log's writer.
    logged_end = log_->append(
        IntakeLog::Kind::command, [&updated](std::string& out) { append_command(out, *updated); }, true);
    if (!logged_end) log::warning(kModule, logged_end.message());
  }
  if (logged_end) {
    publish(command_id, *updated);
  } else if (!persist(command_id)) {
    // Neither the log nor the file holds the end: readers keep the state on
    // disk, and the log's writer writes the file again until it holds it.
    log::warning(kModule, "the end of " + command_id + " is kept back until its file can be written");
    {
      std::lock_guard lock(mu_);
      if (std::find(pending_.begin(), pending_.end(), command_id) == pending_.end()) pending_.push_back(command_id);
    }
    if (log_) log_->request_merge();
  }
  return updated;
}

}  // namespace quorvane
