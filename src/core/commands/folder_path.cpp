/*
 * Makes the text absolute, folds it and lets realpath and stat decide, so a returned path was an
 * existing folder at the time of the call.
 */
#include "commands/folder_path.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "base/paths.hpp"

namespace quorvane {

namespace fs = std::filesystem;

bool is_path_text(std::string_view text) { return text.find('\0') == std::string_view::npos; }

Expected<std::string, FolderPathError> resolve_folder_path(const std::string& text) {
  if (!is_path_text(text)) return FolderPathError::invalid;
  std::string full;
  if (text == "~") {
    full = paths::home().string();
  } else if (text.rfind("~/", 0) == 0) {
    full = paths::home().string() + text.substr(1);
  } else if (text.empty() || text.front() != '/') {
    std::error_code ec;
    full = fs::current_path(ec).string() + "/" + text;
  } else {
    full = text;
  }
  // Folding works on the text before links are resolved: "/a/link/.." becomes "/a/" wherever the
  // link points, whereas realpath alone would go to the parent of its target.
  std::string standard = fs::path(full).lexically_normal().string();
  char resolved[PATH_MAX];
  if (::realpath(standard.c_str(), resolved) == nullptr) return FolderPathError::missing;
  struct stat st {};
  if (::stat(resolved, &st) != 0) return FolderPathError::missing;
  if (!S_ISDIR(st.st_mode)) return FolderPathError::notADirectory;
  return std::string(resolved);
}

}  // namespace quorvane
