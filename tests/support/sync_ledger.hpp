// What a power cut would leave of a file: while a ledger lives, every sync
// of the program (files::data_sync, files::full_sync) first takes a copy of
// the synced file's bytes, so `synced(path)` gives the file as its last sync
// made it durable, never bytes written after it. A test that looks at that
// copy fails when a sync is left out. Process-wide: one ledger at a time.
// Thread-safe.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quorvane::test {

class SyncLedger {
 public:
  SyncLedger();
  ~SyncLedger();
  SyncLedger(const SyncLedger&) = delete;
  SyncLedger& operator=(const SyncLedger&) = delete;

  /// The bytes of the file now at `path` as of its last sync; none when it
  /// was never synced while the ledger lived.
  std::optional<std::string> synced(const std::filesystem::path& path) const;
  /// How many syncs of the file now at `path` were made.
  int syncs(const std::filesystem::path& path) const;

 private:
  void record(int fd);

  using FileId = std::pair<dev_t, ino_t>;
  mutable std::mutex mu_;
  std::map<FileId, std::string> bytes_;  // guarded by mu_
  std::map<FileId, int> counts_;         // guarded by mu_
};

}  // namespace quorvane::test
