// Test support for code that runs the `opencode` stand-in: puts the folder
// of the fake program first on PATH, sets its FAKE_OPENCODE_* variables, and
// restores the environment and the time limits afterwards. Construct in a
// test body or fixture only (it changes the process environment).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/timings.hpp"
#include "support/wait.hpp"
#include "support/test_paths.hpp"

namespace quorvane::test {

class FakeOpenCodeEnv {
 public:
  FakeOpenCodeEnv() {
    save("PATH");
    const char* path = ::getenv("PATH");
    std::string value = fake_bin_dir() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    ::setenv("PATH", value.c_str(), 1);
    saved_timings_ = timings();
  }
  ~FakeOpenCodeEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    set_timings_for_testing(saved_timings_);
  }
  FakeOpenCodeEnv(const FakeOpenCodeEnv&) = delete;
  FakeOpenCodeEnv& operator=(const FakeOpenCodeEnv&) = delete;

  /// Sets FAKE_OPENCODE_<name> for children started from now on; restored afterwards.
  void set(const std::string& name, const std::string& value) {
    std::string full = "FAKE_OPENCODE_" + name;
    save(full);
    ::setenv(full.c_str(), value.c_str(), 1);
  }

  static std::filesystem::path fake_path() { return std::filesystem::path(fake_bin_dir()) / "opencode"; }

 private:
  void save(const std::string& name) {
    if (saved_.count(name) != 0) return;
    const char* v = ::getenv(name.c_str());
    saved_[name] = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  }

  std::map<std::string, std::optional<std::string>> saved_;
  Timings saved_timings_;
};

}  // namespace quorvane::test
