// A temporary HOME (and XDG_CONFIG_HOME) for one test: created fresh, pointed
// at through the environment for the test's lifetime, removed afterwards.
// Not thread-safe: construct it in the test body or fixture set-up only.
#pragma once

#include <filesystem>
#include <string>

namespace quorvane::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string old_home_;
  std::string old_xdg_;
  bool had_home_ = false;
  bool had_xdg_ = false;
};

/// Writes `text` to `path`, creating parent folders; fails the test on error.
void write_text(const std::filesystem::path& path, const std::string& text);
/// The whole file as bytes; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

}  // namespace quorvane::test
