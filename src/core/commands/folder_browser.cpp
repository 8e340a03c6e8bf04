/*
 * Offers starting folders, lists one folder's sub-folders a page at a time and checks a typed
 * path. browse and validateWorkdir both refuse a leading "//", pass the text to
 * resolve_folder_path and turn its error into a BrowseError; browse then reads the whole folder,
 * sorts it and cuts out the page. Nothing is kept between pages, so entries can shift between two
 * calls when the folder changes. roots skips what it cannot read instead of reporting an error.
 */
#include "commands/folder_browser.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/paths.hpp"
#include "base/unicode.hpp"
#include "commands/folder_path.hpp"

namespace quorvane::FolderBrowser {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDefaultPageSize = 200;
constexpr std::int64_t kMaxPageSize = 1000;

// Both missing and invalid become pathInvalid, so callers cannot tell an absent path from one with
// a NUL byte.
BrowseError to_browse_error(FolderPathError e) {
  return e == FolderPathError::notADirectory ? BrowseError::notADirectory : BrowseError::pathInvalid;
}

// stat follows links, so a link to a folder counts; a failed lookup counts as no folder.
bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string user_name() {
  if (const char* u = std::getenv("USER"); u != nullptr && *u != '\0') return u;
  struct passwd pw {};
  struct passwd* result = nullptr;
  char buf[4096];
  // The strings of pw live in buf, so the name is copied into the returned string before buf goes
  // out of scope.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &result) == 0 && result != nullptr) return pw.pw_name;
  return {};
}

// Closes the directory on each way out of browse, early error returns included.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::string_view message(BrowseError error) {
  switch (error) {
    case BrowseError::pathInvalid:
      return "path is invalid or cannot be resolved";
    case BrowseError::notADirectory:
      return "path is not a directory";
    case BrowseError::permissionDenied:
      return "no permission to list this directory";
  }
  return "path is invalid or cannot be resolved";
}

OrderedJson to_json(const RootsInfo& roots) {
  OrderedJson j = OrderedJson::object();
  j["platform"] = roots.platform;
  j["pathSeparator"] = roots.path_separator;
  j["homeDir"] = roots.home_dir;
  j["drives"] = roots.drives;
  return j;
}

OrderedJson to_json(const EntryInfo& entry) {
  OrderedJson j = OrderedJson::object();
  j["name"] = entry.name;
  j["absolutePath"] = entry.absolute_path;
  j["isSymlink"] = entry.is_symlink;
  j["hidden"] = entry.hidden;
  return j;
}

OrderedJson to_json(const BrowseResult& result) {
  OrderedJson j = OrderedJson::object();
  j["path"] = result.path;
  if (result.parent_path) j["parentPath"] = *result.parent_path;
  OrderedJson entries = OrderedJson::array();
  for (const auto& e : result.entries) entries.push_back(to_json(e));
  j["entries"] = std::move(entries);
  j["truncated"] = result.truncated;
  return j;
}

std::vector<fs::path> default_mount_roots() {
  std::vector<fs::path> out;
  std::string user = user_name();
  // Without a user name the per-user folders are left out, since joining an empty name would offer
  // all of "/media".
  if (!user.empty()) {
    out.push_back(fs::path("/media") / user);
    out.push_back(fs::path("/run/media") / user);
  }
  out.push_back("/mnt");
  return out;
}

RootsInfo roots() { return roots(default_mount_roots()); }

RootsInfo roots(const std::vector<fs::path>& mount_roots) {
  RootsInfo info;
  info.home_dir = paths::home().string();
  info.drives.push_back("/");
  for (const auto& root : mount_roots) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code nothing is thrown for a missing or unreadable root: its loop ends and
    // the names read so far are kept.
    for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      std::string path = (root / name).string();
      if (is_folder(path)) info.drives.push_back(path);
    }
  }
  return info;
}

Expected<BrowseResult, BrowseError> browse(const std::optional<std::string>& path, std::optional<std::int64_t> limit,
                                           std::int64_t offset) {
  // Trimming only decides whether the text is blank; the path itself goes on untrimmed, so a
  // folder name ending in a space still works.
  std::string text = path && !unicode::trim(*path).empty() ? *path : paths::home().string();
  if (text.rfind("//", 0) == 0) return BrowseError::pathInvalid;
  auto resolved = resolve_folder_path(text);
  if (!resolved) return to_browse_error(resolved.error());
  const std::string& folder = resolved.value();

  // A limit of 0 gives 1 and 5000 gives 1000.
  std::int64_t page_size = limit ? std::clamp<std::int64_t>(*limit, 1, kMaxPageSize) : kDefaultPageSize;

  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  // Whatever made opendir fail is reported this way, even a folder removed since it was resolved.
  if (!dir) return BrowseError::permissionDenied;
  int dfd = ::dirfd(dir.get());
  std::vector<EntryInfo> entries;
  // The root needs its own prefix: "//etc" would be refused when sent back to browse.
  const std::string prefix = folder == "/" ? "/" : folder + "/";
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    dirent* d = ::readdir(dir.get());
    if (d == nullptr) {
      if (errno != 0) return BrowseError::permissionDenied;
      break;
    }
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    bool listed = false;
    bool link = false;
    if (d->d_type == DT_DIR) {
      listed = true;
    } else if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
      // The first lookup follows a link to learn what it leads to; the second does not, to learn
      // whether the entry itself is a link.
      struct stat target {};
      if (::fstatat(dfd, d->d_name, &target, 0) != 0) continue;  // missing or a dangling link
      struct stat own {};
      link = ::fstatat(dfd, d->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
      listed = S_ISDIR(target.st_mode);
    }
    if (!listed) continue;
    entries.push_back(EntryInfo{name, prefix + name, link, name.front() == '.'});
  }

  // Names that compare equal keep the order in which the directory gave them.
  std::stable_sort(entries.begin(), entries.end(), [](const EntryInfo& a, const EntryInfo& b) {
    return unicode::compare_case_insensitive(a.name, b.name) < 0;
  });

  const auto count = static_cast<std::int64_t>(entries.size());
  // With 450 entries and a page size of 200, offset 200 gives 200 to 399 and truncated (400 <
  // 450); offset 400 gives the last 50; offset 900 becomes 450, an empty page.
  std::int64_t start = std::clamp<std::int64_t>(offset, 0, count);
  std::int64_t end = std::min(count, start + page_size);
  BrowseResult result;
  result.path = folder;
  result.truncated = start + page_size < count;
  result.entries.assign(std::make_move_iterator(entries.begin() + start),
                        std::make_move_iterator(entries.begin() + end));
  if (folder != "/") {
    std::string parent = fs::path(folder).parent_path().string();
    if (!parent.empty() && parent != folder) result.parent_path = std::move(parent);
  }
  return result;
}

// The folder is not opened here, so one that browse cannot list may still pass.
Expected<std::string, BrowseError> validateWorkdir(const std::string& path) {
  std::string trimmed = unicode::trim(path);
  if (trimmed.empty() || trimmed.rfind("//", 0) == 0) return BrowseError::pathInvalid;
  auto resolved = resolve_folder_path(trimmed);
  if (!resolved) return to_browse_error(resolved.error());
  return resolved.value();
}

}  // namespace quorvane::FolderBrowser
