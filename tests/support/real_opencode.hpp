// For the opt-in checks that drive the real OpenCode on our pseudo-terminal:
// where the program is, and a working folder for the test's lifetime.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

namespace quorvane::test {

/// The real `opencode` of the npm prefix named by QUORVANE_REAL_TOOLS_PREFIX;
/// none without the variable or when the prefix lacks it.
inline std::optional<std::filesystem::path> real_opencode() {
  namespace fs = std::filesystem;
  const char* prefix = std::getenv("QUORVANE_REAL_TOOLS_PREFIX");
  if (prefix == nullptr || *prefix == '\0') return std::nullopt;
  for (const fs::path& program : {fs::path(prefix) / "node_modules" / ".bin" / "opencode",
                                  fs::path(prefix) / "bin" / "opencode"}) {
    std::error_code ec;
    if (fs::exists(program, ec)) return program;
  }
  return std::nullopt;
}

/// Works in `dir` for the test's lifetime: the agent starts OpenCode in the
/// working folder of the process.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedWorkingFolder() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace quorvane::test
