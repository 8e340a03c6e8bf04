// Fake agent tools for tests: a temporary HOME with a bin folder that comes
// first on PATH, and copies of tests/fixtures/agents/fake_agent_tool.sh
// installed there under the tools' names. Construct in a test body only
// (it changes the process environment for its lifetime).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/agents/process_test_support.hpp"
#include "support/temp_home.hpp"
#include "support/test_paths.hpp"

namespace quorvane::test {

class FakeTools {
 public:
  FakeTools()
      : control_((home_.path() / "fake-control").string()),
        bin_(home_.path() / "fake-bin"),
        path_("PATH", bin_.string() + ":/usr/bin:/bin"),
        fake_dir_("QUORVANE_FAKE_DIR", control_) {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(control_);
  }

  const std::filesystem::path& home() const { return home_.path(); }
  const std::filesystem::path& bin() const { return bin_; }

  /// Installs the fake under `name` ("claude", "codex", "pi", "opencode").
  std::filesystem::path install(const std::string& name) {
    auto target = bin_ / name;
    std::filesystem::copy_file(std::filesystem::path(quorvane::test::fixtures_dir()) / "agents/fake_agent_tool.sh", target,
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod(target.c_str(), 0755);
    return target;
  }
  void remove(const std::string& name) { std::filesystem::remove(bin_ / name); }

  /// Writes the control file "<name>.<what>".
  void set(const std::string& name, const std::string& what, const std::string& content) {
    write_text(control_ / (name + "." + what), content);
  }
  std::string get(const std::string& name, const std::string& what) const {
    return read_text(control_ / (name + "." + what));
  }
  bool has(const std::string& name, const std::string& what) const {
    return std::filesystem::exists(control_ / (name + "." + what));
  }

  /// The arguments of the last run, split at NUL.
  std::vector<std::string> argv(const std::string& name) const {
    std::string raw = get(name, "argv");
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < raw.size()) {
      std::size_t nul = raw.find('\0', start);
      if (nul == std::string::npos) nul = raw.size();
      out.push_back(raw.substr(start, nul - start));
      start = nul + 1;
    }
    return out;
  }
  /// Number of "--version" calls so far.
  int version_calls(const std::string& name) const {
    std::string calls = get(name, "version_calls");
    int n = 0;
    for (char c : calls) n += c == '\n' ? 1 : 0;
    return n;
  }

 private:
  TempHome home_;
  std::filesystem::path control_;
  std::filesystem::path bin_;
  ScopedEnv path_;
  ScopedEnv fake_dir_;
};

}  // namespace quorvane::test
