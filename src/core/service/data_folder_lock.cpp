#include "service/data_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "service/unix_socket.hpp"

namespace quorvane {

DataFolderLock::DataFolderLock(const std::filesystem::path& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ < 0) return;
  int r = 0;
  do {
    r = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return;
  taken_by_another_ = errno == EWOULDBLOCK;
  ::close(fd_);
  fd_ = -1;
  if (taken_by_another_) owner_ = holder(folder);
}

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string DataFolderLock::refusal() const {
  if (!taken_by_another_) return {};
  std::string text = kAgentAlreadyRunning;
  if (owner_) text += " (process " + std::to_string(*owner_) + ")";
  return text;
}

std::optional<pid_t> DataFolderLock::holder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  // Lines such as "3: FLOCK  ADVISORY  WRITE 4242 08:01:1835 0 EOF"; a
  // waiting lock carries "->" before its kind and is not the holder.
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string number, kind, mode, access, device;
    long long pid = 0;
    if (!(in >> number >> kind)) continue;
    if (kind != "FLOCK") continue;
    if (!(in >> mode >> access >> pid >> device)) continue;
    unsigned major_id = 0, minor_id = 0;
    unsigned long long inode = 0;
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &major_id, &minor_id, &inode) != 3) continue;
    if (inode != static_cast<unsigned long long>(st.st_ino) || major_id != major(st.st_dev) ||
        minor_id != minor(st.st_dev)) {
      continue;
    }
    if (pid > 0) return static_cast<pid_t>(pid);
  }
  return std::nullopt;
}

}  // namespace quorvane
