// Where OpenCode keeps its configuration and how its text is read, by the
// rules OpenCode itself follows: the folder "opencode" under the user's
// configuration home, the file "opencode.json", or "opencode.jsonc" when only
// that exists; comments and trailing commas allowed. The provider store and the
// configuration discovery both go through here, so what one saves is what the
// other reads. Stateless; share freely.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "agents/cli_config_io.hpp"

namespace quorvane::opencode_config_file {

/// Candidate locations, in order of preference: `opencode.json` and
/// `opencode.jsonc` in the configuration folder.
std::vector<std::filesystem::path> candidates();
/// The first candidate that exists, else the first candidate.
std::filesystem::path resolve();
/// A configuration file's text (a byte-order mark, comments and trailing
/// commas allowed) as its top-level object; no value when it is not one.
std::optional<OrderedJson> parse(std::string_view text);

}  // namespace quorvane::opencode_config_file
