#include "commands/workdir_prefs.hpp"

#include "base/files.hpp"
#include "base/folder_at_path.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/unicode.hpp"
#include "commands/folder_path.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModule = "workdirs";

fs::path default_file() {
  auto data = paths::ensure_data_directory();
  return (data ? *data : paths::data_directory()) / "workdirs.json";
}

}  // namespace

WorkdirPrefs::WorkdirPrefs(std::optional<fs::path> file)
    : file_(file ? std::move(*file) : default_file()), folder_(file_.parent_path()) {
  auto bytes = files::read_if_exists(file_, keep_unreadable_file_);
  if (!bytes) {
    // Empty for now; an unreadable file is not replaced before its bytes are kept.
    if (keep_unreadable_file_) log::warning(kModule, "working folders unreadable; starting empty");
    return;
  }
  auto j = json::parse(*bytes);
  const Json* map = nullptr;
  if (j) {
    json::ObjectReader r(*j);
    map = r.object("workdirs");
    if (!r.ok()) map = nullptr;
  }
  if (map == nullptr) {
    keep_unreadable_file_ = true;
    log::warning(kModule, "working folders unreadable; starting empty");
    return;
  }
  for (auto it = map->begin(); it != map->end(); ++it) {
    if (it.value().is_string()) {
      workdirs_.emplace(it.key(), it.value().get<std::string>());
    } else {
      // Dropped: the file's bytes are kept aside before the first write.
      keep_unreadable_file_ = true;
    }
  }
  if (keep_unreadable_file_) log::warning(kModule, "working folders: skipped entries that are not texts");
}

std::optional<std::string> WorkdirPrefs::normalize(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::string trimmed = unicode::trim(*path);
  if (trimmed.empty()) return std::nullopt;
  auto resolved = resolve_folder_path(trimmed);
  if (!resolved) return std::nullopt;
  return resolved.value();
}

std::optional<std::string> WorkdirPrefs::get(const std::string& agent_id) const {
  std::lock_guard lock(mu_);
  auto it = workdirs_.find(agent_id);
  if (it == workdirs_.end()) return std::nullopt;
  return it->second;
}

Result<std::optional<std::string>> WorkdirPrefs::set(const std::string& agent_id,
                                                     const std::optional<std::string>& path) {
  std::optional<std::string> normalized = normalize(path);
  std::lock_guard lock(mu_);
  const std::map<std::string, std::string> before = workdirs_;
  if (normalized) {
    workdirs_.insert_or_assign(agent_id, *normalized);
  } else {
    workdirs_.erase(agent_id);
  }
  bool stays = false;
  if (Status saved = persist_locked(&stays); !saved) {
    if (!stays) {
      // A folder that would be gone after a restart is not taken at all.
      workdirs_ = before;
      return Result<std::optional<std::string>>::error("The working folder could not be saved: " + saved.message());
    }
    // The file could not be put back: a restart finds the new folder.
    log::error(kModule, "the working folder stays changed: " + saved.message());
  }
  auto it = workdirs_.find(agent_id);
  if (it == workdirs_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status WorkdirPrefs::persist_locked(bool* stays) {
  OrderedJson map = OrderedJson::object();
  for (const auto& [agent, folder] : workdirs_) map[agent] = folder;
  OrderedJson j = OrderedJson::object();
  j["workdirs"] = std::move(map);
  // Nothing is written while the path names no folder or another one than
  // the one held (it may be another process's); once it is back, again.
  if (!at_its_path(folder_)) return Status::error(folder_.path().string() + " was removed or replaced");
  // What the load dropped is kept beside the file before it is replaced.
  return files::replace_keeping_unreadable(
      file_, json::dump(j), keep_unreadable_file_,
      files::WriteOptions{
          .new_file_mode = 0600, .keep_existing_mode = false, .folder = folder_.descriptor(), .new_file_stays = stays});
}

}  // namespace quorvane
