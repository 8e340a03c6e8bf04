// The folder itself and every file under it with its bytes, mode and
// modification time, so a test can tell whether a process wrote anything
// there at all, or changed the folder's own mode.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "support/temp_home.hpp"

namespace quorvane::test {

struct FileState {
  std::string bytes;
  unsigned mode = 0;
  long long mtime_ns = 0;
  bool operator==(const FileState&) const = default;
};

inline void PrintTo(const FileState& state, std::ostream* out) {
  *out << state.bytes.size() << " bytes, mode " << std::oct << state.mode << std::dec << ", mtime " << state.mtime_ns
       << " ns";
}

/// The state of one entry (no bytes for a folder).
inline std::optional<FileState> file_state(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  FileState state;
  state.mode = st.st_mode;
  state.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  if (S_ISREG(st.st_mode)) state.bytes = read_text(path);
  return state;
}

/// Relative path (a folder ends with "/"; the root itself is "./") to its state.
inline std::map<std::string, FileState> folder_snapshot(const std::filesystem::path& root) {
  std::map<std::string, FileState> out;
  if (std::optional<FileState> self = file_state(root)) out.emplace("./", std::move(*self));
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::string name = std::filesystem::relative(it->path(), root).string();
    FileState state;
    state.mode = st.st_mode;
    state.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    if (S_ISDIR(st.st_mode)) {
      name += "/";
    } else if (S_ISREG(st.st_mode)) {
      state.bytes = read_text(it->path());
    }
    out.emplace(std::move(name), std::move(state));
  }
  return out;
}

}  // namespace quorvane::test
