// The Claude Code provider in Claude Code's own settings file,
// `~/.claude/settings.json`: base URL, auth token and the model of each tier
// (sonnet, opus, haiku), all inside the top-level "env" object. Every other
// setting of the file, at the top level and inside "env", is kept with its
// value and place.
//
// Static operations only; saves and deletes run their read-modify-write
// cycle under one process-wide lock, `get` takes none. Every operation
// blocks on file I/O; callers stay off the main thread. Claude Code itself
// may write the file at any time; nothing guards against that.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane {

struct ClaudeTierEntry {
  std::string tier;   ///< "sonnet", "opus" or "haiku"
  std::string model;  ///< the model id used for the tier
  std::string name;   ///< display name; may be empty
  bool operator==(const ClaudeTierEntry&) const = default;
};

struct ClaudeProviderEntry {
  std::string name;      ///< not stored in the file: empty when read, ignored when saved
  std::string base_url;  ///< "ANTHROPIC_BASE_URL"
  std::string api_key;   ///< "ANTHROPIC_AUTH_TOKEN"
  std::vector<ClaudeTierEntry> tiers;  ///< sonnet, opus, haiku order when read
  std::vector<std::string> other_keys; ///< top-level keys other than "env", sorted; ignored when saved
  bool operator==(const ClaudeProviderEntry&) const = default;
};

struct ClaudeProvidersInfo {
  std::string config_file;  ///< absolute path of the settings file
  bool exists = false;      ///< a file exists at that path
  bool configured = false;  ///< the provider's base URL is not empty
  ClaudeProviderEntry provider;
  bool operator==(const ClaudeProvidersInfo&) const = default;
};

/// JSON forms with the keys "tier", "model", "name"; "name", "baseURL",
/// "apiKey", "tiers", "otherKeys"; "configFile", "exists", "configured",
/// "provider" (all required when decoding).
Json to_json(const ClaudeTierEntry& entry);
Json to_json(const ClaudeProviderEntry& entry);
Json to_json(const ClaudeProvidersInfo& info);
Result<ClaudeTierEntry> claude_tier_entry_from_json(const Json& json);
Result<ClaudeProviderEntry> claude_provider_entry_from_json(const Json& json);
Result<ClaudeProvidersInfo> claude_providers_info_from_json(const Json& json);

class ClaudeConfigStore {
 public:
  ClaudeConfigStore() = delete;

  /// Candidate locations: `~/.claude/settings.json`.
  static std::vector<std::filesystem::path> config_paths();
  /// The first candidate that exists, else the first candidate.
  static std::filesystem::path resolve_config_path();

  /// The provider in the file. Never fails: an unreadable or invalid file
  /// shows as not configured (with `exists` still true).
  static ClaudeProvidersInfo get(const std::filesystem::path& path);
  static ClaudeProvidersInfo get() { return get(resolve_config_path()); }

  /// Writes the entry's base URL, token and tiers into "env" (an empty value
  /// removes its key; tiers the entry does not name stay; a field equal to
  /// what `get` shows for the file was left untouched and keeps its stored
  /// text, or stays absent), removes the
  /// internal keys "api_format", "apiFormat", "openrouter_compat_mode" and
  /// "openrouterCompatMode", and returns the fresh state. Errors, before the
  /// file is read: "ANTHROPIC_BASE_URL must not be empty", "base url must
  /// start with http:// or https://"; then the read and write errors of
  /// `CLIConfigIO` (the file is then unchanged).
  static Result<ClaudeProvidersInfo> save(const ClaudeProviderEntry& entry, const std::filesystem::path& path);
  static Result<ClaudeProvidersInfo> save(const ClaudeProviderEntry& entry) { return save(entry, resolve_config_path()); }

  /// Removes the provider keys from "env" (and "env" itself when nothing else
  /// is left) and the internal keys. A missing file is left missing.
  static Result<ClaudeProvidersInfo> remove(const std::filesystem::path& path);
  static Result<ClaudeProvidersInfo> remove() { return remove(resolve_config_path()); }
};

}  // namespace quorvane
