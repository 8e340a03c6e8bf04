// The data folder's owner. One process at a time holds an exclusive lock on
// the folder itself (flock on the directory) and with it the folder: it
// alone replays the intake log, ends the commands an earlier run left open,
// removes empty conversations and leftover temporary files, and writes
// there. A process that finds the lock taken leaves the folder as it is and
// says which process holds it. A lock the system cannot give (an error
// other than "taken", such as no lock support on a network folder) is
// refused too: without it two owners could write at once.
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
#include <optional>
#include <string>

namespace quorvane {

class DataFolderLock {
 public:
  /// Tries to take the lock on `folder` (never waits).
  explicit DataFolderLock(const std::filesystem::path& folder);
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  /// This process owns the folder. Without a folder (it cannot be opened)
  /// there is nothing to share and nothing to own.
  bool held() const { return fd_ >= 0; }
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
  int fd_ = -1;
  bool taken_by_another_ = false;
  std::string lock_error_;  // what kept the system from locking the folder
  std::optional<pid_t> owner_;
};

}  // namespace quorvane
