/*
 * Swaps HOME and XDG_CONFIG_HOME for a fresh temporary folder and puts the old values back on
 * destruction, before deleting the folder. Two free functions write and read whole files for
 * tests.
 */
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorvane::test {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-home-XXXXXX").string();
  // `mkdtemp` replaces the X characters in place, so it needs a writable buffer.
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  path_ = made;
  // The flag tells an unset variable from an empty one, so the destructor knows whether to restore
  // or unset it.
  if (const char* h = std::getenv("HOME")) {
    had_home_ = true;
    old_home_ = h;
  }
  if (const char* x = std::getenv("XDG_CONFIG_HOME")) {
    had_xdg_ = true;
    old_xdg_ = x;
  }
  ::setenv("HOME", path_.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (path_ / ".config").c_str(), 1);
}

TempHome::~TempHome() {
  if (had_home_) {
    ::setenv("HOME", old_home_.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  if (had_xdg_) {
    ::setenv("XDG_CONFIG_HOME", old_xdg_.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  std::error_code ec;
  if (!path_.empty()) {
    // Gives the owner access again, in case a test took it from the folder, as removal needs it.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // A failed assertion returns from this function only; the calling test runs on, marked as
  // failed.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
  out << text;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace quorvane::test
