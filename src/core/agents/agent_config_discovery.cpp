/*
 * Reads the configuration that each supported coding agent keeps on disk and turns it into one
 * common shape: providers, their models and the id of the active model. The entry point picks a
 * reader by agent id, and each reader parses its agent's own format, then returns either a filled
 * result or one that carries only the agent id and an error. Separately, a version token is built
 * from the modification times and sizes of the files listed for an agent, without parsing them.
 * Nothing is cached here, so every call goes back to the disk.
 */
#include "agents/agent_config_discovery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>

#include "agents/tool_contracts.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/json_lenient.hpp"
#include "base/paths.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "agents/cli_config_io.hpp"
#include "agents/opencode_config_file.hpp"

namespace quorvane {

namespace {

using protocol::Model;
using protocol::Provider;
using Providers = AgentConfigDiscovery::AgentProviders;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Ties one model tier to the two environment keys that hold its model id and display name, and to
// the alias by which the settings' "model" entry selects it.
struct ClaudeTier {
  std::string_view model_key;
  std::string_view name_key;
  std::string_view alias;
};
// The order matters: when two tiers share a model id the earlier one supplies the name, and the
// first tier that is set becomes the fallback active model.
constexpr std::array<ClaudeTier, 4> kClaudeTiers{{
    {"ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME", "sonnet"},
    {"ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME", "opus"},
    {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME", "haiku"},
    {"ANTHROPIC_DEFAULT_FABLE_MODEL", "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME", "fable"},
}};
constexpr std::string_view kClaudeProviderId = "claude-proxy";

// Sets only the agent id and the error; the provider list and active model keep their defaults, so
// no half-read data goes out with an error.
Providers failure(std::string_view agent_id, std::string_view error) {
  Providers p;
  p.agent_id = std::string(agent_id);
  p.error = std::string(error);
  return p;
}

// Joined as text, so the result stays below the home folder even for a part that starts with a
// slash; the path operator "/" would drop the home folder there.
std::filesystem::path home_file(std::string_view relative) {
  return std::filesystem::path(paths::home().string() + "/" + std::string(relative));
}

using json::object_member;

// Ascending by id, comparing code points (byte order of UTF-8), stable.
void sort_models(std::vector<Model>& models) {
  // Ids compare as plain text, so "m10" comes before "m9" and "Z" before "a".
  std::stable_sort(models.begin(), models.end(), [](const Model& a, const Model& b) { return a.id < b.id; });
}
void sort_providers(std::vector<Provider>& providers) {
  std::stable_sort(providers.begin(), providers.end(),
                   [](const Provider& a, const Provider& b) { return a.id < b.id; });
}

Model make_model(std::string id, std::string name, const std::string& provider_id, bool active) {
  return Model{std::move(id), std::move(name), provider_id, true, active};
}

// Returns a view into the caller's bytes, which must outlive it. Text shorter than the mark is
// fine, because substr clamps its length.
std::string_view without_bom(std::string_view text) {
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  return text;
}

/// pi's files: UTF-8 text, a leading byte-order mark removed, a JSON object;
/// models.json may hold comments and trailing commas, as pi allows there.
std::optional<OrderedJson> read_pi_json(std::string_view relative) {
  auto bytes = files::read_if_exists(home_file(relative));
  if (!bytes || !utf8::is_valid(*bytes)) return std::nullopt;
  // The path itself selects the parser: only the models file gets the tolerant one, and any other
  // path is held to strict JSON.
  auto parsed = relative == tool_contracts::kPiModelsFile ? CLIConfigIO::parse_jsonc(*bytes)
                                                          : CLIConfigIO::parse_strict(without_bom(*bytes));
  // The callers look up members by name, so an array or a bare value at the root counts as
  // unreadable.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

/// Codex's line scanner: blanks are tabs and space separators, not line
/// breaks (a carriage return stays part of the line).
std::string trim_blanks(std::string_view s) { return unicode::trim(s, unicode::TrimSet::whitespace); }

// Strips quotes and spaces in any mixture from both ends, so `" m1 "` becomes `m1` and `""`
// becomes empty. Quotes inside the value stay.
std::string trim_quotes_and_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == ' ')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == ' ')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// The order of the returned paths is part of the contract with config_version, which writes one
// token part for each path in turn. An unknown agent id gives an empty list.
std::vector<std::string> AgentConfigDiscovery::config_paths(std::string_view agent_id) {
  std::vector<std::string_view> relative;
  if (agent_id == tool_contracts::kOpenCodeId) {
    // Every name OpenCode looks for, so creating any of them changes the version.
    std::vector<std::string> out;
    // These paths are taken as they come, without the home folder put in front.
    for (const auto& p : opencode_config_file::candidates()) out.push_back(p.string());
    return out;
  }
  if (agent_id == tool_contracts::kClaudeCodeId) {
    relative = {tool_contracts::kClaudeSettingsFile};
  } else if (agent_id == tool_contracts::kCodexId) {
    relative = {tool_contracts::kCodexConfigFile};
  } else if (agent_id == tool_contracts::kPiId) {
    relative = {tool_contracts::kPiSettingsFile, tool_contracts::kPiModelsFile};
  }
  std::vector<std::string> out;
  for (auto r : relative) out.push_back(home_file(r).string());
  return out;
}

AgentConfigDiscovery::AgentProviders AgentConfigDiscovery::discover(std::string_view agent_id) {
  if (agent_id == tool_contracts::kOpenCodeId) return discover_opencode();
  if (agent_id == tool_contracts::kClaudeCodeId) return discover_claude_code();
  if (agent_id == tool_contracts::kCodexId) return discover_codex();
  if (agent_id == tool_contracts::kPiId) return discover_pi();
  // An unknown agent yields an empty result with no error set, which keeps it distinct from a
  // known agent whose configuration could not be read.
  AgentProviders none;
  none.agent_id = std::string(agent_id);
  return none;
}

AgentConfigDiscovery::AgentProviders AgentConfigDiscovery::discover_opencode() {
  const std::string_view id = tool_contracts::kOpenCodeId;
  // The files the OpenCode provider store edits, read by the same rules
  // (comments and trailing commas allowed, each file laid over the ones
  // OpenCode reads before it), so both show the same providers.
  const opencode_config_file::Files config = opencode_config_file::files_of(opencode_config_file::resolve());
  // Stays empty until a layer has been read, which tells "no file at all" apart from a file
  // holding an empty object.
  std::optional<OrderedJson> root;
  for (const auto& layer : config.layers) {
    auto bytes = files::read_if_exists(layer);
    if (!bytes) continue;
    auto value = opencode_config_file::parse(*bytes);
    // One layer that does not parse fails the whole discovery; skipping it would show providers
    // from an incomplete merge.
    if (!value) return failure(id, kInvalidConfigFormat);
    // The first layer found becomes the base, and each later one is laid over the result so far.
    root = root ? opencode_config_file::merged(*root, *value) : std::move(*value);
  }
  if (!root) return failure(id, kConfigNotFound);
  const OrderedJson* provider_object = object_member(*root, "provider");
  // A configuration was found here, so the error is about its format and not about a missing file.
  if (provider_object == nullptr) return failure(id, kInvalidConfigFormat);

  AgentProviders result;
  result.agent_id = std::string(id);
  // Tracks the first object entry in file order. Entries that are not objects are skipped before
  // this flag is touched, so they never count as first.
  bool first_built = true;
  for (auto it = provider_object->begin(); it != provider_object->end(); ++it) {
    if (!it.value().is_object()) continue;
    const OrderedJson& entry = it.value();
    Provider provider;
    provider.id = it.key();
    provider.name = json::string_member(entry, "name").value_or(it.key());
    if (const OrderedJson* options = object_member(entry, "options")) provider.base_url = json::string_member(*options, "baseURL");
    if (const OrderedJson* models = object_member(entry, "models")) {
      for (auto m = models->begin(); m != models->end(); ++m) {
        if (!m.value().is_object()) continue;
        // Models are never flagged active in this reader; the model in use is reported through
        // active_model_id alone.
        provider.models.push_back(
            make_model(m.key(), json::string_member(m.value(), "name").value_or(m.key()), provider.id, false));
      }
    }
    // Must run before the front model is taken below: a first provider listing "b" then "a" makes
    // "a" the active model.
    sort_models(provider.models);
    if (first_built) {
      // The file's first provider (in the file's own order) names the model in use.
      if (!provider.models.empty()) result.active_model_id = provider.models.front().id;
      // Cleared even when that provider has no models, so a later provider cannot supply the
      // active model instead.
      first_built = false;
    }
    result.providers.push_back(std::move(provider));
  }
  // Sorting waits until the loop is done, since the active model depends on the original order.
  sort_providers(result.providers);
  return result;
}

// Builds a single provider from the "env" object of the settings. Every failure, including
// malformed JSON, is reported as configuration not found.
AgentConfigDiscovery::AgentProviders AgentConfigDiscovery::discover_claude_code() {
  const std::string_view id = tool_contracts::kClaudeCodeId;
  auto bytes = files::read_if_exists(home_file(tool_contracts::kClaudeSettingsFile));
  if (!bytes) return failure(id, kConfigNotFound);
  auto root = CLIConfigIO::parse_strict(*bytes);
  if (!root || !root->is_object() || root->empty()) return failure(id, kConfigNotFound);
  const OrderedJson* env_object = object_member(*root, "env");
  if (env_object == nullptr) return failure(id, kConfigNotFound);
  std::map<std::string, std::string> env;
  for (auto it = env_object->begin(); it != env_object->end(); ++it) {
    // One value that is not a string rejects the whole file, not just that key.
    if (!it.value().is_string()) return failure(id, kConfigNotFound);
    env[it.key()] = it.value().get<std::string>();
  }
  auto lookup = [&env](std::string_view key) -> std::optional<std::string> {
    auto it = env.find(std::string(key));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };

  Provider provider;
  provider.id = std::string(kClaudeProviderId);
  provider.base_url = lookup("ANTHROPIC_BASE_URL");
  // Without a "model" entry the sonnet tier counts as selected. A value that matches no alias
  // leaves every model inactive, and the fallback below then applies.
  const std::string selected_tier = json::string_member(*root, "model").value_or("sonnet");
  for (const auto& tier : kClaudeTiers) {
    auto model_id = lookup(tier.model_key);
    if (!model_id) continue;
    const bool active = selected_tier == tier.alias;
    // Tiers may share a model id, which is listed once. With sonnet and opus both set to "m1" and
    // "opus" selected, the sonnet pass adds "m1" as inactive and the opus pass only turns its flag
    // on.
    auto existing = std::find_if(provider.models.begin(), provider.models.end(),
                                 [&](const Model& m) { return m.id == *model_id; });
    if (existing == provider.models.end()) {
      provider.models.push_back(make_model(*model_id, lookup(tier.name_key).value_or(*model_id), provider.id, active));
    } else if (active) {
      existing->is_active = true;
    }
  }
  provider.name = provider.base_url ? "Claude Proxy (" + *provider.base_url + ")" : std::string("Anthropic");

  AgentProviders result;
  result.agent_id = std::string(id);
  auto active = std::find_if(provider.models.begin(), provider.models.end(), [](const Model& m) { return m.is_active; });
  if (active != provider.models.end()) {
    result.active_model_id = active->id;
  } else if (!provider.models.empty()) {
    // The selected tier has no model of its own, so the first listed one is reported as active,
    // while its is_active flag stays false.
    result.active_model_id = provider.models.front().id;
  }
  result.providers.push_back(std::move(provider));
  return result;
}

// Scans the file line by line and not with a full TOML parser, collecting keys before the first
// table header in `top` and the others by table name. The provider and model are then looked up in
// those maps.
AgentConfigDiscovery::AgentProviders AgentConfigDiscovery::discover_codex() {
  const std::string_view id = tool_contracts::kCodexId;
  auto bytes = files::read_if_exists(home_file(tool_contracts::kCodexConfigFile));
  if (!bytes || !utf8::is_valid(*bytes)) return failure(id, kConfigNotFound);
  std::string_view text = without_bom(*bytes);

  std::string table;
  std::map<std::string, std::string> top;
  std::map<std::string, std::map<std::string, std::string>> tables;
  std::size_t start = 0;
  // The bound includes text.size(), so empty text and text ending in a line break get one last
  // pass over an empty line, which ends the loop.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string line = trim_blanks(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') {
      if (nl == std::string_view::npos) break;
      continue;
    }
    std::size_t close = line.find(']');
    if (line.front() == '[' && close != std::string::npos) {
      // Takes what lies between the opening bracket and the first closing one:
      // "[model_providers.p1]" gives "model_providers.p1". Later keys belong to this table until
      // the next header.
      table = line.substr(1, close - 1);
    } else {
      // Key: the first non-empty text before an "="; value: everything after it.
      std::size_t pos = 0;
      std::optional<std::pair<std::string, std::string>> pair;
      for (;;) {
        std::size_t eq = line.find('=', pos);
        if (eq == std::string::npos) break;
        // An "=" with nothing before it cannot end a key, so the search moves past it: "=a=b"
        // gives key "a" and value "b".
        if (eq == pos) {
          pos = eq + 1;
          continue;
        }
        // Only the first usable "=" splits the line, so "k=a=b" keeps "a=b" as its value. With
        // nothing after the "=", no pair is stored.
        std::string value = line.substr(eq + 1);
        if (!value.empty()) pair.emplace(line.substr(pos, eq - pos), value);
        break;
      }
      if (pair) {
        std::string key = trim_blanks(pair->first);
        // Blanks go first so that the quotes are at the ends when they are stripped.
        std::string value = trim_quotes_and_spaces(trim_blanks(pair->second));
        if (table.empty()) {
          // A repeated key overwrites the earlier value, here and in the tables.
          top[key] = value;
        } else {
          tables[table][key] = value;
        }
      }
    }
    if (nl == std::string_view::npos) break;
  }

  Provider provider;
  auto provider_it = top.find("model_provider");
  provider.id = provider_it != top.end() ? provider_it->second : std::string("custom");
  provider.name = provider.id;
  // The provider id forms the table name, so "p1" reads "model_providers.p1". Without that table
  // the provider keeps its id as its name and has no base URL.
  auto table_it = tables.find("model_providers." + provider.id);
  if (table_it != tables.end()) {
    auto base = table_it->second.find("base_url");
    if (base != table_it->second.end()) provider.base_url = base->second;
    auto name = table_it->second.find("name");
    if (name != table_it->second.end()) provider.name = name->second;
  }
  AgentProviders result;
  result.agent_id = std::string(id);
  auto model_it = top.find("model");
  // The top-level "model" key is the only source of models here, so the list holds one active
  // model or none.
  if (model_it != top.end()) {
    provider.models.push_back(make_model(model_it->second, model_it->second, provider.id, true));
    result.active_model_id = model_it->second;
  }
  result.providers.push_back(std::move(provider));
  return result;
}

// Needs both files: the settings give the default model, the models file the providers. If either
// cannot be read, discovery fails.
AgentConfigDiscovery::AgentProviders AgentConfigDiscovery::discover_pi() {
  const std::string_view id = tool_contracts::kPiId;
  auto settings = read_pi_json(tool_contracts::kPiSettingsFile);
  if (!settings) return failure(id, kConfigNotFound);
  std::optional<std::string> default_model = json::string_member(*settings, "defaultModel");
  auto models_file = read_pi_json(tool_contracts::kPiModelsFile);
  if (!models_file) return failure(id, kConfigNotFound);
  const OrderedJson* providers = object_member(*models_file, "providers");
  if (providers == nullptr) return failure(id, kConfigNotFound);

  AgentProviders result;
  result.agent_id = std::string(id);
  for (auto it = providers->begin(); it != providers->end(); ++it) {
    if (!it.value().is_object()) continue;
    const OrderedJson& entry = it.value();
    Provider provider;
    provider.id = it.key();
    provider.name = it.key();
    provider.base_url = json::string_member(entry, "baseUrl");
    auto models = entry.find("models");
    // A single element that is not an object discards the provider's whole model list, yet the
    // provider itself is still reported.
    bool array_of_objects = models != entry.end() && models->is_array() &&
                            std::all_of(models->begin(), models->end(), [](const OrderedJson& e) { return e.is_object(); });
    if (array_of_objects) {
      for (const auto& element : *models) {
        auto model_id = json::string_member(element, "id");
        if (!model_id) continue;
        // Compares the id alone, so a default model listed under two providers is flagged active
        // in both.
        bool active = default_model && *default_model == *model_id;
        provider.models.push_back(
            make_model(*model_id, json::string_member(element, "name").value_or(*model_id), provider.id, active));
      }
    }
    sort_models(provider.models);
    result.providers.push_back(std::move(provider));
  }
  sort_providers(result.providers);
  // Passed on as the settings give it, even when no provider lists that id.
  result.active_model_id = default_model;
  return result;
}

// Joins one part per path with "|". A first file of 20 bytes modified at 5 s and 7 ns, followed by
// a missing second file, gives "5000000007:20|-".
std::string AgentConfigDiscovery::config_version(std::string_view agent_id) {
  std::string token;
  bool first = true;
  for (const auto& path : config_paths(agent_id)) {
    if (!first) token += "|";
    first = false;
    struct stat st {};
    // Any stat failure, not only a missing file, writes "-", so the part keeps its place and the
    // token changes once the file can be examined.
    if (::stat(path.c_str(), &st) != 0) {
      token += "-";
      continue;
    }
    // Seconds are widened to long long before the multiplication, which would overflow a 32-bit
    // type.
    long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + static_cast<long long>(st.st_mtim.tv_nsec);
    token += std::to_string(ns) + ":" + std::to_string(static_cast<long long>(st.st_size));
  }
  return token;
}

}  // namespace quorvane
