// OpenCode's custom model providers in its own configuration, in
// `$XDG_CONFIG_HOME/opencode/`, else `~/.config/opencode/`: one member of the
// "provider" object per provider key. The files are read as OpenCode reads
// them, comments and trailing commas included: any of `config.json`,
// `opencode.json` and `opencode.jsonc`, each laid over the ones before it
// in that order (objects merge key by key, the later file's values win).
// Listing shows the providers as OpenCode sees them; saving (add or replace
// one member) writes the provider's whole member where it takes effect (the
// last of the files that exists) and takes it out of the files before it;
// removing takes it out of all of them, with OpenCode's choices of model
// where they name one of its models (as saving does where they name a model
// the save takes out). OpenCode reads a choice of model in the top-level
// "model" and "small_model" and in the "model" of each agent, mode and
// command ("agent".<name>, "mode".<name>, "command".<name>, and the plural
// "agents".<name> and "commands".<name>), written "<provider>/<model>"; the
// top-level "model" and the plural members also take
// "<provider>/<model>#<variant>" and an object {"providerID": "<provider>",
// "model": "<model>"}. Every other key of the files and every other provider
// keeps its value and place; a value the member takes over from a file it
// leaves keeps its text from there.
//
// The files are edited in place, with comments or without: every byte
// outside the saved or removed provider's member stays, so the comments,
// order, layout and values as written elsewhere survive; a new provider
// follows the others. A save edits the member field by field, at any depth:
// a field the form changed is rewritten, removed with its comma or added
// after the member's other fields in their indentation, and every other
// field keeps its text and its comments; a delete takes the comments inside
// the member with it. Only a comment inside a value that the save replaces
// whole (one whose kind changes, such as "options" that is not an object),
// or inside a member that the save moves out of an earlier file, refuses the
// change, with a message naming the file. A field the form leaves as the
// list shows it keeps its stored text; the name and each model's name are
// written where the member leaves them out, the package only for a new
// member or when the form changed it. A missing or blank file is written
// whole. A change to several files writes all or, when one write fails,
// puts the ones written before it back (an error that says so when that
// fails too).
//
// Static operations only; saves and deletes run their read-modify-write
// cycle under one process-wide lock, listing takes none. Every operation
// blocks on file I/O; callers stay off the main thread. OpenCode may write
// the files at any time; nothing guards against that.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane {

struct OpenCodeModelEntry {
  std::string id;    ///< key under the provider's "models"
  std::string name;  ///< display name
  /// When saving: the id the model had when the form showed it, so a row
  /// whose id was edited is that model renamed (its place and its other keys
  /// stay). None for a row the user added; the listing sets none.
  std::optional<std::string> original_id = std::nullopt;
  bool operator==(const OpenCodeModelEntry&) const = default;
};

struct OpenCodeProviderEntry {
  std::string id;        ///< provider key under "provider"
  std::string name;      ///< "name"
  std::string npm;       ///< "npm"; empty when the member names none
  std::string base_url;  ///< "options"."baseURL"
  std::string api_key;   ///< "options"."apiKey"
  std::vector<OpenCodeModelEntry> models;  ///< sorted by id when read
  bool operator==(const OpenCodeProviderEntry&) const = default;
};

struct NpmPackageOption {
  std::string value;  ///< written as "npm"
  std::string label;  ///< shown by the package picker
  bool operator==(const NpmPackageOption&) const = default;
};

struct OpenCodeProvidersInfo {
  std::string config_file;
  bool exists = false;
  std::vector<OpenCodeProviderEntry> providers;  ///< sorted by id
  std::vector<NpmPackageOption> npm_packages;    ///< always the package table
  bool operator==(const OpenCodeProvidersInfo&) const = default;
};

/// JSON forms: "id", "name", optional "originalId"; "id", "name", "npm", "baseURL", "apiKey",
/// "models"; "value", "label"; "configFile", "exists", "providers",
/// "npmPackages" (all required when decoding).
Json to_json(const OpenCodeModelEntry& entry);
Json to_json(const OpenCodeProviderEntry& entry);
Json to_json(const NpmPackageOption& option);
Json to_json(const OpenCodeProvidersInfo& info);
Result<OpenCodeProviderEntry> opencode_provider_entry_from_json(const Json& json);
Result<OpenCodeProvidersInfo> opencode_providers_info_from_json(const Json& json);

class OpenCodeProviderConfigStore {
 public:
  OpenCodeProviderConfigStore() = delete;

  /// "$schema" of a file the store starts from nothing.
  static constexpr std::string_view kSchemaURL = "https://opencode.ai/config.json";
  /// The package written for a new provider whose entry names none.
  static constexpr std::string_view kDefaultNpm = "@ai-sdk/openai-compatible";
  /// The five package choices, in picker order.
  static const std::vector<NpmPackageOption>& npm_packages();

  /// Candidate locations, in reading order: `config.json`, `opencode.json`
  /// and `opencode.jsonc` in the configuration folder (see above).
  static std::vector<std::filesystem::path> config_paths();
  /// The file a save writes to: the last of the candidates that exists,
  /// else `opencode.json`.
  static std::filesystem::path resolve_config_path();

  /// A configuration file's text (a byte-order mark, comments and trailing
  /// commas allowed) as its top-level object; no value when it is not one.
  static std::optional<OrderedJson> parse_config(std::string_view text);

  /// Every member of "provider" as OpenCode sees it, sorted by id: the
  /// members of every file of the configuration `path` names (see
  /// `opencode_config_file::files_of`), merged. `configFile` is the file a
  /// save writes to.
  /// Never fails: an unreadable or invalid file adds no providers (with
  /// `exists` still true).
  static OpenCodeProvidersInfo list(const std::filesystem::path& path);
  static OpenCodeProvidersInfo list() { return list(resolve_config_path()); }

  /// Adds or replaces the member under the entry's trimmed key, in the file
  /// whose values take effect; the member leaves the files that one
  /// overrides. Over an existing member (as listed), every key the entry
  /// does not carry stays (at provider, options and model level) and its
  /// models keep their order; a row names its model by its original id (by
  /// its id when it has none), so a renamed model keeps its place and keys;
  /// new models follow them and models the entry leaves out are removed.
  /// The file edits a renamed model in place (its comments and value texts
  /// stay), and OpenCode's choices of model that name it (see above; in
  /// each form the place takes), in any of the files, follow it to its new
  /// id: a variant stays with it, and of an object only its "model"
  /// changes. A choice that names a model the entry takes out (one of the
  /// member's that no row keeps or renames, and whose id no row has now) is
  /// removed from whichever file holds it, in the same write, so that
  /// OpenCode still starts: the whole choice (with its variant, or the
  /// whole object), and of an agent, mode or command only its "model". A
  /// save that takes no model out leaves every choice.
  /// Errors, before the file is read: "invalid provider key '<key>': use
  /// lowercase letters, digits and single dashes (e.g. my-deepseek)",
  /// "provider name must not be empty", "baseURL must not be empty",
  /// "baseURL must start with http:// or https://", "at least one model is
  /// required", "two models have the id '<id>': give one of them another
  /// id" (two rows of one id: a key names one model, so one of them was
  /// added or renamed onto it); then "read <path>
  /// failed", "<path> is not valid JSON",
  /// "<path> root must be a JSON object (found <type>)", "<path> has
  /// comments inside the provider '<key>', which this change would remove; …"
  /// ("<path> has comments inside its "provider" value, …" when "provider"
  /// is no object), "model id '<id>' holds '#', which OpenCode reads as the
  /// start of a variant, so it could not run that model: choose an id
  /// without '#'" (a model renamed to, or added under, an id holding '#':
  /// OpenCode's newer places of a choice cannot name it; a model the file
  /// already holds under such an id keeps it) or a write error, with the
  /// files unchanged; <path> is the
  /// file the error is about. "is not valid JSON" is
  /// followed by the line and column (or the nesting limit).
  static Result<OpenCodeProvidersInfo> save(const OpenCodeProviderEntry& entry, const std::filesystem::path& path);
  static Result<OpenCodeProvidersInfo> save(const OpenCodeProviderEntry& entry) {
    return save(entry, resolve_config_path());
  }

  /// Removes the member under the trimmed key from every file that holds it
  /// (an empty "provider" object stays), and OpenCode's choices of model
  /// (as `save` names them) where they name one of its models (a model of
  /// the member in any of the files, in any form), from whichever file
  /// holds them, so that OpenCode still starts; all files are written
  /// together.
  /// Another provider's choices stay. A missing file or key writes nothing.
  /// Errors: "provider id must not be empty" and the read and write errors
  /// of `save`.
  static Result<OpenCodeProvidersInfo> remove(std::string_view id, const std::filesystem::path& path);
  static Result<OpenCodeProvidersInfo> remove(std::string_view id) { return remove(id, resolve_config_path()); }

  static bool is_valid_provider_key(std::string_view key);
  static std::string slugify_provider_key(std::string_view display_name);
};

}  // namespace quorvane
