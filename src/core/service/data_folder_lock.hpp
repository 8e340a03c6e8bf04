// The data folder's owner. One process at a time holds an exclusive lock on
// the folder itself (flock on the directory) and with it the folder: it
// alone replays the intake log, ends the commands an earlier run left open,
// removes empty conversations and leftover temporary files, and writes
// there. A process that finds the lock taken leaves the folder as it is and
// says which process holds it.
//
// The lock is released when the descriptor closes (also when the process
// ends); children never inherit it. Two locks on the same folder exclude
// each other within one process too. The holder's process id is read from
// the system's lock table (/proc/locks), so the owner writes nothing for it.
#pragma once

#include <sys/types.h>

#include <filesystem>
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
  /// The process that holds the lock when another one does, as far as the
  /// system tells.
  std::optional<pid_t> owner() const { return owner_; }
  /// "Quorvane agent is already running." with the owner's process id when
  /// known; empty when this process owns the folder.
  std::string refusal() const;

  /// The process holding the lock on `folder`, from the system's lock table.
  static std::optional<pid_t> holder(const std::filesystem::path& folder);

 private:
  int fd_ = -1;
  bool taken_by_another_ = false;
  std::optional<pid_t> owner_;
};

}  // namespace quorvane
