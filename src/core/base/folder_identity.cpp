#include "base/folder_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane {

FolderIdentity::FolderIdentity(std::filesystem::path folder)
    : folder_(std::move(folder)), fd_(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

FolderIdentity::~FolderIdentity() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderIdentity::gone() const {
  if (gone_.load(std::memory_order_acquire)) return true;
  if (fd_ < 0) return false;
  struct stat held {};
  if (::fstat(fd_, &held) != 0) return false;
  struct stat named {};
  bool gone = false;
  if (::stat(folder_.c_str(), &named) != 0) {
    // Anything else (a permission, a passing failure) says nothing of it.
    gone = errno == ENOENT || errno == ENOTDIR;
  } else {
    gone = named.st_dev != held.st_dev || named.st_ino != held.st_ino;
  }
  if (gone) gone_.store(true, std::memory_order_release);
  return gone;
}

}  // namespace quorvane
