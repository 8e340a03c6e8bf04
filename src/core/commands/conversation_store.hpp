// The keeper of every conversation: all records in memory, one compact JSON
// file per conversation ("conv_<UUID>.json", mode 0600) and "index.json"
// with every summary, in its folder (by default "conversations" in the data
// folder, 0700). It applies changes one at a time and remembers the active
// conversation (in memory only). It posts no events; callers do.
//
// Thread-safe: `mu_` guards the records and the active id and is never held
// during file work; `write_mu_` serialises file writes, and each write takes
// the newest state in memory once it holds `write_mu_`, so after concurrent
// changes the files always end with the latest state.
//
// A change to a conversation itself (its title, archiving, the pin, its
// agent, model, working folder or approval mode) is taken only once its
// file holds it: until then readers see the conversation as it was, and a
// change that cannot be written is refused (`notSaved`, with the cause) and
// leaves the conversation as it was, in memory and on disk. A write that
// failed after its new file took the name (the folder's sync failed) puts
// the file it replaced back, so a later start reads what was answered.
//
// An appended entry is shown only once it is on disk. With an intake log,
// `append_command_message` (the message that starts a command) and
// `append_ending_command` (the one that ends it) are each one record in the
// log, synced before they return; the conversation's file and the index are
// written by the log's writer shortly after, once for any number of such
// changes. Without an open log, or when the log cannot take the record, the
// conversation's file is written first. An entry that neither took stays
// hidden (readers see the conversation as on disk) and its file is written
// again until it holds it, except the message that starts a command: that
// one is refused and taken out again. At load, the log's records that a
// conversation's file lacks are applied before anything else, except the
// entries of messages whose commands' start found them refused.
//
// Only the data folder's owner changes the folder: over a log made for a
// process beside it the store loads the files as they are (an empty
// conversation may have its first messages in the owner's log) and writes
// nothing, and its changes live in memory only. Empty conversations are
// removed only when the log's records could be read, and the owner removes
// the temporary files that writes cut short by a crash left behind.
//
// The store's folder is held by identity from its start: once its path no
// longer names that folder (the data folder was removed, moved away or
// replaced), no conversation file or index is written or removed there
// again, so a folder that someone else made at the path is never touched.
//
// Nothing the log holds is lost to a folder that cannot be read: the log's
// records of a conversation whose file is there but cannot be read or
// decoded, or of any conversation when the folder cannot be listed, are not
// applied and stay in the log until a start can place them. A record whose
// file cannot be written stays in the log too, and the others leave it. A
// conversation whose messages were all unreadable is kept on every start:
// the copy of its damaged bytes beside its file marks it as one that had
// messages.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "commands/conversation_record.hpp"
#include "commands/intake_log.hpp"
#include "base/expected.hpp"
#include "base/folder_identity.hpp"

namespace quorvane {

/// What the message that starts a command needs of the command's record,
/// which was saved just before: the number of its log line that no sync has
/// covered yet (0 when none), and a way to make the record durable without
/// the log. The message's entry is never durable without it.
struct CommandKeeping {
  std::uint64_t line = 0;
  std::function<Status()> make_durable;
};

class ConversationStore {
 public:
  enum class StoreError { workdirMissing, invalidWorkdir, notFound, archived, notArchived, notSaved };

  /// A failed operation: its case and, for the two folder cases, the path.
  struct Failure {
    Failure(StoreError c = StoreError::notFound, std::string p = {}, std::string why = {})
        : code(c), path(std::move(p)), cause(std::move(why)) {}
    StoreError code = StoreError::notFound;
    std::string path;
    /// Why a change could not be written (`notSaved` only; empty for a new
    /// conversation, whose refusal names no cause).
    std::string cause;
    /// The fixed message shown to the user.
    std::string message() const;
    bool operator==(const Failure&) const = default;
    friend std::string describe(const Failure& failure) { return failure.message(); }
  };

  template <typename T>
  using Outcome = Expected<T, Failure>;

  /// Whether a command id names a command that is still running.
  using CommandRunningCheck = std::function<bool(const std::string& command_id)>;
  /// The entry a command's end leaves in its conversation: "assistant" with
  /// its answer, or "error" with why it failed.
  struct EndingEntry {
    std::string role;
    SharedText text;
  };
  /// The entry the end of a command left in its conversation; nothing for a
  /// command still open or unknown, or an end that leaves no entry.
  using CommandAnswer = std::function<std::optional<EndingEntry>(const std::string& command_id)>;
  /// Whether the message of a command was refused, as the commands' start
  /// found it (`CommandStore::message_refused`).
  using CommandRefusedCheck = std::function<bool(const std::string& command_id)>;

  using CommandKeeping = quorvane::CommandKeeping;

  struct Options {
    /// The folder; "conversations" in the data folder when absent.
    std::optional<std::filesystem::path> directory;
    /// Consulted once, at load: a conversation whose latest command is not
    /// running any more is not busy. Without it, latest commands are kept.
    CommandRunningCheck command_running;
    /// Milliseconds since 1970; the wall clock when absent. Test seam.
    std::function<double()> now_ms;
    /// The intake log (must outlive the store); without it every change
    /// writes its files before it returns.
    IntakeLog* log = nullptr;
    /// Consulted once, at load: where a conversation's command ended with an
    /// entry that the conversation lacks (the command's end reached the
    /// disk, its answer's or error's entry did not), the entry is added from
    /// the command, after the command's message. Without it, nothing is added.
    CommandAnswer command_answer = nullptr;
    /// Consulted once, at load: a user's entry of the log whose command's
    /// message was refused is not applied (a refused message comes back in
    /// neither store). Without it, every entry of the log is applied.
    CommandRefusedCheck command_refused = nullptr;
  };

  /// Makes a store, creates its folder and loads it: conversations without
  /// messages are dropped (files deleted); unreadable files, and files whose
  /// "id" is not the file's own name (a copy or a rename by hand), are
  /// skipped and left alone; a message that cannot be read is skipped, and
  /// the file's old bytes are kept beside it ("<name>.corrupt-<unix ms>")
  /// before it is first rewritten; "index.json" is rewritten. Every id in
  /// memory is a safe file name (`record_ids::is_file_stem`), so no
  /// operation writes outside the folder.
  explicit ConversationStore(Options options);
  ConversationStore();
  ~ConversationStore();
  ConversationStore(const ConversationStore&) = delete;
  ConversationStore& operator=(const ConversationStore&) = delete;

  const std::filesystem::path& directory() const { return directory_; }

  /// Summaries, pinned first, then newest `updatedAtMs` first (stable).
  std::vector<ConversationSummary> list(bool include_archived) const;
  Outcome<ConversationRecord> create(const std::string& agent_id);
  /// A new record (not made active): `workdir` trimmed (absent when blank,
  /// not checked), `approval_mode` normalised. It is stored, and shown, only
  /// once its file is on disk: a conversation without a file would lose its
  /// messages at the next start. `notSaved`, and nothing stored, when the
  /// file cannot be written.
  Outcome<ConversationRecord> create_with_options(const std::string& agent_id,
                                                  const std::optional<std::string>& workdir,
                                                  const std::optional<std::string>& approval_mode);
  /// `create_with_options` for a folder that comes from a front end (the
  /// desktop's send, the LAN API): a folder the system would cut short at a
  /// NUL byte is refused with `invalidWorkdir` and the trimmed path, and
  /// nothing is stored. Whether the folder exists is not tested.
  Outcome<ConversationRecord> create_checked(const std::string& agent_id, const std::optional<std::string>& workdir,
                                             const std::optional<std::string>& approval_mode);
  /// A copy of the record, or none.
  std::optional<ConversationRecord> get(const std::string& id) const;
  /// The record's summary (no messages are copied), or none.
  std::optional<ConversationSummary> summary(const std::string& id) const;
  std::optional<std::string> active_conversation() const;
  void set_active_conversation(std::optional<std::string> id);

  /// Appends a message (new "msg_" id, current time); raises `updatedAtMs`
  /// (never lowers it); the first non-blank user message sets an automatic
  /// title of at most 32 characters plus "…". The entry is shown once its
  /// file holds it (until then readers see the conversation without it, and
  /// the file is written again until it does). Returns the entry, or none
  /// (nothing written) when the conversation is unknown.
  std::optional<ConversationTranscriptEntry> append(const std::string& conversation_id, const std::string& role,
                                                    SharedText text,
                                                    const std::optional<std::string>& source = std::nullopt,
                                                    const std::optional<std::string>& command_id = std::nullopt);
  /// Sets or clears the latest command; an unknown id changes nothing.
  /// Written as the other changes of the log's writer are: not refused.
  void set_latest_command(const std::string& id, const std::optional<std::string>& command_id);
  /// Appends the message that started command `command_id` and makes that
  /// command the conversation's latest, as one change (`append`, then
  /// `set_latest_command`). With an intake log the change is durable when
  /// this returns, through one log record whose sync also covers the
  /// command's line (`keeping.line`), and the files follow; otherwise, or
  /// when the log fails, the command is made durable by itself
  /// (`keeping.make_durable`) and then the conversation's file is written.
  /// Until it is decided the entry is in no file: no other write takes it
  /// along. Returns the entry, or none for an unknown conversation; an
  /// error, and nothing of the entry left in memory or on disk, when the
  /// command or the entry could not be made durable.
  Result<std::optional<ConversationTranscriptEntry>> append_command_message(const std::string& conversation_id,
                                                                            const std::string& role, SharedText text,
                                                                            const std::optional<std::string>& source,
                                                                            const std::string& command_id,
                                                                            const CommandKeeping& keeping = {});

  /// Appends the message that ends a command (its answer or its error) and
  /// clears the conversation's latest command, as one change (`append`,
  /// then `set_latest_command` with none). With an intake log the change is
  /// durable when this returns, through one log record, and the files
  /// follow; without, the files are written once. An entry that could not
  /// be written is shown once it is, as with `append`. Returns the entry,
  /// or none for an unknown conversation.
  std::optional<ConversationTranscriptEntry> append_ending_command(
      const std::string& conversation_id, const std::string& role, SharedText text,
      const std::optional<std::string>& source = std::nullopt,
      const std::optional<std::string>& command_id = std::nullopt);

  /// Clears the folder override when absent or blank; otherwise the trimmed
  /// path must name an existing folder and hold no NUL byte (`invalidWorkdir`
  /// with the trimmed path, checked before the id). `notFound` for an
  /// unknown id.
  Outcome<ConversationSummary> set_workdir(const std::string& id, const std::optional<std::string>& workdir);
  /// Sets model and provider (blank ones count as absent, non-blank ones are
  /// kept as passed); no model clears both.
  Outcome<ConversationSummary> set_model(const std::string& id, const std::optional<std::string>& model_id,
                                         const std::optional<std::string>& provider_id);
  /// Sets the trimmed agent id and clears the model and provider.
  Outcome<ConversationSummary> set_agent(const std::string& id, const std::string& agent_id);
  /// Sets the normalised mode; a text outside the three modes clears it.
  Outcome<ConversationSummary> set_approval_mode(const std::string& id, const std::optional<std::string>& mode);
  /// Renames (a non-blank title, trimmed, source "manual"), archives,
  /// restores or pins. None of these moves `updatedAtMs`.
  ///
  /// Each of these changes (`set_workdir`, `set_model`, `set_agent`,
  /// `set_approval_mode`, `patch`) is answered once the conversation's file
  /// holds it; `notSaved` with the cause, and the conversation as it was,
  /// when it cannot be written. A change that changes nothing writes
  /// nothing.
  Outcome<ConversationSummary> patch(const std::string& id, const std::optional<std::string>& title,
                                     std::optional<bool> archived, std::optional<bool> pinned);

  /// Several of the changes above as one: each value given is checked and
  /// set as its own setter would (in the order of the fields: an agent
  /// clears the model, a model given too then sets it), and the
  /// conversation's file is written once. Taken whole once written, or
  /// refused whole (`notSaved`); `invalidWorkdir` before anything is written.
  struct Changes {
    /// The working folder (`set_workdir`) when `workdir_given`.
    bool workdir_given = false;
    std::optional<std::string> workdir;
    /// The agent (`set_agent`).
    std::optional<std::string> agent_id;
    /// The approval mode (`set_approval_mode`) when `approval_mode_given`.
    bool approval_mode_given = false;
    std::optional<std::string> approval_mode;
    /// The model and its provider (`set_model`).
    std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> model;
    /// As `patch`.
    std::optional<std::string> title;
    std::optional<bool> archived;
    std::optional<bool> pinned;
  };
  Outcome<ConversationSummary> change(const std::string& id, const Changes& changes);

  /// The working folder `set_workdir` would set: none when absent or blank,
  /// else the trimmed path, which must name an existing folder and hold no
  /// NUL byte (`invalidWorkdir` with the trimmed path).
  static Outcome<std::optional<std::string>> checked_workdir(const std::optional<std::string>& workdir);
  /// Deletes an archived conversation: `notFound`, `notArchived` otherwise.
  /// Answered once its file is gone for good (its folder synced); `notSaved`
  /// with the cause, and the conversation kept, when it could not be removed.
  Outcome<std::monostate> remove(const std::string& id);

  /// The record's working folder override when it is set and no longer
  /// exists on disk; none otherwise.
  static std::optional<std::string> workdir_missing(const ConversationHeader& record);

 private:
  double now_ms() const;
  void load_persisted();
  ConversationTranscriptEntry new_entry(const std::string& role, SharedText text,
                                        const std::optional<std::string>& source,
                                        const std::optional<std::string>& command_id) const;
  /// Adds `entry` to `record`: raises `updatedAtMs`, sets the automatic title.
  static void add_entry(ConversationRecord& record, const ConversationTranscriptEntry& entry);
  /// At load: after each user entry whose command has no answer in
  /// `record` but ended with an entry (`command_answer_`), adds that entry.
  /// Whether anything was added.
  bool add_lost_answers(ConversationRecord& record) const;
  /// Applies the log's records of an earlier run that `loaded` lacks; the
  /// ids of the conversations it changed. The records of the conversations
  /// in `unreadable` (files there but not loaded), or of every conversation
  /// not loaded when `listed` is false, are left to the log (`unplaced_`).
  std::set<std::string> replay(std::map<std::string, ConversationRecord>& loaded, bool listed,
                               const std::set<std::string>& unreadable);
  /// Writes the files of the conversations changed through the log (or
  /// whose entries wait for their file), and the index; a conversation whose
  /// file failed stays pending and its records in the log (all records, when
  /// the index failed). Runs on the log's writer.
  IntakeLog::Merged merge_pending();
  /// How an entry comes in: the message that starts a command (sets the
  /// latest command; logged; refused when nothing takes it), the one that
  /// ends it (clears the latest command; logged) or any other (the latest
  /// command stays; its file is written).
  enum class Road { message, ending, plain };
  /// Adds `entry` to the conversation hidden, makes it durable (the log's
  /// synced record, else the conversation's file) and then shows it. See
  /// the class comment for what happens when nothing takes it.
  Result<std::optional<ConversationTranscriptEntry>> add_durably(const std::string& conversation_id,
                                                                 ConversationTranscriptEntry entry, Road road,
                                                                 const CommandKeeping& keeping = {});
  /// Appends the entry's record to the log (not synced); the line's number.
  /// A message's record goes only after the command's line `after`.
  Result<std::uint64_t> log_entry(const std::string& conversation_id, const ConversationTranscriptEntry& entry, Road road,
                                  std::uint64_t after = 0);
  /// A change to a conversation's header (never its messages).
  using Change = std::function<void(ConversationHeader&)>;
  /// Writes the conversation with `change` made, and only then makes it in
  /// memory; see the public setters.
  Outcome<ConversationSummary> mutate(const std::string& id, const Change& change);
  /// Writes the conversation's newest state (when it still exists) and the
  /// index; false when the conversation's file could not be written.
  bool persist(const std::string& id);
  /// Writes the file of `id` when given, then the index; false when the
  /// file of `id` could not be written.
  bool write_files(const std::optional<std::string>& id);
  /// Writes the index. Requires: write_mu_ held.
  void write_index_locked();
  std::filesystem::path file_for(const std::string& id) const;
  /// Writes the newest state of conversation `id` to its file, first keeping
  /// a copy of a file that had unreadable messages, and shows the entries
  /// that were kept back until it did; the error when the write failed, ok
  /// when written or when the conversation is gone. `change`, when given,
  /// is made to what is written (memory stays as it is). With `restored`
  /// given, a write that fails after its new file took the name puts the
  /// file it replaced back; `*restored` is then false when the file may
  /// still hold what was refused. Requires: write_mu_ held.
  Status write_record_locked(const std::string& id, bool* left_out = nullptr, const Change* change = nullptr,
                             bool* restored = nullptr);
  /// The newest file text of conversation `id`, as `json::dump(to_json(record))`
  /// gives it, with `change` made to its header when given, or none when it
  /// is gone; `held` gets the ids of the hidden entries it holds. Undecided
  /// messages (`tentative_`) are left out, with what they changed in the
  /// header, and `left_out` then set. Only the messages not encoded by an
  /// earlier write are taken from the record (sharing their texts) and
  /// encoded; the record itself is never copied. Requires: write_mu_ held.
  std::optional<std::string> record_text(const std::string& id, std::set<std::string>& held, bool& left_out,
                                         const Change* change = nullptr);
  /// The index file's text. Requires: write_mu_ held.
  std::string index_text(const std::vector<ConversationSummary>& summaries);

  /// Entries in memory that are not on disk yet (their log record is not
  /// synced, or their file not written), per conversation, with the header
  /// as it was before them: readers see the conversation without them, so
  /// nothing they are shown can be lost to a crash. The files and the log's
  /// writer see everything.
  struct Unsynced {
    std::set<std::string> entry_ids;
    std::optional<std::string> title;
    std::optional<std::string> title_source;
    double updated_at_ms = 0.0;
    std::optional<std::string> latest_command_id;
  };
  /// Marks `entry_id`, about to be added to `record`, as not synced.
  /// Requires: mu_ held, called before the entry is added.
  void hold_locked(const ConversationRecord& record, const std::string& entry_id);
  /// Shows the entries to readers (their record is synced, or in the file).
  void release(const std::string& conversation_id, const std::set<std::string>& entry_ids);
  /// Takes a hidden entry out of the conversation again, with what it
  /// changed in the header; false when it is not hidden any more. An
  /// undecided message is always still hidden (no write takes it along).
  bool withdraw(const std::string& conversation_id, const std::string& entry_id);
  /// What readers see of `record`. Requires: mu_ held.
  ConversationSummary visible_summary_locked(const ConversationRecord& record) const;
  ConversationRecord visible_record_locked(const ConversationRecord& record) const;

  /// Writes a file of the store's folder; the error (writing nothing) when
  /// it failed or the folder has gone.
  Status write_file(const std::filesystem::path& path, const std::string& bytes) const;
  /// `write_file`, undone when it fails after the new file took the name
  /// (the atomic write puts the file it replaced back). `restored` is true
  /// when a failed write left what was there before (or nothing, as before),
  /// false on success or when the new file could not be taken back.
  Status write_file_or_put_back(const std::filesystem::path& path, const std::string& bytes, bool& restored) const;
  /// Writes the newest state of conversation `id` (as memory holds it) to
  /// its file after a failed write could not be taken back, keeping it even
  /// when the folder cannot be synced; true when the name holds it now,
  /// false when the file is as the failed write left it. Requires: write_mu_
  /// held.
  bool write_back_locked(const std::string& id);
  /// Removes a file of the store's folder, unless the folder has gone.
  void remove_file(const std::filesystem::path& path) const;
  /// Whether the store's folder is no longer the one its path names (then
  /// nothing may be written or removed at the path); logged once.
  bool folder_gone() const;

  const std::filesystem::path directory_;
  /// The folder the store writes in, as opened at its start (after it was
  /// created); set by the constructor, read only afterwards.
  std::unique_ptr<const FolderIdentity> folder_;
  mutable std::atomic<bool> loss_noted_{false};
  const CommandRunningCheck command_running_;
  const CommandAnswer command_answer_;
  const CommandRefusedCheck command_refused_;
  const std::function<double()> now_ms_;
  mutable std::mutex mu_;
  std::map<std::string, ConversationRecord> conversations_;  // guarded by mu_
  std::optional<std::string> active_id_;                    // guarded by mu_
  std::set<std::string> pending_;  // guarded by mu_: changed through the log, files not written yet
  std::map<std::string, Unsynced> unsynced_;  // guarded by mu_
  /// Messages that start a command, per conversation, while it is not yet
  /// decided whether they are taken: no file holds them (a refused message
  /// must leave nothing that a start would bring back), and the log keeps
  /// the conversation's records while a file was written without them.
  struct Tentative {
    /// Per entry: its command, and the latest command before it.
    std::map<std::string, std::pair<std::string, std::optional<std::string>>> entries;
    /// The header before the first of them.
    std::optional<std::string> title;
    double updated_at_ms = 0.0;
    /// A file was written without them: it is written again once they are decided.
    bool left_out = false;
  };
  std::map<std::string, Tentative> tentative_;  // guarded by mu_
  /// Ends the undecided state of `entry_id`; true when a file was written
  /// without it meanwhile (the conversation then waits for a merge).
  /// Requires: mu_ held.
  bool decide_locked(const std::string& conversation_id, const std::string& entry_id);
  IntakeLog* const log_;
  const bool read_only_;  // another process owns the folder
  /// The conversations whose records in the log of an earlier run could not
  /// be placed: they stay in the log. Set at load, read only afterwards.
  std::set<std::string> unplaced_;
  /// Held from a logged change to memory until its record is in the log, so
  /// the log holds the changes of a conversation in the order they were
  /// made. Taken before `mu_`; never held for a sync.
  std::mutex log_order_mu_;
  std::mutex write_mu_;  // serialises file writes; always taken before mu_
  /// The last write of the index failed: nothing leaves the log until one
  /// succeeds (the log's writer writes it again).
  std::atomic<bool> index_unwritten_{false};
  std::map<std::string, std::pair<ConversationSummary, std::string>> index_cache_;  // guarded by write_mu_
  /// Conversations loaded with unreadable messages whose file has not been
  /// rewritten yet.
  std::set<std::string> damaged_;  // guarded by write_mu_
  /// Per conversation written by this process: its messages' ids and
  /// encoded texts, oldest first (messages are only ever appended).
  std::map<std::string, std::vector<std::pair<std::optional<std::string>, std::string>>> encoded_messages_;  // guarded by write_mu_
};

}  // namespace quorvane
