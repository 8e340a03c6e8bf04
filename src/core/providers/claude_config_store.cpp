/*
 * Reads and edits the provider settings kept in the "env" object of Claude's settings.json, and
 * converts the result to and from JSON. `get` turns the file into an entry without taking the
 * lock. `save` and `remove` run their whole read, edit and write under one shared lock, then call
 * `get` so the caller receives what is now on disk. Settings that do not belong to the provider
 * stay in the file, apart from a few internal fields that both edits strip.
 */
#include "providers/claude_config_store.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include "base/json_lenient.hpp"
#include "base/paths.hpp"
#include "base/unicode.hpp"
#include "agents/cli_config_io.hpp"
#include "providers/cli_config_lock.hpp"
#include "base/json_record.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

struct TierKeys {
  const char* tier;
  const char* env;
};

// Tier names must be lowercase here, because `apply_entry` lowercases the caller's name before
// comparing. Each `env` name also yields a second key with "_NAME" added, for the display name.
constexpr std::array<TierKeys, 3> kTierEnvKeys = {{
    {"sonnet", "ANTHROPIC_DEFAULT_SONNET_MODEL"},
    {"opus", "ANTHROPIC_DEFAULT_OPUS_MODEL"},
    {"haiku", "ANTHROPIC_DEFAULT_HAIKU_MODEL"},
}};

constexpr std::array<const char*, 4> kInternalFields = {"api_format", "apiFormat", "openrouter_compat_mode",
                                                        "openrouterCompatMode"};

constexpr const char* kBaseUrlKey = "ANTHROPIC_BASE_URL";
constexpr const char* kTokenKey = "ANTHROPIC_AUTH_TOKEN";

// Created on first use and shared by `save` and `remove`, so that two edits cannot both read the
// old file and one overwrite the other's change.
CLIConfigLock& write_lock() {
  static CLIConfigLock lock;
  return lock;
}

std::string trimmed(const std::string& text) { return unicode::trim(text); }

// A missing or non-object "env" is read as an empty one. A tier without a model is skipped even
// when its "_NAME" key is set. The entry's own `name` is not taken from the file.
ClaudeProviderEntry value_to_entry(const OrderedJson& object) {
  ClaudeProviderEntry entry;
  auto env_it = object.find("env");
  const OrderedJson empty = OrderedJson::object();
  const OrderedJson& env = env_it != object.end() && env_it->is_object() ? *env_it : empty;
  for (const TierKeys& row : kTierEnvKeys) {
    std::string model = json::string_member_or(env, row.env, "");
    if (model.empty()) continue;
    entry.tiers.push_back({row.tier, model, json::string_member_or(env, std::string(row.env) + "_NAME", "")});
  }
  entry.base_url = json::string_member_or(env, kBaseUrlKey, "");
  entry.api_key = json::string_member_or(env, kTokenKey, "");
  for (auto it = object.begin(); it != object.end(); ++it) {
    // Only the names of the other top-level keys are listed, not their values; sorting makes the
    // list independent of the file's order.
    if (it.key() != "env") entry.other_keys.push_back(it.key());
  }
  std::sort(entry.other_keys.begin(), entry.other_keys.end());
  return entry;
}

void sanitize(OrderedJson& object) {
  for (const char* key : kInternalFields) object.erase(key);
  // Looked up after the erasures above, so no iterator is held while members of `object` are
  // removed.
  auto env = object.find("env");
  if (env != object.end() && env->is_object()) {
    for (const char* key : kInternalFields) env->erase(key);
  }
}

// An empty value deletes the key instead of storing "", which is how a caller clears a setting.
void set_or_remove(OrderedJson& env, const std::string& key, const std::string& value) {
  if (value.empty()) {
    env.erase(key);
  } else {
    CLIConfigIO::set_member(env, key, value);
  }
}

/// Writes the entry into the file's object. A field whose value is what
/// `shown` (the file as `get` lists it) holds was not touched by the form: its
/// key keeps its stored text, or stays absent, as it was.
void apply_entry(OrderedJson& object, const ClaudeProviderEntry& entry, const ClaudeProviderEntry& shown) {
  auto env_it = object.find("env");
  if (env_it == object.end() || !env_it->is_object()) {
    CLIConfigIO::set_member(object, "env", OrderedJson::object());
  }
  // Taken only after a missing or non-object "env" has been replaced, so the reference points at
  // the object that gets written.
  OrderedJson& env = object["env"];
  auto apply = [&env](const std::string& key, const std::string& value, const std::string& stored) {
    // The comparison uses the untrimmed text. A stored "m1 " that comes back as "m1 " keeps its
    // space, while an edit to " m2 " is stored as "m2".
    if (value != stored) set_or_remove(env, key, trimmed(value));
  };
  apply(kBaseUrlKey, entry.base_url, shown.base_url);
  apply(kTokenKey, entry.api_key, shown.api_key);
  // Tiers absent from `entry` keep their keys; to clear one, pass it with an empty model and name.
  // " Opus " matches "opus", and an unknown tier is skipped without an error.
  for (const ClaudeTierEntry& tier : entry.tiers) {
    std::string name = unicode::lowercase(trimmed(tier.tier));
    auto row = std::find_if(kTierEnvKeys.begin(), kTierEnvKeys.end(),
                            [&](const TierKeys& r) { return name == r.tier; });
    if (row == kTierEnvKeys.end()) continue;
    auto listed = std::find_if(shown.tiers.begin(), shown.tiers.end(),
                               [&](const ClaudeTierEntry& t) { return t.tier == row->tier; });
    // A tier the file does not list is compared with a blank entry, so any text given for it
    // counts as a change.
    const ClaudeTierEntry stored = listed != shown.tiers.end() ? *listed : ClaudeTierEntry{};
    apply(row->env, tier.model, stored.model);
    apply(std::string(row->env) + "_NAME", tier.name, stored.name);
  }
}

bool file_exists(const fs::path& path) {
  // The `error_code` overload does not throw on a file system error; a path that cannot be checked
  // counts as missing.
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

std::vector<fs::path> ClaudeConfigStore::config_paths() { return {paths::home() / ".claude" / "settings.json"}; }

fs::path ClaudeConfigStore::resolve_config_path() {
  std::vector<fs::path> candidates = config_paths();
  for (const fs::path& p : candidates) {
    if (file_exists(p)) return p;
  }
  // With no existing file the first candidate is returned, so callers may get a path that does not
  // exist yet. The list must not be empty.
  return candidates.front();
}

ClaudeProvidersInfo ClaudeConfigStore::get(const fs::path& path) {
  ClaudeProvidersInfo info;
  info.config_file = path.string();
  info.exists = file_exists(path);
  Result<OrderedJson> object = CLIConfigIO::read_json_object(path);
  // A read failure is not reported as an error: the caller gets an unconfigured result in which
  // `exists` may still be true.
  if (!object) return info;
  info.provider = value_to_entry(*object);
  // Only the base URL decides this; a token or tier models alone do not count as configured.
  info.configured = !info.provider.base_url.empty();
  return info;
}

Result<ClaudeProvidersInfo> ClaudeConfigStore::save(const ClaudeProviderEntry& entry, const fs::path& path) {
  std::string base_url = trimmed(entry.base_url);
  if (base_url.empty()) return Result<ClaudeProvidersInfo>::error("ANTHROPIC_BASE_URL must not be empty");
  if (base_url.rfind("http://", 0) != 0 && base_url.rfind("https://", 0) != 0) {
    return Result<ClaudeProvidersInfo>::error("base url must start with http:// or https://");
  }
  return write_lock().with_lock([&]() -> Result<ClaudeProvidersInfo> {
    Result<CLIConfigIO::JsoncFile> file = CLIConfigIO::read_json_file(path);
    if (!file) return Result<ClaudeProvidersInfo>::error(file.error());
    OrderedJson* object = &file->object;
    // Must be taken before the edits, because `apply_entry` compares the caller's values with what
    // the file held.
    const ClaudeProviderEntry shown = value_to_entry(*object);
    sanitize(*object);
    apply_entry(*object, entry, shown);
    if (Status s = CLIConfigIO::write_jsonc_object(*object, *file, path, "env"); !s) {
      return Result<ClaudeProvidersInfo>::error(s.message());
    }
    return get(path);
  });
}

Result<ClaudeProvidersInfo> ClaudeConfigStore::remove(const fs::path& path) {
  return write_lock().with_lock([&]() -> Result<ClaudeProvidersInfo> {
    // Nothing to remove is a success, and no file is created.
    if (!file_exists(path)) return get(path);
    Result<CLIConfigIO::JsoncFile> file = CLIConfigIO::read_json_file(path);
    if (!file) return Result<ClaudeProvidersInfo>::error(file.error());
    OrderedJson* object = &file->object;
    sanitize(*object);
    auto env = object->find("env");
    if (env != object->end() && env->is_object()) {
      env->erase(kBaseUrlKey);
      env->erase(kTokenKey);
      for (const TierKeys& row : kTierEnvKeys) {
        env->erase(row.env);
        env->erase(std::string(row.env) + "_NAME");
      }
      // Other variables keep "env" alive; it is dropped only when nothing is left in it.
      if (env->empty()) object->erase("env");
    }
    if (Status s = CLIConfigIO::write_jsonc_object(*object, *file, path, "env"); !s) {
      return Result<ClaudeProvidersInfo>::error(s.message());
    }
    return get(path);
  });
}

// JSON forms.

namespace {

using json::field;
using json::NestedError;

const auto kClaudeTierFields = std::make_tuple(field("tier", &ClaudeTierEntry::tier),
                                               field("model", &ClaudeTierEntry::model),
                                               field("name", &ClaudeTierEntry::name));

// One table serves both directions, so a renamed key changes reading and writing together. The
// lambda selects the tier overload of `to_json`.
const auto kClaudeProviderFields = std::make_tuple(
    field("name", &ClaudeProviderEntry::name), field("baseURL", &ClaudeProviderEntry::base_url),
    field("apiKey", &ClaudeProviderEntry::api_key),
    json::list(
        "tiers", &ClaudeProviderEntry::tiers, [](const ClaudeTierEntry& t) { return to_json(t); },
        claude_tier_entry_from_json, NestedError::plain),
    field("otherKeys", &ClaudeProviderEntry::other_keys));

const auto kClaudeInfoFields = std::make_tuple(
    field("configFile", &ClaudeProvidersInfo::config_file), field("exists", &ClaudeProvidersInfo::exists),
    field("configured", &ClaudeProvidersInfo::configured),
    json::record(
        "provider", &ClaudeProvidersInfo::provider, [](const ClaudeProviderEntry& p) { return to_json(p); },
        claude_provider_entry_from_json, NestedError::plain));

}  // namespace

Json to_json(const ClaudeTierEntry& entry) { return json::encode_record<Json>(entry, kClaudeTierFields); }
Json to_json(const ClaudeProviderEntry& entry) { return json::encode_record<Json>(entry, kClaudeProviderFields); }
Json to_json(const ClaudeProvidersInfo& info) { return json::encode_record<Json>(info, kClaudeInfoFields); }

Result<ClaudeTierEntry> claude_tier_entry_from_json(const Json& json) {
  return json::decode_record<ClaudeTierEntry>(json, kClaudeTierFields);
}

// Yields the entry that `save` takes; `save` ignores its `name` and `other_keys`, so changing
// those does not alter the file.
Result<ClaudeProviderEntry> claude_provider_entry_from_json(const Json& json) {
  return json::decode_record<ClaudeProviderEntry>(json, kClaudeProviderFields);
}

Result<ClaudeProvidersInfo> claude_providers_info_from_json(const Json& json) {
  return json::decode_record<ClaudeProvidersInfo>(json, kClaudeInfoFields);
}

}  // namespace quorvane
