/*
 * Claims a folder for this process with a non-blocking flock on the directory's own descriptor,
 * and finds out who has it when that fails. Construction ends with fd_ open (locked here), with
 * seen_fd_ open and taken_by_another_ set, or with only lock_error_ filled; the queries read that
 * outcome. look() fills the same fields from /proc/locks without calling flock, so it never sets
 * fd_. Holder lookups pass each table line through read_lock_line() and match it by inode, with
 * process_has_open() deciding when the device numbers disagree.
 */
#include "service/data_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "service/unix_socket.hpp"

namespace quorvane {

DataFolderLock::DataFolderLock(const std::filesystem::path& folder)
    : folder_(folder), fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ < 0) {
    // No folder to lock: nothing may be written at that path by this
    // process, which would make a folder there that nobody holds.
    lock_error_ = "Cannot open the data folder " + folder.string() + " (" + std::strerror(errno) +
                  "); without its lock Quorvane does not run its service or write there.";
    return;
  }
  int r = 0;
  do {
    r = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return;
  // Saved now because the holder lookup and close below may overwrite errno.
  const int error = errno;
  const int opened = fd_;
  // held() and the destructor both test fd_, so a descriptor without the lock must move out of it;
  // kept in both fields it would be closed twice.
  fd_ = -1;
  if (error == EWOULDBLOCK) {
    taken_by_another_ = true;
    seen_fd_ = opened;
    // May stay empty even though the lock was refused, for instance when the holder ends before
    // the table is read; the refusal then carries no process id.
    owner_ = holder(folder);
    return;
  }
  ::close(opened);
  lock_error_ = "Cannot lock the data folder " + folder.string() + " (" + std::strerror(error) +
                "); without its lock Quorvane does not run its service or write there.";
}

std::unique_ptr<DataFolderLock> DataFolderLock::look(const std::filesystem::path& folder) {
  std::unique_ptr<DataFolderLock> seen(new DataFolderLock());
  seen->folder_ = folder;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    seen->lock_error_ = "Cannot open the data folder " + folder.string() + " (" + std::strerror(errno) +
                        "); without its lock Quorvane does not run its service or write there.";
    return seen;
  }
  struct stat st {};
  std::optional<pid_t> pid;
  // Taken from the open descriptor rather than the path, so the inode searched for is that of the
  // folder kept in seen_fd_ even if the path is replaced meanwhile.
  if (::fstat(fd, &st) == 0) {
    std::ifstream locks("/proc/locks");
    pid = holder_in(locks, st.st_dev, st.st_ino,
                    [&st](pid_t p) { return process_has_open(p, st.st_dev, st.st_ino); });
  }
  if (!pid) {
    ::close(fd);
    return seen;
  }
  seen->taken_by_another_ = true;
  seen->seen_fd_ = fd;
  seen->owner_ = pid;
  return seen;
}

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);
  if (seen_fd_ >= 0) ::close(seen_fd_);
}

bool DataFolderLock::lost() const {
  if (fd_ < 0) return false;
  struct stat locked {};
  if (::fstat(fd_, &locked) != 0) return false;
  struct stat named {};
  // Only a missing path counts as lost. Other failures, such as a denied search permission, say
  // nothing about what the path names.
  if (::stat(folder_.c_str(), &named) != 0) return errno == ENOENT || errno == ENOTDIR;
  return named.st_dev != locked.st_dev || named.st_ino != locked.st_ino;
}

std::string DataFolderLock::path_in_held_folder(const std::string& name) const {
  if (fd_ < 0) return {};
  const std::string held = "/proc/self/fd/" + std::to_string(fd_);
  // Without a process file system there is no such path.
  if (::access(held.c_str(), F_OK) != 0) return {};
  return held + "/" + name;
}

bool DataFolderLock::seen_folder_free() const {
  if (seen_fd_ < 0) return false;
  int r = 0;
  do {
    // Finding out means taking the lock for a moment, which is why success is followed at once by
    // LOCK_UN: left locked, this descriptor would shut out the next owner. A failure of any kind
    // is answered as not free.
    r = ::flock(seen_fd_, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return false;
  ::flock(seen_fd_, LOCK_UN);
  return true;
}

std::string DataFolderLock::tighten_mode(mode_t mode) const {
  if (fd_ < 0) return {};
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return "cannot inspect " + folder_.string() + ": " + std::strerror(errno);
  // The mask drops the file type bits: a directory's 040755 becomes 0755, which differs from a
  // wanted 0700 and goes on to fchmod. A folder of another user is left alone without an error.
  if ((st.st_mode & 07777) == mode || st.st_uid != ::geteuid()) return {};
  if (::fchmod(fd_, mode) != 0) return "cannot set the mode of " + folder_.string() + ": " + std::strerror(errno);
  return {};
}

std::string DataFolderLock::refusal() const {
  if (!lock_error_.empty()) return lock_error_;
  if (!taken_by_another_) return {};
  std::string text = kAgentAlreadyRunning;
  if (owner_) text += " (process " + std::to_string(*owner_) + ")";
  return text;
}

std::string DataFolderLock::running_refusal(const std::filesystem::path& folder) {
  std::string text = kAgentAlreadyRunning;
  std::optional<pid_t> pid = holder(folder);
  if (pid) text += " (process " + std::to_string(*pid) + ")";
  return text;
}

std::optional<pid_t> DataFolderLock::holder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  std::ifstream locks("/proc/locks");
  return holder_in(locks, st.st_dev, st.st_ino,
                   [&st](pid_t pid) { return process_has_open(pid, st.st_dev, st.st_ino); });
}

std::optional<DataFolderLock::LockTableLine> DataFolderLock::read_lock_line(const std::string& line) {
  std::istringstream in(line);
  std::string number, mode, file;
  LockTableLine read;
  // In "3: -> FLOCK ADVISORY WRITE 4242 ..." every word sits one place later, so reading the pid
  // meets "WRITE" and fails; that is how waiting locks drop out.
  if (!(in >> number >> read.kind >> mode >> read.access >> read.pid >> file >> read.first >> read.last)) {
    return std::nullopt;
  }
  // Major and minor are hexadecimal but the inode is decimal: "08:01:1835" gives 8, 1 and 1835.
  if (std::sscanf(file.c_str(), "%x:%x:%llu", &read.major_id, &read.minor_id, &read.inode) != 3) return std::nullopt;
  return read;
}

std::optional<pid_t> DataFolderLock::holder_in(std::istream& table, dev_t device, ino_t inode,
                                               const std::function<bool(pid_t)>& holds) {
  // First process confirmed by its open files. It is returned only after the whole table is read,
  // since a later line that also matches the device is stronger evidence and wins.
  std::optional<pid_t> confirmed;
  std::string line;
  while (std::getline(table, line)) {
    // A waiting lock ("->" before its kind) is not the holder.
    const std::optional<LockTableLine> lock = read_lock_line(line);
    if (!lock || lock->kind != "FLOCK" || lock->pid <= 0) continue;
    if (lock->inode != static_cast<unsigned long long>(inode)) continue;
    const auto pid = static_cast<pid_t>(lock->pid);
    if (lock->major_id == major(device) && lock->minor_id == minor(device)) return pid;
    // Another device: the same file only if that process has it open.
    if (!confirmed && holds && holds(pid)) confirmed = pid;
  }
  return confirmed;
}

bool DataFolderLock::process_has_open(pid_t pid, dev_t device, ino_t inode) {
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  // When the directory cannot be read, as for a process that has ended or belongs to another user,
  // ec is set, the loop does not run and the answer is false. So false can also mean that the
  // system would not tell.
  for (auto it = std::filesystem::directory_iterator(fds, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    // stat follows the descriptor's link to the open file itself.
    if (::stat(it->path().c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) return true;
  }
  return false;
}

}  // namespace quorvane
