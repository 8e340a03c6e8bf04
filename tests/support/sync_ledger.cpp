/*
 * Hooks into the program's sync calls and keeps, per file, the bytes seen at the latest sync and a
 * running count. Lookups by path go through `stat` to the same device and inode key, so a file
 * synced under a temporary name and then renamed is found under its new name.
 */
#include "support/sync_ledger.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"

namespace quorvane::test {

SyncLedger::SyncLedger() {
  files::set_sync_observer([this](int fd) { record(fd); });
}

// The observer holds `this`, so it must be removed before the object goes.
SyncLedger::~SyncLedger() { files::set_sync_observer(nullptr); }

void SyncLedger::record(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string bytes;
  char buf[65536];
  for (off_t at = 0;;) {
    // `pread` leaves the descriptor's own offset where the program had it.
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  std::lock_guard lock(mu_);
  const FileId id{st.st_dev, st.st_ino};
  bytes_[id] = std::move(bytes);
  ++counts_[id];
}

std::optional<std::string> SyncLedger::synced(const std::filesystem::path& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::lock_guard lock(mu_);
  auto it = bytes_.find(FileId{st.st_dev, st.st_ino});
  if (it == bytes_.end()) return std::nullopt;
  return it->second;
}

int SyncLedger::syncs(const std::filesystem::path& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  std::lock_guard lock(mu_);
  auto it = counts_.find(FileId{st.st_dev, st.st_ino});
  return it == counts_.end() ? 0 : it->second;
}

}  // namespace quorvane::test
