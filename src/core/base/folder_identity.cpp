#include "base/folder_identity.hpp"
#include "base/folder_at_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane {

FolderIdentity::FolderIdentity(std::filesystem::path folder)
    : folder_(std::move(folder)), fd_(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  // What the folder is cannot change while it is held open: taken once here,
  // so a check looks up only the path.
  struct stat held {};
  if (fd_ >= 0 && ::fstat(fd_, &held) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  device_ = held.st_dev;
  inode_ = held.st_ino;
}

FolderIdentity::~FolderIdentity() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderIdentity::gone() const {
  if (gone_.load(std::memory_order_acquire)) return true;
  if (fd_ < 0) return false;
  struct stat named {};
  bool gone = false;
  if (::stat(folder_.c_str(), &named) != 0) {
    // Anything else (a permission, a passing failure) says nothing of it.
    gone = errno == ENOENT || errno == ENOTDIR;
  } else {
    gone = named.st_dev != device_ || named.st_ino != inode_;
  }
  if (gone) gone_.store(true, std::memory_order_release);
  return gone;
}

bool at_its_path(const FolderIdentity& folder) {
  if (!folder.known()) return true;
  struct stat held {};
  struct stat named {};
  if (::fstat(folder.descriptor(), &held) != 0) return true;
  if (::stat(folder.path().c_str(), &named) != 0) return errno != ENOENT && errno != ENOTDIR;
  return named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

}  // namespace quorvane
