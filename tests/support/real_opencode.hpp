// For the opt-in checks that drive the real OpenCode on our pseudo-terminal:
// where the program is, its setting for a loopback model, and a working
// folder for the test's lifetime.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/agents/process_test_support.hpp"
#include "support/temp_home.hpp"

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

/// Sets up OpenCode in `home` to answer through the loopback model at
/// `base_url` ("loop/m1", titles from "loop/<title_model>"), without updates
/// or sharing, and makes the project folder it works in; returns that.
inline std::filesystem::path loopback_opencode_project(const std::filesystem::path& home, const std::string& base_url,
                                                       const std::string& title_model) {
  write_text(home / ".config" / "opencode" / "opencode.json",
             R"({"autoupdate": false, "share": "disabled", "model": "loop/m1", "small_model": "loop/)" + title_model +
                 R"(",
  "provider": {"loop": {"name": "Loop", "npm": "@ai-sdk/openai-compatible",
    "options": {"baseURL": ")" + base_url + R"(", "apiKey": "k-loop"},
    "models": {"m1": {"name": "M1"}, ")" + title_model + R"(": {"name": "T1"}}}}})");
  const std::filesystem::path project = home / "project";
  std::filesystem::create_directories(project);
  return project;
}

/// OpenCode without its model list fetch, updates or sharing, for the
/// lifetime of the value.
struct QuietOpenCode {
  ScopedEnv no_models_fetch{"OPENCODE_DISABLE_MODELS_FETCH", "1"};
  ScopedEnv no_autoupdate{"OPENCODE_DISABLE_AUTOUPDATE", "1"};
  ScopedEnv no_share{"OPENCODE_DISABLE_SHARE", "1"};
};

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
