// A folder held by what it is, not by its name: the folder is opened once,
// and `gone()` tells whether its path still names that very folder (same
// device and inode). A process whose folder was removed, moved away or
// replaced by another one at the same path must write nothing more there:
// what it would write by path would land in a folder it does not own. Once
// gone, always gone (a folder moved back is not taken up again).
//
// Thread-safe: `gone()` may be called from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>

namespace quorvane {

class FolderIdentity {
 public:
  /// Opens `folder`. When it cannot be opened (it is not there yet, or is
  /// not a folder) nothing is known of it, and it never counts as gone.
  explicit FolderIdentity(std::filesystem::path folder);
  ~FolderIdentity();
  FolderIdentity(const FolderIdentity&) = delete;
  FolderIdentity& operator=(const FolderIdentity&) = delete;

  const std::filesystem::path& path() const { return folder_; }
  /// Whether the folder was opened (and so can be told apart from another).
  bool known() const { return fd_ >= 0; }
  /// The opened folder's descriptor (-1 when not known), valid while this
  /// lives: for work on the folder itself (a sync of its entries).
  int descriptor() const { return fd_; }
  /// The path no longer names the folder opened: it was removed, moved
  /// away, or another folder (or file) took its name. Checked now, unless
  /// an earlier check found it gone already.
  bool gone() const;

 private:
  const std::filesystem::path folder_;
  int fd_ = -1;
  dev_t device_ = 0;  // of the folder opened, when known
  ino_t inode_ = 0;
  mutable std::atomic<bool> gone_{false};
};

}  // namespace quorvane
