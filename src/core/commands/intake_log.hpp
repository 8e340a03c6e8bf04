// The write-ahead log of message intake: "intake.log" in the data folder
// (0600), one compact JSON object per line, {"kind": "command" or
// "conversation", "record": {...}}. A new command record and a
// conversation's new entry are appended here before the message is
// answered, with one `fdatasync` for both; one writer thread then asks the
// stores to write their changed files (newest state in memory, so repeated
// changes of one file become one write) and empties the log once everything
// it held has reached the files. When a store is made it takes the records an
// earlier run left here and applies those its files lack, so an
// acknowledged message survives a crash of the process or the machine.
//
// A message's text is written once: the conversation's record of a message
// names the command's record that holds the same text ("textOfCommand" and
// no "text" in its "entry") while that record's line is still in the log,
// and the log keeps that line as long as it keeps the one naming it. Reading
// puts the text back, so the stores see whole records.
//
// Opening: a last line without its line break (a write cut short by a crash)
// is dropped; lines that cannot be read are dropped too, and the file's old
// bytes are kept beside it ("intake.log.corrupt-<unix ms>"). The folder's
// owner locks the file (flock). A file that another program holds, one that
// cannot be opened for writing (a read-only folder), and one whose damaged
// lines cannot be rewritten (a full disk) are passed by: their records of an
// earlier run are still read and replayed, the file is left as it is, and
// the log stays closed, so the stores write their own files as they would
// without a log. A process beside the owner opens no log (`Access::reader`):
// its stores only read their files.
//
// Failing storage: a line counts as durable only once a sync covered it
// (and the folder was synced since the file was made). A failed write or a
// failed sync drops every line not yet durable: the file is cut back to its
// durable part, and every caller whose line went is told so (its record is
// refused, or written to its own file instead). A file that cannot be cut
// back has those lines overwritten with line breaks instead (blank lines,
// which every read skips) and synced; when even that fails, the log is
// closed. After a failed sync the
// descriptor is not trusted again: the durable part is written to a fresh
// file through a new descriptor that replaces the old one, or, when that
// cannot be done, the log is closed. A record refused after its line was
// written (and perhaps made durable by another caller's sync) is taken back
// the same way (`take_back`). Taking lines back writes only over their own
// bytes, so it needs no free space: no refusal depends on room on the disk.
// So a refused message leaves no line that a restart would bring back.
//
// The folder it was opened in is held by identity: once the path no longer
// names that folder (it was removed, moved away or replaced), the writer
// runs no more merges (the stores would write their files by path, into
// whatever folder is there now) and the log is never trimmed or rewritten
// again. Records appended later still go to the file it holds, in the folder
// the process owned, so what was acknowledged stays there for a start over
// that folder to replay.
//
// Thread-safe. `mu_` guards the file and the counters and is held for the
// line's `write`, never for the sync; `sync_mu_` lets one caller sync for
// all that wait (group commit); `merge_mu_` serialises merge passes and the
// registration of stores. Order: merge_mu_, then sync_mu_, then mu_. Stores
// must `detach` before they are destroyed; the log must outlive them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/expected.hpp"
#include "base/folder_identity.hpp"
#include "base/json.hpp"
#include "base/shared_text.hpp"

namespace quorvane {

class IntakeLog {
 public:
  /// The store a record belongs to.
  enum class Kind { command, conversation };

  /// Once the log holds this much and cannot be emptied (new records keep
  /// arriving during merges), what is still unmerged is moved into a fresh
  /// file, so the log stays small under a steady stream of messages.
  static constexpr std::size_t kCompactSize = 1 << 20;
  /// How long the writer gathers records before a merge pass, so that a
  /// burst of messages costs one write of each file, and the files' syncs
  /// do not queue before every message's own.
  static constexpr std::chrono::milliseconds kGatherTime{50};

  /// Who opens the log: the owner of the data folder, or a process beside it
  /// that must leave the folder as it is (the log is then never opened).
  enum class Access { owner, reader };

  /// Opens (creating it 0600) and reads `file`, and starts the writer thread.
  /// A log that cannot be opened or locked, or one made for a reader, is
  /// closed: `append` then fails. The records of a file that another
  /// program holds locked are replayed all the same (the file is not
  /// changed); nothing is replayed for a reader.
  explicit IntakeLog(std::filesystem::path file, Access access = Access::owner);
  /// Runs a last merge pass and stops the writer.
  ~IntakeLog();
  IntakeLog(const IntakeLog&) = delete;
  IntakeLog& operator=(const IntakeLog&) = delete;

  const std::filesystem::path& file() const { return file_; }
  /// Whether records can be appended.
  bool is_open() const;
  /// Whether this log was made for a process beside the folder's owner: the
  /// stores over it then load their files and write nothing.
  bool beside_owner() const { return beside_owner_; }
  /// Whether the folder the log was opened in is no longer the one its path
  /// names (see the class comment); once it is, for good. Any thread.
  bool folder_gone() const;
  /// Whether the records an earlier run left in the file were read (so a
  /// store knows that nothing of it waits elsewhere).
  bool records_read() const;

  /// The records of `kind` left by an earlier run, oldest first, until the
  /// store of that kind attaches.
  std::vector<Json> replay(Kind kind) const;

  /// What one merge step of a store did.
  struct Merged {
    /// Every file it had to write was written; otherwise the pass is tried
    /// again a second later.
    bool written = true;
    /// A write failed whose records cannot be told apart: nothing may leave
    /// the log.
    bool keep_all = false;
    /// The ids ("commandId" or "conversationId") whose records must stay in
    /// the log: their files could not be written, or were there but could
    /// not be read at start, so nobody could place the records. The records
    /// of every other id may go.
    std::set<std::string> keep;
  };
  using Merge = std::function<Merged()>;

  /// Registers the merge step of the store of `kind`: it writes the store's
  /// changed files and says which records must stay. Called on the writer
  /// thread and in `detach`. Attaching claims the kind's replayed records:
  /// the store must have applied them (and marked their files changed), or
  /// name them in `keep`, before. Until every kind found in the file has
  /// been claimed, the log is never emptied.
  void attach(Kind kind, Merge merge);
  /// `attach` of a merge step that only says whether it wrote everything:
  /// when it did not, nothing leaves the log.
  void attach(Kind kind, std::function<bool()> merge);
  /// Runs the store's merge once more and forgets it.
  void detach(Kind kind);

  /// Appends one record. With `durable` it is on disk when this returns
  /// (together with every record appended before it); without, it is in the
  /// file (it survives the process, not a power cut) until the next durable
  /// append or the merge. Fails when the log is closed or the write fails;
  /// nothing of a failed record stays in the file.
  Status append(Kind kind, const OrderedJson& record, bool durable);
  /// Writes one record's compact JSON object at the end of `out`.
  using RecordWriter = std::function<void(std::string& out)>;
  /// `append` with the record written straight into the log's line by
  /// `write_record`, so a long text is encoded once and never copied into a
  /// JSON value first.
  Status append(Kind kind, const RecordWriter& write_record, bool durable);
  /// `append` that returns the line's number, for `sync_up_to`.
  Result<std::uint64_t> append_numbered(Kind kind, const RecordWriter& write_record, bool durable);
  /// `append` of a command's record, which holds `text` as its "text": a
  /// record appended later with the same shared text may name this one
  /// (`append_sharing`) instead of holding the text again.
  /// Returns the line's number for `sync_up_to`.
  Result<std::uint64_t> append_holding(Kind kind, const std::string& command_id, const SharedText& text,
                                       const RecordWriter& write_record, bool durable);
  /// Writes one record; with `by_reference` its entry leaves the text out
  /// and the record names the command instead ("textOfCommand").
  using SharingWriter = std::function<void(std::string& out, bool by_reference)>;
  /// `append` of a conversation's record whose entry carries `text`, the text
  /// of command `command_id`. While the log holds that command's line with
  /// this very text (`append_holding`), `write_record` is told to name it
  /// instead of writing the text again.
  /// With `after` (a line's number, 0 for none), nothing is appended and an
  /// error returned when that line was dropped: a record that goes with an
  /// earlier one is then durable only together with it (a later drop takes
  /// both).
  /// Returns the line's number for `sync_up_to`.
  Result<std::uint64_t> append_sharing(Kind kind, const std::string& command_id, const SharedText& text,
                                       const SharingWriter& write_record, bool durable, std::uint64_t after = 0);

  /// Takes back the line numbered `seq` (an `append_holding`) of a record
  /// that was refused after it was written: its bytes are overwritten with
  /// line breaks, which no read takes for a record, and synced. Writes over
  /// the line only, so a full disk cannot stop it. `gone` when the line is
  /// no longer in the file (cut back with a failed write or sync, or gone
  /// with a merge that wrote its record's file). An error when it could not
  /// be overwritten or synced (after a failed sync the descriptor is renewed
  /// as after any other).
  enum class TakenBack { taken, gone };
  Result<TakenBack> take_back(std::uint64_t seq);

  /// Makes every record appended so far durable (one sync shared with
  /// concurrent callers). An error when the sync failed or when a line not
  /// yet durable was dropped since (see the class comment).
  Status sync();
  /// Makes lines `first`…`seq` (as the appends numbered them; `first` 0
  /// means `seq` alone) and every line before them durable; no sync when one
  /// has covered them already. An error when the sync fails, and when one of
  /// those lines was dropped by a failed write or sync (it is not in the
  /// file, whatever later syncs do).
  Status sync_up_to(std::uint64_t seq, std::uint64_t first = 0);

  /// Asks the writer for a merge pass (a store that replayed records).
  void request_merge();

  /// Waits until a merge pass that wrote every file has covered everything
  /// appended before this call (a failed pass is tried again a second
  /// later), at most `timeout`; whether one did. For shutdown and tests.
  bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  /// Asks for a merge pass and waits until one that began after this call
  /// has ended, whether or not it wrote every file, at most `timeout`;
  /// whether one did. For tests that need a pass to have run against a
  /// failing disk, where `flush` would wait for one that succeeds.
  bool wait_for_pass(std::chrono::milliseconds timeout);

  /// The number of bytes in the file now. For tests.
  std::size_t size() const;
  /// How many times appended records were synced to disk so far (one per
  /// group commit). For benchmarks and tests.
  std::uint64_t syncs() const;

 private:
  void open_and_read();
  /// Builds the record's line and appends it; with `command_id`, `text` is
  /// held by the line (`holding`) or may be named by it. See `append_holding`.
  Result<std::uint64_t> append_line(Kind kind, const SharingWriter& write_record, bool durable,
                                    const std::string* command_id, const SharedText* text, bool holding,
                                    std::uint64_t after = 0);
  /// The offset of the line that holds `text` for `command_id`, when it is
  /// still in the file. Requires: mu_ held.
  std::optional<std::size_t> holder_locked(const std::string& command_id, const SharedText& text) const;
  void writer_loop();
  /// Calls every attached merge; whether every file was written. `keep` gets
  /// the ids whose records must stay, by kind; `trimmable` is cleared when
  /// nothing may leave the log. Requires: merge_mu_ held.
  bool run_merges_locked(std::map<Kind, std::set<std::string>>& keep, bool& trimmable);
  /// Drops the records up to `merged_end` except those of the ids in `keep`:
  /// empties the log when it holds nothing else, or moves what stays into a
  /// fresh file (when it is quiet, or has grown large).
  /// Requires: sync_mu_ and mu_ held.
  void trim_locked(std::size_t merged_end, const std::map<Kind, std::set<std::string>>& keep);
  /// Replaces the file with `bytes` (a new file, synced and renamed into
  /// place) and switches to it; every line in it is then durable once the
  /// folder is synced (tried here; a failure leaves that to the next sync).
  /// False, changing nothing, when the new file could not be made.
  /// Requires: mu_ held (and sync_mu_ once the writer runs).
  bool replace_file_locked(const std::string& bytes);
  /// Drops every line not yet durable: cuts the file back to `durable_end_`
  /// (or blanks those bytes when it cannot be cut) and remembers their
  /// numbers as lost. Requires: mu_ held.
  void drop_undurable_locked();
  /// Overwrites the file's bytes `from`…`to` (all of them in the file) with
  /// line breaks; whether every byte was written. Requires: mu_ held.
  bool blank_locked(std::size_t from, std::size_t to);
  /// After a failed sync: the durable part goes to a fresh file through a
  /// new descriptor, or the log is closed. Requires: sync_mu_ and mu_ held.
  void renew_descriptor_locked();
  /// Whether a line in `first`…`last` was dropped. Requires: mu_ held.
  bool lost_locked(std::uint64_t first, std::uint64_t last) const;
  /// Syncs the log's folder (the one it was opened in); 0 or -1 (errno set).
  int sync_directory() const;

  const std::filesystem::path file_;
  /// The folder the log was opened in.
  const FolderIdentity folder_;
  mutable std::atomic<bool> loss_noted_{false};  // the loss of the folder was logged
  bool beside_owner_ = false;  // set before the writer starts, then read only

  std::mutex merge_mu_;
  std::map<Kind, Merge> merges_;  // guarded by merge_mu_
  bool keep_log_ = false;                         // guarded by merge_mu_: a detached store left unwritten files
  /// The ids whose records detached stores left to the log, by kind.
  std::map<Kind, std::set<std::string>> left_keep_;  // guarded by merge_mu_

  /// One line buffer kept between appends, so a long line lands in memory
  /// that is already mapped; an append that finds it in use builds its own.
  /// Never waited for (try_lock), so it sits outside the lock order.
  std::mutex buffer_mu_;
  std::string line_buffer_;  // guarded by buffer_mu_

  std::mutex sync_mu_;  // held for a sync and for every change of `fd_`
  std::atomic<std::uint64_t> syncs_{0};  // syncs made by `sync_up_to`

  mutable std::mutex mu_;
  std::condition_variable work_cv_;  // the writer waits here for records
  std::condition_variable done_cv_;  // `flush` waits here for passes
  int fd_ = -1;                      // guarded by mu_
  std::size_t end_ = 0;              // guarded by mu_: bytes in the file
  std::uint64_t written_seq_ = 0;    // guarded by mu_: appends written so far
  std::uint64_t durable_seq_ = 0;    // guarded by mu_: every line up to it is durable (or merged)
  std::size_t durable_end_ = 0;      // guarded by mu_: the file's bytes up to here are durable
  bool directory_synced_ = false;    // guarded by mu_: the folder was synced since the file was made
  std::uint64_t cuts_ = 0;           // guarded by mu_: times undurable lines were dropped
  std::vector<int> retired_fds_;     // guarded by mu_: given up without sync_mu_, closed at the end
  /// Numbers of lines dropped by a failed write or sync (first, last).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> lost_;  // guarded by mu_
  std::uint64_t requested_ = 0;      // guarded by mu_: records appended or merges asked for
  std::uint64_t merged_ = 0;         // guarded by mu_: the `requested_` value the last good pass covered
  std::uint64_t passes_begun_ = 0;   // guarded by mu_: merge passes begun
  std::uint64_t passes_ = 0;         // guarded by mu_: merge passes ended
  bool records_read_ = false;        // guarded by mu_
  std::map<Kind, std::vector<Json>> replay_;  // guarded by mu_: records not yet taken
  /// Lines of this run that hold a command's text, by command id, until a
  /// record names them or they leave the file.
  struct Holder {
    SharedText text;
    std::size_t offset = 0;
  };
  std::map<std::string, Holder> holders_;  // guarded by mu_
  /// Where the lines that hold a command's text are, by their number, while
  /// they are in the file (a rewrite of the file moves them along), so a
  /// refused one can be taken back: offset and size.
  struct Placed {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  std::map<std::uint64_t, Placed> placed_;  // guarded by mu_
  /// (offset of a line naming a command's text, offset of the line holding it).
  std::vector<std::pair<std::size_t, std::size_t>> references_;  // guarded by mu_
  bool stop_ = false;                // guarded by mu_
  bool urgent_ = false;              // guarded by mu_: a flush waits, merge without gathering

  std::thread writer_;
};

}  // namespace quorvane
