// Codex's custom model providers in its own configuration file,
// `~/.codex/config.toml`: the tables [model_providers.<id>] with their "name",
// "base_url", "wire_api" and "experimental_bearer_token", and the top-level
// "model_provider" (the active provider), "model" and
// "experimental_bearer_token" (a key shared by every table without one).
// The file is edited line by line (`MiniTOML`): every line the store does not
// manage stays exactly as it was, and a valid file stays valid TOML.
//
// Static operations only; save, remove and activate run their
// read-modify-write cycle under one process-wide lock, listing takes none.
// Every operation blocks on file I/O; callers stay off the main thread.
// Codex may write the file at any time; nothing guards against that.
//
// The file is replaced atomically; a file the store creates is 0600, an
// existing one keeps its mode, and a symbolic link stays a link whose target
// is replaced.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "providers/provider_keys.hpp"

namespace quorvane {

struct CodexProviderEntry {
  std::string id;        ///< provider key: the table name after "model_providers."
  std::string name;      ///< "name"; the id when absent
  std::string base_url;  ///< "base_url"; empty when absent
  std::string wire_api;  ///< "wire_api" as written; "responses" when absent
  std::string api_key;   ///< the table's "experimental_bearer_token", else the top-level one, else empty
  std::string model;     ///< the top-level "model" for the active entry; empty otherwise
  bool active = false;   ///< id equals the top-level "model_provider"
  bool operator==(const CodexProviderEntry&) const = default;
};

struct WireApiOption {
  std::string value;  ///< written to "wire_api"
  std::string label;  ///< shown by the form
  bool operator==(const WireApiOption&) const = default;
};

struct CodexProvidersInfo {
  std::string config_file;
  bool exists = false;                       ///< a file was at `config_file` when it was read
  std::string active_id;                     ///< top-level "model_provider"; empty when absent
  std::vector<CodexProviderEntry> providers;  ///< one per provider table, ascending by id
  std::vector<WireApiOption> wire_apis;       ///< always `CodexProviderConfigStore::wire_apis()`
  bool operator==(const CodexProvidersInfo&) const = default;
};

/// JSON forms: "id", "name", "baseURL", "wireApi", "apiKey", "model",
/// "active"; "value", "label"; "configFile", "exists", "activeId",
/// "providers", "wireApis" (all required when decoding).
Json to_json(const CodexProviderEntry& entry);
Json to_json(const WireApiOption& option);
Json to_json(const CodexProvidersInfo& info);
Result<CodexProviderEntry> codex_provider_entry_from_json(const Json& json);
Result<CodexProvidersInfo> codex_providers_info_from_json(const Json& json);

class CodexProviderConfigStore {
 public:
  CodexProviderConfigStore() = delete;

  /// The wire API of an entry that names none and of a table without
  /// "wire_api". Current Codex releases refuse "chat".
  static constexpr std::string_view kDefaultWireApi = "responses";
  /// "chat" (Chat Completions) and "responses" (Responses), in that order.
  static const std::vector<WireApiOption>& wire_apis();
  /// Ids of the providers built into Codex, which a save may not override.
  static constexpr const std::array<std::string_view, 3>& reserved_provider_ids() { return kReservedProviderIds; }

  /// Candidate locations: `~/.codex/config.toml`.
  static std::vector<std::filesystem::path> config_paths();
  /// The first candidate that exists, else the first candidate.
  static std::filesystem::path resolve_config_path();

  /// Every provider the file defines, ascending by id: by a
  /// [model_providers.<id>] table, by sub-tables only
  /// ([model_providers.<id>.http_headers] belongs to provider <id>), inline
  /// or by dotted keys; tables under an array of tables ([[model_providers]]
  /// or [[model_providers.<id>]]) belong to its elements and are no
  /// providers. Never fails: a missing, unreadable, non-UTF-8 or blank file
  /// lists no providers.
  static CodexProvidersInfo list(const std::filesystem::path& path);
  static CodexProvidersInfo list() { return list(resolve_config_path()); }

  /// Creates or updates the table of the entry's trimmed id (keeping its
  /// other keys) and makes it the active provider; sets the top-level
  /// "model" when the entry has one. The entry's `active` is ignored.
  /// The table always ends up with "name", "base_url" and "wire_api" (and
  /// the key, when the entry has one), which Codex needs: a line that
  /// already holds the value as a string stays as written, a missing one is
  /// added. "model_provider" and "model" are rewritten only when they
  /// change. The file keeps its final line break. A missing or empty file
  /// is written as a person would lay it out: "model_provider" (and
  /// "model"), an empty line, the table, a final line break.
  /// Errors, before the file is read, with the file untouched:
  ///   "invalid provider key '<id>': use lowercase letters, digits and single dashes (e.g. my-deepseek)"
  ///   "cannot override Codex built-in provider `<id>` (Codex 0.148+ rejects the whole config); pick a custom id"
  ///   "provider name must not be empty (Codex rejects unnamed provider tables)"
  ///   "base_url must not be empty"
  ///   "base_url must start with http:// or https://"
  ///   "invalid wire_api '<value>': expected one of chat, responses"
  /// then "read <path> failed" for a file that exists but cannot be read or
  /// is not UTF-8 (nothing is written), a refusal (below), or the write
  /// error.
  ///
  /// A top-level `model_providers` that holds no provider (a string,
  /// number, boolean, date or array, or an empty inline table) is removed,
  /// all of its lines, and the save goes on.
  ///
  /// Refusals, with the file untouched, where a line edit cannot keep the
  /// file valid and complete: "cannot edit <path>: its model_providers is an
  /// inline table; …" when the top level holds `model_providers = {…}` (not
  /// empty), and "cannot edit <path>: provider '<id>' is defined there inline
  /// or by dotted keys; …" when the id is already defined as
  /// `<id> = {…}` or `<id>.key = …` under [model_providers] or as
  /// `model_providers.<id>… = …` at the top level; "cannot edit <path>:
  /// <name> is already defined there in another form …" when a name the
  /// save would write is a table, an array of tables or holds dotted keys
  /// ([model_provider], `model_provider.x = 1`, [model] when a model is set,
  /// [[model_providers.<id>]], a table or dotted keys under the provider's
  /// "name", …).
  static Result<CodexProvidersInfo> save(const CodexProviderEntry& entry, const std::filesystem::path& path);
  static Result<CodexProvidersInfo> save(const CodexProviderEntry& entry) { return save(entry, resolve_config_path()); }

  /// Removes the table of the trimmed id with its sub-tables
  /// ([model_providers.<id>.*]); when it was the active provider also the
  /// top-level "model_provider" and "model". The top-level
  /// "experimental_bearer_token" goes too once no remaining provider relies
  /// on it. Once no provider is left, a bare [model_providers] table goes
  /// too, with the lines it owns (one whose keys still define a provider
  /// stays). Comments that introduce what follows the removed tables stay.
  /// A top-level `model_providers` that holds no provider stays as written.
  /// Writes nothing when the id has no table and is not active, or names a
  /// sub-table. Errors: "provider id must not be empty", the inline
  /// refusals of `save` (whether or not the id is defined),
  /// "cannot edit <path>: model_providers.<id> is already defined there in
  /// another form …" when [[model_providers]] or [[model_providers.<id>]]
  /// makes the provider's table part of an array of tables (what such a
  /// table holds is no provider, and is not listed), the write error.
  static Result<CodexProvidersInfo> remove(std::string_view id, const std::filesystem::path& path);
  static Result<CodexProvidersInfo> remove(std::string_view id) { return remove(id, resolve_config_path()); }

  /// Makes the trimmed id, any provider the listing shows, the active
  /// provider ("model" is not changed; nothing is written when it already
  /// is). Errors: "provider id must not be empty", "provider '<id>' not
  /// found in config.toml" (nothing written), the refusal of `save` when
  /// "model_provider" is a table, the write error.
  static Result<CodexProvidersInfo> activate(std::string_view id, const std::filesystem::path& path);
  static Result<CodexProvidersInfo> activate(std::string_view id) { return activate(id, resolve_config_path()); }

  static bool is_valid_provider_key(std::string_view key);
  static std::string slugify_provider_key(std::string_view display_name);
  static bool is_reserved_provider_key(std::string_view key);
};

}  // namespace quorvane
