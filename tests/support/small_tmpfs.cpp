/*
 * Gives the process a mount namespace it may mount in, then puts a size-limited tmpfs on a folder
 * there. The returned object works through that folder's path alone: it fills the space, frees it,
 * switches writability and finally detaches the mount. The process stays in the new namespace
 * after the object is gone.
 */
#include "support/small_tmpfs.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace quorvane::test {

namespace {

bool write_proc(const char* path, const std::string& text) {
  // The text goes out in one `write`, as the kernel takes an id map in a single call; a short
  // write counts as failure.
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

/// Enters a mount namespace of this process's own where it may mount.
bool private_mounts(std::string& why) {
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNS) != 0) {
      why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
      return false;
    }
  } else {
    // Read before `unshare`, since inside the new user namespace the ids are unmapped until the
    // maps are written. User 1000 becomes root there through the line "0 1000 1".
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      why = std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ") + std::strerror(errno);
      return false;
    }
    // Without privilege the kernel accepts a `gid_map` only once `setgroups` is denied, so this
    // must come first.
    write_proc("/proc/self/setgroups", "deny");
    if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      why = "cannot map the user into its namespace";
      return false;
    }
  }
  // Nothing mounted here reaches the system's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("cannot make the mounts private: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<SmallTmpfs> SmallTmpfs::mount(const std::filesystem::path& folder, std::size_t bytes,
                                              std::string& why) {
  std::error_code ec;
  // An error here is not reported by itself: a folder that is still missing makes the mount below
  // fail, and that sets `why`.
  std::filesystem::create_directories(folder, ec);
  if (!private_mounts(why)) return nullptr;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<SmallTmpfs>(new SmallTmpfs(folder));
}

// A detaching unmount succeeds even while files in the folder are still open.
SmallTmpfs::~SmallTmpfs() { ::umount2(folder_.c_str(), MNT_DETACH); }

void SmallTmpfs::fill() {
  const std::filesystem::path path = folder_ / "filler";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::vector<char> block(4096, 'f');
  // Repeats until a write fails, normally with ENOSPC. Appending lets a later call carry on after
  // the existing filler.
  for (;;) {
    ssize_t n = ::write(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  ::close(fd);
}

void SmallTmpfs::free() {
  std::error_code ec;
  std::filesystem::remove(folder_ / "filler", ec);
}

bool SmallTmpfs::set_read_only(bool read_only) {
  // A remount replaces the mount's flags, so those from the first mount are repeated to keep them.
  unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV;
  if (read_only) flags |= MS_RDONLY;
  return ::mount(nullptr, folder_.c_str(), nullptr, flags, nullptr) == 0;
}

}  // namespace quorvane::test
