// The data folder's owner. One process at a time holds an exclusive lock on
// the folder itself (flock on the directory) and with it the folder: it
// alone replays the intake log, ends the commands an earlier run left open,
// removes empty conversations and leftover temporary files, and writes
// there. A process that finds the lock taken leaves the folder as it is and
// says which process holds it. A lock the system cannot give (an error
// other than "taken", such as no lock support on a network folder), and a
// folder that cannot be opened at all (removed, not a folder), are refused
// too: without the lock two owners could write at once.
//
// The lock belongs to the folder that was opened, not to its path: when
// that folder is removed, moved away or replaced, the lock no longer guards
// what the path names (`lost`), and its holder owns nothing there any more.
// A lock refused because another process holds it keeps that folder open
// (not locked), so that a process waiting for it can tell when its owner
// has ended even after the folder has gone (`seen_folder_free`).
//
// The lock is released when the descriptor closes (also when the process
// ends); children never inherit it. Two locks on the same folder exclude
// each other within one process too. The holder's process id is read from
// the system's lock table (/proc/locks), so the owner writes nothing for it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>

namespace quorvane {

class DataFolderLock {
 public:
  /// Tries to take the lock on `folder` (never waits).
  explicit DataFolderLock(const std::filesystem::path& folder);
  /// A look that takes nothing: `folder` as another process holds it
  /// (`taken_by_another`, keeping the folder seen), or as no process is
  /// known to hold it (not refused, not held), or as it cannot be opened.
  static std::unique_ptr<DataFolderLock> look(const std::filesystem::path& folder);
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  /// This process holds the lock of the folder it opened (see `lost` for
  /// whether the path still names that folder).
  bool held() const { return fd_ >= 0; }
  /// Held, but the path no longer names the folder that was locked: it was
  /// removed, moved away or replaced by another one. Checked now, any thread.
  bool lost() const;
  /// `name` inside the locked folder itself, by a path through this
  /// process's descriptor of it ("/proc/self/fd/N/name"): it names a file of
  /// that folder wherever the folder went, never one of another folder made
  /// at its path since. Empty when the lock is not held (or the system has
  /// no such paths: no /proc).
  std::string path_in_held_folder(const std::string& name) const;
  /// Refused because another process held the lock: whether no process
  /// holds the lock of the folder seen then any more (its owner ended),
  /// whatever became of its path. False in every other case.
  bool seen_folder_free() const;
  /// Gives the locked folder itself exactly `mode` when this process owns it
  /// and its mode differs (never through the path, which may name another
  /// folder by now). An error names what failed.
  std::string tighten_mode(mode_t mode) const;
  /// Another process owns the folder.
  bool taken_by_another() const { return taken_by_another_; }
  /// This process may not own the folder: another one holds it, or the
  /// system could not lock it.
  bool refused() const { return taken_by_another_ || !lock_error_.empty(); }
  /// The process that holds the lock when another one does, as far as the
  /// system tells.
  std::optional<pid_t> owner() const { return owner_; }
  /// Why this process may not own the folder: "Quorvane agent is already
  /// running." with the owner's process id when known, or what kept the
  /// system from locking it; empty when nothing refuses it.
  std::string refusal() const;

  /// "Quorvane agent is already running." naming the process that holds
  /// the lock on `folder` when the system tells (a service found answering
  /// on the folder's socket is refused with it).
  static std::string running_refusal(const std::filesystem::path& folder);

  /// One lock held now, as a line of the system's lock table (/proc/locks)
  /// gives it: "3: FLOCK  ADVISORY  WRITE 4242 08:01:1835 0 EOF".
  struct LockTableLine {
    std::string kind;    ///< "FLOCK", "POSIX", "OFDLCK", ...
    std::string access;  ///< "READ" or "WRITE"
    long long pid = 0;   ///< -1 where no process is named (open-file-description locks)
    unsigned major_id = 0;
    unsigned minor_id = 0;
    unsigned long long inode = 0;
    std::string first;  ///< the first byte locked
    std::string last;   ///< the last byte locked, "EOF" to the end
  };
  /// `line` read as a held lock; none for a lock being waited for (its
  /// kind follows "->") or a line that reads otherwise.
  static std::optional<LockTableLine> read_lock_line(const std::string& line);

  /// The process holding the lock on `folder`, from the system's lock table.
  static std::optional<pid_t> holder(const std::filesystem::path& folder);
  /// The holder of the lock on the file (`device`, `inode`) in `table` (the
  /// lines of /proc/locks). A line naming the file's device too is taken at
  /// once; on file systems whose lock table names another device than the
  /// file's (btrfs subvolumes, overlays) a line with the same inode is taken
  /// when `holds(pid)` confirms that the process has the file open.
  static std::optional<pid_t> holder_in(std::istream& table, dev_t device, ino_t inode,
                                        const std::function<bool(pid_t)>& holds);
  /// Whether process `pid` has the file (`device`, `inode`) open.
  static bool process_has_open(pid_t pid, dev_t device, ino_t inode);

 private:
  DataFolderLock() = default;

  std::filesystem::path folder_;
  int fd_ = -1;       // the folder, locked by this process
  int seen_fd_ = -1;  // the folder another process held the lock of
  bool taken_by_another_ = false;
  std::string lock_error_;  // what kept the system from locking the folder
  std::optional<pid_t> owner_;
};

}  // namespace quorvane
