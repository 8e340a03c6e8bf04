// Where OpenCode keeps its configuration and how its text is read, by the
// rules OpenCode itself follows: the folder "opencode" under the user's
// configuration home, holding any of "config.json", "opencode.json" and
// "opencode.jsonc"; comments and trailing commas allowed in each. OpenCode
// reads them in that order and lays each over the ones before it: objects
// merge key by key at any depth and the later file's values win. The
// provider store and the configuration discovery both go through here, so
// what one saves is what the other reads. Stateless; share freely.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "agents/cli_config_io.hpp"

namespace quorvane::opencode_config_file {

/// Candidate locations, in reading order: `config.json`, `opencode.json`
/// and `opencode.jsonc` in the configuration folder.
std::vector<std::filesystem::path> candidates();
/// The file whose values take effect, where a change is written: the last
/// of the candidates that exists, else `opencode.json`.
std::filesystem::path resolve();

/// The files behind one configuration, in reading order, and the one a
/// change is written to.
struct Files {
  /// Every file read, the earliest first; the last is `target`.
  std::vector<std::filesystem::path> layers;
  std::filesystem::path target;
};
/// The files behind the configuration that `path` names. When `path` is one
/// of the three names above, the layers are those of the three in its
/// folder that exist, and the target the last of them (`path` when none
/// exists); otherwise `path` alone.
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
