// Every file under a folder with its bytes, mode and modification time, so
// a test can tell whether a process wrote anything there at all.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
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

/// Relative path (a folder ends with "/") to its state.
inline std::map<std::string, FileState> folder_snapshot(const std::filesystem::path& root) {
  std::map<std::string, FileState> out;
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
