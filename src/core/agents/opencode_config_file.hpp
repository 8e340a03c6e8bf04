// Where OpenCode keeps its configuration and how its text is read, by the
// rules OpenCode itself follows: the folder "opencode" under the user's
// configuration home, holding "opencode.json", "opencode.jsonc" or both;
// comments and trailing commas allowed. With both, OpenCode reads
// "opencode.json" first and lays "opencode.jsonc" over it: objects merge key
// by key at any depth and the later file's values win. The provider store and
// the configuration discovery both go through here, so what one saves is what
// the other reads. Stateless; share freely.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "agents/cli_config_io.hpp"

namespace quorvane::opencode_config_file {

/// Candidate locations, in reading order: `opencode.json` and
/// `opencode.jsonc` in the configuration folder.
std::vector<std::filesystem::path> candidates();
/// The file whose values take effect, where a change is written:
/// `opencode.jsonc` when it exists, else `opencode.json`.
std::filesystem::path resolve();

/// The files behind one configuration: the one a change is written to, and
/// the one read before it whose values it overrides (empty when none).
struct Files {
  std::filesystem::path target;
  std::filesystem::path base;
};
/// The files behind the configuration that `path` names. For "<x>.json"
/// with "<x>.jsonc" beside it, the target is the ".jsonc" and the base
/// `path` (when it exists); for "<x>.jsonc" with "<x>.json" beside it, the target is `path`
/// and the base the ".json"; otherwise `path` alone.
Files files_of(const std::filesystem::path& path);

/// A configuration file's text (a byte-order mark, comments and trailing
/// commas allowed) as its top-level object; no value when it is not one.
std::optional<OrderedJson> parse(std::string_view text);

/// `over` laid over `under` as OpenCode lays a later file over an earlier
/// one: two objects merge member by member at any depth (the earlier file's
/// members first, then the new ones in `over`'s order); otherwise `over`
/// wins.
OrderedJson merged(const OrderedJson& under, const OrderedJson& over);

}  // namespace quorvane::opencode_config_file
