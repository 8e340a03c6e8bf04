// One remembered working folder per agent: the folder a command for that
// agent runs in when its conversation names none. Kept in memory and in
// "workdirs.json" in the data folder (mode 0600), read once at start.
// Thread-safe: one lock guards the map and the file write; paths are
// normalised outside it.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/folder_identity.hpp"
#include "base/result.hpp"

namespace quorvane {

class WorkdirPrefs {
 public:
  /// Loads `file` ("workdirs.json" in the data folder when absent). A
  /// missing, unreadable or malformed file gives an empty map; members that
  /// are not texts are skipped. A file that lost anything so, or could not
  /// be read, is kept beside it ("workdirs.json.corrupt-<unix ms>") before
  /// it is first rewritten.
  explicit WorkdirPrefs(std::optional<std::filesystem::path> file = std::nullopt);
  WorkdirPrefs(const WorkdirPrefs&) = delete;
  WorkdirPrefs& operator=(const WorkdirPrefs&) = delete;

  /// The remembered folder (as stored, not checked again), or none.
  std::optional<std::string> get(const std::string& agent_id) const;
  /// Remembers the normalised folder of `path` for the agent, or clears the
  /// entry when `path` is absent, blank or no existing folder; rewrites the
  /// file either way. Returns the folder now remembered, or none. When the
  /// file cannot be written the map stays as it was and the error says the
  /// folder could not be saved.
  Result<std::optional<std::string>> set(const std::string& agent_id, const std::optional<std::string>& path);

  /// The canonical path of the existing folder that the trimmed `path`
  /// names ("~", "~/…" and relative paths expanded, "." and ".." folded,
  /// links resolved), or none.
  static std::optional<std::string> normalize(const std::optional<std::string>& path);

 private:
  /// Writes the map; an error when the file was not replaced (`stays`,
  /// when given: whether the new file is at the name all the same).
  Status persist_locked(bool* stays = nullptr);

  const std::filesystem::path file_;
  /// The file's folder, held from the load on: the file is written there,
  /// never in another folder made at its path, and not at all while the
  /// path names another folder or none (a folder moved back is written
  /// again).
  const FolderIdentity folder_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> workdirs_;  // guarded by mu_
  bool keep_unreadable_file_ = false;            // guarded by mu_
};

}  // namespace quorvane
