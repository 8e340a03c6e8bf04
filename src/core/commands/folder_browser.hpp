// Walks the local file system one folder at a time so a user can pick a
// working folder: the starting points (home and mounted volumes), one page
// of a folder's sub-folders, and the check of a typed path. Holds no state;
// every call reads the file system afresh. Thread-safe; blocks on the file
// system, so callers keep it off the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/expected.hpp"

namespace quorvane::FolderBrowser {

struct RootsInfo {
  std::string platform = "macos";   ///< kept as peers expect it
  std::string path_separator = "/";
  std::string home_dir;
  std::vector<std::string> drives;  ///< "/" first, then mounted volumes

  bool operator==(const RootsInfo&) const = default;
};

struct EntryInfo {
  std::string name;
  std::string absolute_path;  ///< the listed folder, a slash and the name (links not replaced)
  bool is_symlink = false;    ///< the entry is a link to a folder
  bool hidden = false;        ///< the name starts with "."

  bool operator==(const EntryInfo&) const = default;
};

struct BrowseResult {
  std::string path;                        ///< canonical path of the listed folder
  std::optional<std::string> parent_path;  ///< absent for "/"
  std::vector<EntryInfo> entries;          ///< the page, sorted by name
  bool truncated = false;                  ///< more entries follow

  bool operator==(const BrowseResult&) const = default;
};

enum class BrowseError { pathInvalid, notADirectory, permissionDenied };

/// The fixed message of each error.
std::string_view message(BrowseError error);
inline std::string_view describe(BrowseError error) { return message(error); }

/// Keys "platform", "pathSeparator", "homeDir", "drives".
OrderedJson to_json(const RootsInfo& roots);
/// Keys "name", "absolutePath", "isSymlink", "hidden".
OrderedJson to_json(const EntryInfo& entry);
/// Keys "path", "parentPath" (left out when absent), "entries", "truncated".
OrderedJson to_json(const BrowseResult& result);

/// The folders whose sub-folders are offered as mounted volumes:
/// "/media/$USER", "/run/media/$USER" and "/mnt".
std::vector<std::filesystem::path> default_mount_roots();

/// "/" and every folder inside the mount roots (each root's names in
/// code-point order). Never fails.
RootsInfo roots();
/// Test seam: the same with other mount roots.
RootsInfo roots(const std::vector<std::filesystem::path>& mount_roots);

/// One page of the sub-folders of `path` (the home folder when absent or
/// blank), hidden ones marked, plain files and links to files left out,
/// sorted by name (locale-aware, ignoring case). `limit` defaults to 200
/// and is clamped to 1…1000; `offset` is clamped to the entries.
/// Errors: `pathInvalid` (starts with "//", or nothing there),
/// `notADirectory`, `permissionDenied` (the folder cannot be listed).
Expected<BrowseResult, BrowseError> browse(const std::optional<std::string>& path, std::optional<std::int64_t> limit,
                                           std::int64_t offset);

/// The canonical path of the existing folder that the trimmed `path`
/// names; `pathInvalid` for a blank text, one starting with "//" or a
/// missing path, `notADirectory` for anything else.
Expected<std::string, BrowseError> validateWorkdir(const std::string& path);

}  // namespace quorvane::FolderBrowser
