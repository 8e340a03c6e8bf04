// The two lists of Node.js versions: the releases that can be installed (the
// newest release of each of the eight highest major lines in the Node.js
// release index, or a fixed fallback of "lts" and "latest"), and the versions
// already installed on this machine (NVM's version folders, plus the active
// Homebrew or system Node.js). Nothing here reports an error; every failure
// falls back to the fallback list, an empty list or "unknown".
// Stateless; every function may be called from any thread and blocks it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane::EnvironmentSetup {

/// One installable release line.
struct NodeVersionOption {
  std::string version;                 ///< "22.12.0" (no "v"), or "lts" / "latest"
  std::optional<int> major;
  bool lts = false;
  std::optional<std::string> ltsName;  ///< the LTS code name from the index
  bool recommended = false;            ///< exactly one option of a list has it

  OrderedJson encode() const;
  static Result<NodeVersionOption> decode(const Json& j);
  bool operator==(const NodeVersionOption&) const = default;
};

/// One installed Node.js.
struct NodeInstallOption {
  std::string version;  ///< "22.12.0" (no "v"), or "unknown"
  std::optional<int> major;
  std::string path;     ///< the folder that holds the node program
  std::string source;   ///< "nvm", "homebrew" or "system"
  bool isDefault = false;
  bool isActive = false;
  bool compatible = false;

  OrderedJson encode() const;
  static Result<NodeInstallOption> decode(const Json& j);
  bool operator==(const NodeInstallOption&) const = default;
};

/// "lts" (recommended), then "latest".
std::vector<NodeVersionOption> fallback_node_versions();

/// The installable options from the index's bytes: newest release per major,
/// highest eight majors first, the highest LTS line recommended (else the
/// first). The fallback list when there are no bytes, they are not a JSON
/// array of objects, or no entry is usable.
std::vector<NodeVersionOption> node_versions_from_index(const std::optional<std::string>& bytes);

/// The release index's bytes (whatever body arrived, whatever the HTTP
/// status); nothing on a transport error or after the download limit.
std::optional<std::string> fetch_node_dist_index();

/// `node_versions_from_index(fetch_node_dist_index())`.
std::vector<NodeVersionOption> fetch_node_versions();

/// The installed versions: NVM's version folders under "~/.nvm" (newest
/// first, NVM's default alias marked), plus the Homebrew or system Node.js
/// when it is the active one (`active_node_path` names the program the login
/// shell runs; its version is asked with a 5 s limit). The active option
/// comes first, then the others by version, highest first.
std::vector<NodeInstallOption> installed_node_versions(const std::optional<std::string>& active_node_path);

/// -1, 0 or 1: the two texts compared as dot-separated numbers ("v" removed
/// from both ends, a piece that is not a number counts as 0, a missing piece
/// as 0).
int compare_versions(std::string_view a, std::string_view b);

}  // namespace quorvane::EnvironmentSetup
