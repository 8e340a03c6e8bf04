#include "providers/pi_installed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/json.hpp"

namespace quorvane::pi_installed {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kManifestLimit = 1 << 20;   // a package.json
constexpr std::size_t kCatalogLimit = 64u << 20;  // the catalog (some hundred KiB today)

/// The whole file when it is a regular file of at most `limit` bytes. Opened
/// without blocking, so a pipe or a device under the name is refused, not
/// waited on.
std::optional<std::string> read_bounded(const fs::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= limit) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 || bytes.size() + static_cast<std::size_t>(got) > limit) break;
      if (got == 0) {
        text = std::move(bytes);
        break;
      }
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return text;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

/// "pi-ai" or "@<scope>/pi-ai": the only dependency names taken as pi's
/// catalog package (and so the only ones joined to a folder).
bool is_catalog_package(std::string_view name) {
  constexpr std::string_view kName = "pi-ai";
  if (name == kName) return true;
  if (name.size() <= kName.size() + 2 || name.front() != '@') return false;
  if (name.substr(name.size() - kName.size() - 1) != "/pi-ai") return false;
  std::string_view scope = name.substr(1, name.size() - kName.size() - 2);
  for (char c : scope) {
    if (!is_name_char(c)) return false;
  }
  return scope.front() != '.';
}

/// The folder of the package `name` as Node.js finds it from the package
/// in `from`: "node_modules/<name>" in `from` and in each folder above it
/// that is not itself a node_modules folder.
std::optional<fs::path> resolve_package(const fs::path& from, const std::string& name) {
  for (fs::path dir = from;; dir = dir.parent_path()) {
    if (dir.filename() != "node_modules") {
      fs::path candidate = dir / "node_modules" / name;
      std::error_code ec;
      if (fs::is_regular_file(candidate / "package.json", ec)) return candidate;
    }
    if (dir == dir.parent_path()) return std::nullopt;
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

}  // namespace

std::optional<std::vector<std::string>> catalog_providers(std::string_view s) {
  constexpr std::string_view kStart = "export const MODELS = {";
  const std::size_t start = s.find(kStart);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t n = s.size();
  std::size_t i = start + kStart.size();
  // Brackets of every kind open and close levels; the members of MODELS
  // are at level 1, where a key may start after "{" and after each ",".
  int depth = 1;
  bool key_position = true;
  std::vector<std::string> keys;

  // Past white space and comments from `at`; n when a comment never ends.
  auto skip_blank = [&](std::size_t at) {
    while (at < n) {
      if (is_space(s[at])) {
        ++at;
      } else if (s.compare(at, 2, "//") == 0) {
        const std::size_t lf = s.find('\n', at);
        at = lf == std::string_view::npos ? n : lf + 1;
      } else if (s.compare(at, 2, "/*") == 0) {
        const std::size_t end = s.find("*/", at + 2);
        at = end == std::string_view::npos ? n : end + 2;
      } else {
        break;
      }
    }
    return at;
  };
  // A member's key ends at its ":"; anything else is a member this reader
  // cannot name.
  auto take_key = [&](std::string key, std::size_t after) -> bool {
    const std::size_t colon = skip_blank(after);
    if (colon >= n || s[colon] != ':' || key.empty()) return false;
    keys.push_back(std::move(key));
    key_position = false;
    i = colon + 1;
    return true;
  };

  while (true) {
    i = skip_blank(i);
    if (i >= n) return std::nullopt;
    const char c = s[i];
    if (c == '"' || c == '\'' || c == '`') {
      std::string text;
      std::size_t j = i + 1;
      while (j < n && s[j] != c) {
        if (s[j] == '\\' && j + 1 < n) ++j;
        text += s[j++];
      }
      if (j >= n) return std::nullopt;
      if (depth == 1 && key_position) {
        if (!take_key(std::move(text), j + 1)) return std::nullopt;
        continue;
      }
      i = j + 1;
      if (depth == 1) key_position = false;
      continue;
    }
    if (depth == 1 && key_position && c != '}') {
      if (!is_identifier_char(c) || (c >= '0' && c <= '9')) return std::nullopt;  // a spread, a computed key
      std::size_t j = i;
      while (j < n && is_identifier_char(s[j])) ++j;
      if (!take_key(std::string(s.substr(i, j - i)), j)) return std::nullopt;
      continue;
    }
    if (c == '{' || c == '[' || c == '(') {
      ++depth;
    } else if (c == '}' || c == ']' || c == ')') {
      if (--depth == 0) break;
    } else if (c == ',' && depth == 1) {
      key_position = true;
      ++i;
      continue;
    }
    if (depth == 1) key_position = false;
    ++i;
  }
  if (keys.empty()) return std::nullopt;
  return keys;
}

std::optional<std::vector<std::string>> shipped_providers(const fs::path& program) {
  std::error_code ec;
  const fs::path real = fs::canonical(program, ec);
  if (ec) return std::nullopt;
  // The program's package: the nearest folder above it with a package.json.
  std::optional<Json> manifest;
  fs::path package = real.parent_path();
  for (;; package = package.parent_path()) {
    if (std::optional<std::string> text = read_bounded(package / "package.json", kManifestLimit)) {
      manifest = json::parse(*text);
      break;
    }
    if (package == package.parent_path()) return std::nullopt;
  }
  if (!manifest || !manifest->is_object()) return std::nullopt;
  auto name = manifest->find("name");
  if (name == manifest->end() || !name->is_string()) return std::nullopt;
  const std::string& package_name = name->get_ref<const std::string&>();
  constexpr std::string_view kAgent = "pi-coding-agent";
  if (package_name.size() < kAgent.size() ||
      package_name.compare(package_name.size() - kAgent.size(), kAgent.size(), kAgent) != 0) {
    return std::nullopt;
  }
  auto dependencies = manifest->find("dependencies");
  if (dependencies == manifest->end() || !dependencies->is_object()) return std::nullopt;
  for (auto it = dependencies->begin(); it != dependencies->end(); ++it) {
    if (!is_catalog_package(it.key())) continue;
    std::optional<fs::path> catalog = resolve_package(package, it.key());
    if (!catalog) return std::nullopt;
    std::optional<std::string> source = read_bounded(*catalog / "dist" / "models.generated.js", kCatalogLimit);
    if (!source) return std::nullopt;
    return catalog_providers(*source);
  }
  return std::nullopt;
}

}  // namespace quorvane::pi_installed
