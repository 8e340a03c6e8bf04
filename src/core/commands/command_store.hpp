// The keeper of every command record: in memory, keyed by command id, and as
// one file per command ("<commandId>.json", mode 0600) in its folder, by
// default "commands" in the data folder. Records are never deleted. The
// folder is read once, when the store is made; a record that an earlier run
// left open (queued, sent or working) is finished then as failed, since
// nothing can resume it (unless the intake log's records could not be read:
// they may hold its real end, so it stays open). With an intake log, `save` appends the new record
// to the log instead of writing its file, and the log's writer writes the
// file shortly after; records the log holds from an earlier run are applied
// at load when their file is missing or still shows open a record that the
// log holds ended. The records finished at load go to the log the same way,
// all with one sync, so a start after many open commands is not held up by
// one synced file write for each. A command's end is on disk before anyone
// can read it: `finish` appends the ended record to the log with one sync
// (or writes its file) first, and only then shows it; an end that neither
// took is kept back (readers see the state on disk) and its file is written
// again by the log's writer, once a second, until it holds it. A closed log
// (one that another program holds locked, or one closed after a failed sync)
// is passed by: records go straight to their files. A store over a log made
// for a process beside the folder's owner loads the files as they are and
// writes nothing (open records stay open on disk and in memory), and what it
// is given lives in memory only.
// The owner removes the temporary files that writes cut short by a crash
// left in the folder.
// A message into a conversation is acknowledged only once the command's
// record and the conversation's entry are both durable. So a record of a
// conversation that only the log holds (no file) and that no conversation
// took (no record of the log's conversations, nor the conversation's file in
// "conversations" beside this folder, names the command) is a refused
// message, even when the mark of its refusal could not be written: a start
// does not bring it back. Records without a conversation, and every record
// that has a file, are taken as they are.
// Nothing the log holds is lost to a folder that cannot be read: when the
// folder cannot be listed, or a record's file is there but cannot be read,
// the log's records of it are not applied and stay in the log (until a
// start can place them); a file that was read but could not be decoded is
// kept beside ("<name>.corrupt-<unix ms>") before a record of the log is
// written over it. A record whose file cannot be written stays in the log
// too, and the others leave it.
// The store's folder is held by identity from its start: once its path no
// longer names that folder (the data folder was removed, moved away or
// replaced), no file is written or removed there again, so a folder that
// someone else made at the path is never touched. Ends that arrive after
// that stay in the log the process holds (in the folder it owned).
// Thread-safe: one lock guards the records, held only for single lookups and
// changes, never across file work; file writes of one record never overtake
// each other and always write its newest state.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/folder_identity.hpp"
#include "commands/command_info.hpp"
#include "commands/intake_log.hpp"

namespace quorvane {

class CommandStore {
 public:
  /// The error given to a record left open by an earlier run.
  static constexpr std::string_view kInterruptedError =
      "Interrupted: the service stopped before this command finished.";

  /// Makes a store on `directory`, or on "commands" in the data folder when
  /// none is given; creates the folder (0700) and loads it. Unreadable or
  /// undecodable files, and records whose `commandId` is not their file's
  /// own name (a copy or a rename by hand), are skipped and left as they
  /// are; a record named after its id is taken whatever the id's form. With `log` (which must outlive the store), new records go
  /// through it and its records of an earlier run are loaded too.
  explicit CommandStore(std::optional<std::filesystem::path> directory = std::nullopt, IntakeLog* log = nullptr);
  ~CommandStore();
  CommandStore(const CommandStore&) = delete;
  CommandStore& operator=(const CommandStore&) = delete;

  const std::filesystem::path& directory() const { return directory_; }

  /// Every record, oldest `createdAt` first (stable).
  std::vector<CommandInfo> all() const;
  /// Stores `info` under its id (replacing any record with that id) and writes
  /// its file. A new record whose id is not a command id ("cmd_" and a UUID)
  /// is not stored.
  /// With an intake log the record is appended to the log and its file
  /// written later. A record of a conversation is made durable by the
  /// conversation's entry that follows it (`append_command_message`, one
  /// sync for both) or by `make_durable`; any other record is synced before
  /// this returns. Nothing reads a record before it is durable: `get` and
  /// `all` show it when this returns, or, for a record of a conversation in
  /// a store with an intake log, when `make_durable` has made it durable
  /// (its message may still be refused until then). An error, and nothing
  /// stored, when neither the log nor the file could take the record.
  Status save(const CommandInfo& info);
  /// Makes a record that `save` left to a later sync durable, and shows it
  /// (unless `show` is false: a later call shows it): a sync of the log
  /// when none has covered its line yet, or, when that fails (or the line
  /// was dropped after a failed write or sync), its file written through a
  /// descriptor of its own. An error when neither could be done (the record
  /// stays hidden; `discard` it).
  Status make_durable(const std::string& command_id, bool show = true);
  /// The number of the log line that `save` wrote for a record of a
  /// conversation and no sync has covered yet (as far as this store knows),
  /// or 0: the line the conversation's entry must go with.
  std::uint64_t unsynced_line(const std::string& command_id) const;
  /// Forgets a record saved moments ago whose message was refused after all,
  /// and removes its file if one was written meanwhile, so that nothing of
  /// it comes back after a restart: its log line, when a sync made it
  /// durable before the refusal, is taken back in place (which needs no room
  /// on the disk); only a line that cannot be is cancelled by a mark after
  /// it.
  void discard(const std::string& command_id);
  /// Whether this store's start found the message of `command_id` refused,
  /// so that nothing of it may come back: the log marks its record as
  /// refused, its record was dropped as a message no conversation took, or
  /// nothing of it is anywhere (no record in the log, nothing at its file's
  /// place in a folder listed whole, after the log was read) as when its
  /// line left with the failure that refused it and the mark of the refusal
  /// could not be written. Consulted by the conversations' start, whose
  /// logged entries of such a message are not taken either. False beside
  /// the folder's owner and for any record saved since.
  bool message_refused(const std::string& command_id) const;
  /// A copy of the record, or none for an unknown id.
  std::optional<CommandInfo> get(const std::string& command_id) const;
  /// Sets only the status and writes the file; none (and nothing written) for an unknown id.
  std::optional<CommandInfo> update_status(const std::string& command_id, CommandStatus status);
  /// Writes the final outcome: `status`; `response`, `raw_output` and
  /// `error` as given (an absent one clears the field); `failure_reason` and
  /// `duration` only when given; `completedAt` now for a final status.
  /// The new state is durable before `get` or `all` show it: one synced
  /// append to the intake log (its file follows with the log's writer), or
  /// its file written first without one. When neither can be written the
  /// end is not shown and is written again until it is on disk (by the log's
  /// writer; without a log, by the record's next write). Returns the updated
  /// record, or none (nothing written) for an unknown id.
  std::optional<CommandInfo> finish(const std::string& command_id, CommandStatus status,
                                    std::optional<std::string> response = std::nullopt,
                                    std::optional<std::string> raw_output = std::nullopt,
                                    std::optional<std::string> error = std::nullopt,
                                    std::optional<std::string> failure_reason = std::nullopt,
                                    std::optional<double> duration = std::nullopt);

 private:
  /// Reads the folder and the log's records of an earlier run into memory;
  /// the records left open end there as interrupted. Returns their ids. With
  /// `via_log` their files are left to the log's writer.
  std::vector<std::string> load_persisted(bool via_log);
  /// Of the records in `from_log` (held by the log alone, no file), those of
  /// a conversation whose message no conversation took: no record of the
  /// log's conversations names the command, and the conversation's file
  /// (in "conversations" beside the store's folder) is not there or is read
  /// and does not name it.
  std::vector<std::string> untaken_messages(const std::map<std::string, CommandInfo>& loaded,
                                            const std::set<std::string>& from_log) const;
  /// Makes the end of the interrupted records durable: with `via_log` in
  /// one synced write to the log, else (or when that fails) in their files.
  void record_interrupted(const std::vector<std::string>& ids, bool via_log);
  /// Writes the record's newest state (taken under `mu_` once `write_mu_` is
  /// held: an end not yet shown, else the shown record), and shows an end it
  /// wrote; false when the file could not be written.
  bool persist(const std::string& command_id);
  /// Shows the end `ended` of `command_id` once it is on disk, unless
  /// another end took its place meanwhile.
  void publish(const std::string& command_id, const CommandInfo& ended);
  /// Writes the files of the records saved through the log; a record whose
  /// file failed stays pending and its records in the log. Runs on the log's
  /// writer.
  IntakeLog::Merged merge_pending();
  /// Shows a record `save` kept hidden.
  void show_fresh(const std::string& command_id);
  /// Whether the store's folder is no longer the one its path names (then
  /// nothing may be written at the path); logged once.
  bool folder_gone() const;

  const std::filesystem::path directory_;
  /// The folder the store writes in, as opened at its start (after it was
  /// created); set by the constructor, read only afterwards.
  std::unique_ptr<const FolderIdentity> folder_;
  mutable std::atomic<bool> loss_noted_{false};
  mutable std::mutex mu_;
  std::map<std::string, CommandInfo> commands_;  // guarded by mu_: what readers see
  std::map<std::string, CommandInfo> fresh_;     // guarded by mu_: saved, not shown until durable
  std::vector<std::string> pending_;             // guarded by mu_: saved through the log, file not written yet
  std::map<std::string, CommandInfo> ending_;    // guarded by mu_: ends on their way to disk, not shown yet
  std::map<std::string, std::uint64_t> unsynced_lines_;  // guarded by mu_: saved records' log lines not yet synced
  /// The log lines of records saved and not shown yet, which `discard`
  /// takes back.
  std::map<std::string, std::uint64_t> fresh_lines_;     // guarded by mu_
  IntakeLog* const log_;
  const bool read_only_;                         // another process owns the folder
  /// The ids of the log's records of an earlier run that could not be
  /// placed (their file, or the folder, could not be read): they stay in the
  /// log. Set at load, read only afterwards.
  std::set<std::string> unplaced_;
  /// What the start found of each command (set at load, read only
  /// afterwards): the ids it refused, the ids with a record in the log or
  /// something at their file's place, and whether the folder was listed
  /// whole and the log read (else the absence of a trace tells nothing).
  std::set<std::string> refused_at_start_;
  std::set<std::string> traced_at_start_;
  bool traces_known_ = false;
  std::mutex write_mu_;                          // serialises file writes; taken before mu_
  /// Records whose file was there but could not be decoded: its bytes are
  /// kept beside it before it is first written.
  std::set<std::string> damaged_;                // guarded by write_mu_
};

}  // namespace quorvane
