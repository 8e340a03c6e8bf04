/*
 * Derives each folder from environment variables at call time and caches nothing; `home()` is the
 * root that the data folder, the `~/.config` fallback and tilde expansion build on.
 */
#include "base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/files.hpp"

namespace quorvane::paths {

std::filesystem::path home() {
  const char* h = std::getenv("HOME");
  if (h != nullptr && *h != '\0') return h;
  struct passwd pw {};
  struct passwd* result = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &result) == 0 && result != nullptr && pw.pw_dir != nullptr) {
    return pw.pw_dir;
  }
  return "/";
}

std::filesystem::path data_directory() { return home() / ".quorvane"; }

Result<std::filesystem::path> ensure_data_directory() {
  std::filesystem::path dir = data_directory();
  Status s = files::make_directory(dir, 0700);
  if (!s) return Result<std::filesystem::path>::error(s.message());
  return dir;
}

std::filesystem::path config_home() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  // A relative value is ignored, as the XDG base directory rules ask; an empty one fails the same
  // test.
  if (x != nullptr && *x == '/') return x;
  return home() / ".config";
}

std::filesystem::path expand_tilde(const std::string& path) {
  if (path == "~") return home();
  // `substr(2)` drops the slash too, since joining an absolute path would discard home.
  if (path.rfind("~/", 0) == 0) return home() / path.substr(2);
  return path;
}

}  // namespace quorvane::paths
