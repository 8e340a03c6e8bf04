// pi's model providers in its own files: the "providers" object of
// `~/.pi/agent/models.json` and the keys "defaultProvider" and "defaultModel"
// of the sibling `settings.json`, whose "enabledModels" (the models pi
// offers) follow the models they name. Every other key of both files keeps its
// value and place; both files are replaced atomically, and a save or a delete
// that changes both changes both or neither (when the second write fails,
// the first file gets its old bytes back).
//
// models.json is read as pi reads it, comments and trailing commas allowed.
// Both files are edited in place, with comments or without: every byte
// outside the saved or removed provider's member, or the default keys,
// stays (values as written, order, layout). A save edits the member field
// by field (a model by its "id"), so untouched fields and models keep their
// text and comments, and writes the "api" and the model names that the file
// leaves out; a delete takes the comments inside the member with it. Only a
// comment inside a value that the save replaces whole (one whose kind
// changes, such as "models" that is not a list) refuses the change ("<path>
// has comments inside the provider '<id>', …"). A missing or blank file is
// written whole.
//
// Static operations only; save, delete and activate hold one process-wide
// lock from their first read until the fresh listing is built, listing takes
// none. Every operation blocks on file I/O; callers stay off the main
// thread. pi may write the files at any time; nothing guards against that.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane {

struct PiModelEntry {
  std::string id;
  std::string name;
  /// When saving: the id the model had when the form showed it, so a row
  /// whose id was edited is that model renamed (its place and its other keys
  /// stay). None for a row the user added; the listing sets none.
  std::optional<std::string> original_id = std::nullopt;
  bool operator==(const PiModelEntry&) const = default;
};

struct PiProviderEntry {
  std::string id;        ///< key under "providers"
  std::string name;      ///< empty when the file has none
  std::string base_url;  ///< the file's "baseUrl"
  std::string api_key;   ///< empty when the file has none
  std::string api;       ///< wire API
  std::vector<PiModelEntry> models;
  bool is_default = false;  ///< set by listing; ignored when saving
  bool operator==(const PiProviderEntry&) const = default;
};

struct PiApiOption {
  std::string value;
  std::string label;
  bool operator==(const PiApiOption&) const = default;
};

struct PiProvidersInfo {
  std::string config_file;    ///< models.json
  bool exists = false;        ///< models.json exists
  std::string settings_file;  ///< settings.json
  std::string default_provider;
  std::string default_model;
  std::vector<PiProviderEntry> providers;  ///< sorted by id
  std::vector<PiApiOption> apis;           ///< always the API table
  /// The providers the pi installed ships (`shipped_providers()`): those
  /// may go without an "apiKey".
  std::vector<std::string> shipped_providers;
  bool operator==(const PiProvidersInfo&) const = default;
};

/// JSON forms: "id", "name", optional "originalId"; "id", "name", "baseURL", "apiKey", "api",
/// "models", "isDefault"; "value", "label"; "configFile", "exists",
/// "settingsFile", "defaultProvider", "defaultModel", "providers", "apis",
/// "shippedProviders" (all required when decoding).
Json to_json(const PiModelEntry& entry);
Json to_json(const PiProviderEntry& entry);
Json to_json(const PiApiOption& option);
Json to_json(const PiProvidersInfo& info);
Result<PiProviderEntry> pi_provider_entry_from_json(const Json& json);
Result<PiProvidersInfo> pi_providers_info_from_json(const Json& json);

class PiProviderConfigStore {
 public:
  PiProviderConfigStore() = delete;

  /// Used wherever an API value is blank or missing.
  static constexpr std::string_view kDefaultAPI = "anthropic-messages";
  /// "anthropic-messages", "openai-completions", "openai-responses" with labels.
  static const std::vector<PiApiOption>& apis();

  /// Candidate models files: `~/.pi/agent/models.json`.
  static std::vector<std::filesystem::path> models_paths();
  static std::filesystem::path resolve_models_path();
  /// "settings.json" beside `models_path`.
  static std::filesystem::path resolve_settings_path(const std::filesystem::path& models_path);

  /// Never fails: an unreadable models.json lists no providers, an unreadable
  /// settings.json no defaults. Looks up the pi installed for the providers
  /// it ships (`shipped_providers()`).
  static PiProvidersInfo list(const std::filesystem::path& models_path, const std::filesystem::path& settings_path);
  static PiProvidersInfo list();

  /// Adds or updates the provider under the trimmed id. Over an existing
  /// provider every key the entry does not carry stays (at provider and at
  /// model level) and its models keep their file order; a row names its
  /// model by its original id (by its id when it has none), so a renamed
  /// model keeps its place and keys; new models follow them and models the
  /// entry leaves out go; the file edits a renamed model in place. When it
  /// is the default provider, "defaultModel" follows its model: a renamed
  /// default model stays the default under its new id (also when another
  /// row took its old id, as in a swap); when no row names it any more, the
  /// entry's first model (the first the form lists) becomes it. Each entry
  /// of settings.json's "enabledModels" that names one of the provider's
  /// models ("<id>/<model>", letter case aside, optionally followed by
  /// ":<thinking level>"; the longest model id the entry begins with) follows
  /// a renamed model to its new id, its thinking level with it, and goes
  /// when the entry takes its model out (no row keeps or renames it, and no
  /// row has its id now); patterns, bare ids and entries naming other models
  /// stay as written. settings.json is written in the same change as
  /// models.json, and only when one of these changes. Errors,
  /// before anything is read: "invalid provider key '<id>': use lowercase letters, digits
  /// and single dashes (e.g. my-deepseek)", "baseUrl must not be empty",
  /// "baseUrl must start with http:// or https://", "invalid api '<api>':
  /// expected one of anthropic-messages, openai-completions,
  /// openai-responses", "at least one model is required", "apiKey must not
  /// be empty: …" (see `needs_api_key`, with `shipped_providers()`); then "<models
  /// path> 'providers' must be an object (found <type>)" and the read and
  /// write errors of `CLIConfigIO`. Two rows of one id are refused after the
  /// read, "two models have the id '<id>': give one of them another id",
  /// when one of them keeps a model of the file under another id (a row
  /// renamed onto it) or keeps none (a row added); rows that each keep a
  /// model of that id (a file holding an id twice, saved with those rows as
  /// listed) save.
  static Result<PiProvidersInfo> save(const PiProviderEntry& entry, const std::filesystem::path& models_path,
                                      const std::filesystem::path& settings_path);
  static Result<PiProvidersInfo> save(const PiProviderEntry& entry);

  /// Removes the provider (and the defaults when it was the default one),
  /// with the entries of "enabledModels" that name one of its models (as
  /// `save` reads them), in one change of both files.
  /// Errors: "provider id must not be empty" and the read and write errors.
  static Result<PiProvidersInfo> remove(std::string_view id, const std::filesystem::path& models_path,
                                        const std::filesystem::path& settings_path);
  static Result<PiProvidersInfo> remove(std::string_view id);

  /// Makes the provider the default with `model` (trimmed) or, when none is
  /// given, its first model in file order. Errors: "provider id must not be
  /// empty", "provider '<id>' not found in models.json", "provider '<id>' has
  /// no models to select" and the read and write errors (an existing
  /// settings.json that is not a JSON object is never replaced).
  static Result<PiProvidersInfo> activate(std::string_view id, const std::optional<std::string>& model,
                                          const std::filesystem::path& models_path,
                                          const std::filesystem::path& settings_path);
  static Result<PiProvidersInfo> activate(std::string_view id, const std::optional<std::string>& model);

  /// Whether pi needs an "apiKey" for the provider `id` (trimmed) to load
  /// models.json: pi refuses the whole file, every provider in it, when a
  /// provider that lists models has none, unless it is one of the providers
  /// pi ships, `shipped` (those take their key from pi's own login or
  /// environment).
  static bool needs_api_key(std::string_view id, const std::vector<std::string>& shipped);

  /// The providers the pi installed ships: read from the files of the `pi`
  /// that `SystemCommand::locate` finds (see pi_installed.hpp); when there
  /// is none, or its files cannot be read, `always_shipped_providers()`.
  /// Blocks for the lookup (within its time limit) and the reading.
  static std::vector<std::string> shipped_providers();
  /// The providers that every pi from 0.73 on ships.
  static const std::vector<std::string>& always_shipped_providers();

  static bool is_valid_provider_key(std::string_view key);
  static std::string slugify_provider_key(std::string_view display_name);
};

}  // namespace quorvane
