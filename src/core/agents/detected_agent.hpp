// `DetectedAgent`: whether one catalogued agent tool is installed, where, and
// in which version. A plain value; JSON keys equal the field names, with
// "version" and "path" left out when absent. Share freely.
#pragma once

#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane {

struct DetectedAgent {
  std::string id;
  std::string name;
  std::string command;
  /// True exactly when `path` is present.
  bool installed = false;
  /// First line of the version output, at most 64 characters.
  std::optional<std::string> version;
  /// Absolute path of the executable.
  std::optional<std::string> path;

  bool operator==(const DetectedAgent&) const = default;
};

/// Keys "id", "name", "command", "installed", ["version"], ["path"].
OrderedJson encode(const DetectedAgent& agent);
/// "id", "name", "command", "installed" are required; the others may be
/// missing or null.
Result<DetectedAgent> decode_detected_agent(const Json& json);

}  // namespace quorvane
