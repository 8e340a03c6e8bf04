#include "providers/pi_provider_config_store.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/files.hpp"
#include "base/json_lenient.hpp"
#include "base/paths.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "agents/cli_config_io.hpp"
#include "providers/cli_config_lock.hpp"
#include "agents/system_command.hpp"
#include "providers/pi_installed.hpp"
#include "providers/provider_keys.hpp"
#include "base/json_record.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

using R = Result<PiProvidersInfo>;

CLIConfigLock& write_lock() {
  static CLIConfigLock lock;
  return lock;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string trimmed(std::string_view text) { return unicode::trim(text); }

bool is_array_of_objects(const OrderedJson& value) {
  return value.is_array() && std::all_of(value.begin(), value.end(), [](const OrderedJson& e) { return e.is_object(); });
}

/// settings.json as read for an edit; an empty object for anything that is
/// not one (so nothing in it is changed).
CLIConfigIO::JsoncFile read_settings_file(const fs::path& path) {
  Result<CLIConfigIO::JsoncFile> file = CLIConfigIO::read_json_file(path);
  if (!file) return CLIConfigIO::JsoncFile{};
  return std::move(*file);
}

/// settings.json as an object; empty for anything that is not one.
OrderedJson read_settings(const fs::path& path) { return read_settings_file(path).object; }

PiProviderEntry value_to_entry(const std::string& key, const OrderedJson& raw) {
  const OrderedJson value = raw.is_object() ? raw : OrderedJson::object();
  PiProviderEntry entry;
  entry.id = key;
  entry.name = json::string_member_or(value, "name", "");
  entry.base_url = json::string_member_or(value, "baseUrl", "");
  entry.api_key = json::string_member_or(value, "apiKey", "");
  entry.api = json::string_member_or(value, "api", std::string(PiProviderConfigStore::kDefaultAPI));
  auto models = value.find("models");
  if (models != value.end() && is_array_of_objects(*models)) {
    for (const OrderedJson& m : *models) {
      auto id = m.find("id");
      if (id == m.end() || !id->is_string()) continue;
      std::string model_id = id->get<std::string>();
      entry.models.push_back({model_id, json::string_member_or(m, "name", model_id)});
    }
    std::stable_sort(entry.models.begin(), entry.models.end(),
                     [](const PiModelEntry& a, const PiModelEntry& b) { return a.id < b.id; });
  }
  return entry;
}

/// The provider object as written. Over an existing provider object (`old`
/// an object) every key the form does not carry stays, at provider and at
/// model level. The models follow the entry's rows: a row keeps the file's
/// model that it names (its original id, or its id when it has none; the
/// n-th model of an id goes to the n-th row naming it, rows with an original
/// id first), with the row's id and name set, so a renamed model keeps its
/// place and its other keys; the other rows are new objects, and models no
/// row names go. The kept models keep the file's order and each other row
/// goes before the kept model that follows it in the entry, at the end when
/// none does. The api and each model's name are always there afterwards,
/// also where the file left them out (pi needs the api to use the provider).
/// A new provider object has its keys in ascending order. `renamed` gets
/// each model of the file that a row renamed, as the file edit needs it.
/// `repeated` gets an id that several rows have when one of them keeps no
/// model of the file (a row added) or keeps one under another id (a row
/// renamed): pi would hold two models of that id, one of them written by
/// this save. Rows that each keep a model of that id (a file holding it
/// twice, as written by hand) are not.
OrderedJson entry_to_value(const PiProviderEntry& entry, const std::string& api, const OrderedJson& old,
                           std::vector<std::pair<std::string, std::string>>& renamed,
                           std::optional<std::string>& repeated) {
  const bool existing = old.is_object();
  OrderedJson value = existing ? old : OrderedJson::object();
  CLIConfigIO::set_member(value, "api", api);
  if (std::string key = trimmed(entry.api_key); !key.empty()) {
    CLIConfigIO::set_member(value, "apiKey", key);
  } else {
    value.erase("apiKey");
  }
  CLIConfigIO::set_member(value, "baseUrl", trimmed(entry.base_url));

  struct Row {
    std::string id;
    std::string name;
    std::optional<std::string> original;
    const OrderedJson* stored = nullptr;  ///< the file's model object it keeps
  };
  std::vector<Row> rows;
  for (const PiModelEntry& m : entry.models) {
    std::string id = trimmed(m.id);
    if (id.empty()) continue;
    std::string name = trimmed(m.name);
    rows.push_back({id, name.empty() ? id : name, m.original_id});
  }
  std::vector<const OrderedJson*> file_models;
  if (auto it = value.find("models"); it != value.end() && is_array_of_objects(*it)) {
    for (const OrderedJson& m : *it) {
      if (auto id = m.find("id"); id != m.end() && id->is_string()) file_models.push_back(&m);
    }
  }
  // The file's models go to the rows that name them by their original id,
  // then the ones left to the rows left that name them by their id. Per id,
  // its rows not matched yet, first first: long model lists are matched in
  // linear time.
  std::vector<std::size_t> row_of(file_models.size(), rows.size());
  auto assign = [&](auto&& name_of) {
    std::unordered_map<std::string, std::deque<std::size_t>> unmatched;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].stored != nullptr) continue;
      if (const std::string* n = name_of(rows[i])) unmatched[*n].push_back(i);
    }
    for (std::size_t f = 0; f < file_models.size(); ++f) {
      if (row_of[f] != rows.size()) continue;
      auto waiting = unmatched.find((*file_models[f])["id"].get_ref<const std::string&>());
      if (waiting == unmatched.end() || waiting->second.empty()) continue;
      row_of[f] = waiting->second.front();
      waiting->second.pop_front();
      rows[row_of[f]].stored = file_models[f];
    }
  };
  assign([](const Row& r) -> const std::string* { return r.original ? &*r.original : nullptr; });
  assign([](const Row& r) -> const std::string* { return &r.id; });
  std::map<std::string, std::pair<int, bool>> by_id;  // how many rows, one of them added or renamed
  for (const Row& r : rows) {
    auto& [count, changed] = by_id[r.id];
    ++count;
    changed = changed || r.stored == nullptr || (*r.stored)["id"].get_ref<const std::string&>() != r.id;
  }
  for (const auto& [id, seen] : by_id) {
    if (seen.first > 1 && seen.second) {
      repeated = id;
      break;
    }
  }
  std::vector<std::size_t> kept_in_file_order;
  for (std::size_t row : row_of) {
    if (row != rows.size()) kept_in_file_order.push_back(row);
  }
  // Each row not kept goes before the kept row that follows it in the
  // entry; with the kept rows in the entry's order this is the entry's order.
  std::vector<std::vector<std::size_t>> before(rows.size());
  std::vector<std::size_t> at_end;
  for (std::size_t i = rows.size(), next = rows.size(); i-- > 0;) {
    if (rows[i].stored != nullptr) {
      next = i;
    } else {
      (next < rows.size() ? before[next] : at_end).push_back(i);
    }
  }
  OrderedJson models = OrderedJson::array();
  auto write_new = [&](std::vector<std::size_t>& fresh) {
    for (auto r = fresh.rbegin(); r != fresh.rend(); ++r) {
      models.push_back(OrderedJson{{"id", rows[*r].id}, {"name", rows[*r].name}});
    }
  };
  // A model under a new id is edited in place, unless the file holds its
  // old id more than once (which of them went is then not one id's).
  std::unordered_map<std::string, int> file_ids;
  for (const OrderedJson* m : file_models) ++file_ids[(*m)["id"].get<std::string>()];
  for (std::size_t row : kept_in_file_order) {
    const std::string& was = (*rows[row].stored)["id"].get_ref<const std::string&>();
    if (was != rows[row].id && file_ids[was] == 1) renamed.emplace_back(was, rows[row].id);
  }
  for (std::size_t row : kept_in_file_order) {
    write_new(before[row]);
    OrderedJson kept = *rows[row].stored;
    CLIConfigIO::set_member(kept, "id", rows[row].id);
    CLIConfigIO::set_member(kept, "name", rows[row].name);
    models.push_back(std::move(kept));
  }
  write_new(at_end);
  CLIConfigIO::set_member(value, "models", std::move(models));
  if (std::string name = trimmed(entry.name); !name.empty()) {
    CLIConfigIO::set_member(value, "name", name);
  } else {
    value.erase("name");
  }
  return value;
}

/// The default model `current` after the save: the model follows its row,
/// so its new id when a row renamed it (also when another row took
/// `current`, as in a swap of two ids); `current` while a row names it;
/// else the id of the entry's first model row that has one (the form's
/// first model).
std::string followed_default_model(const PiProviderEntry& entry, const std::string& current) {
  for (const PiModelEntry& m : entry.models) {
    if (std::string id = trimmed(m.id); !id.empty() && m.original_id == current) return id;
  }
  for (const PiModelEntry& m : entry.models) {
    if (trimmed(m.id) == current) return current;
  }
  for (const PiModelEntry& m : entry.models) {
    if (std::string id = trimmed(m.id); !id.empty()) return id;
  }
  return {};
}

/// The ids of the models of a provider object, in file order (an id the
/// object holds twice, twice).
std::vector<std::string> model_ids(const OrderedJson& provider) {
  std::vector<std::string> ids;
  if (!provider.is_object()) return ids;
  auto models = provider.find("models");
  if (models == provider.end() || !models->is_array()) return ids;
  for (const OrderedJson& m : *models) {
    if (!m.is_object()) continue;
    if (auto id = m.find("id"); id != m.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

/// One entry of settings.json's "enabledModels" that names one model of a
/// provider: the model's id, the provider as the entry writes it, and what
/// follows the id (a thinking level, ":high").
struct EnabledModel {
  std::string id;
  std::string provider;
  std::string suffix;
};

/// The model of the provider `key`, whose models are `ids`, that the entry
/// `entry` of "enabledModels" names, as pi reads it: "<provider>/<id>",
/// letter case aside, optionally followed by ":<thinking level>" (pi strips
/// what follows the last ':' until the rest names a model, so the longest
/// id that the entry begins with wins: "p/m:high" names the model "m:high"
/// where there is one). None for a pattern (one holding '*', '?' or '['),
/// a bare id, another provider's model, or a text that names no model or
/// two of the provider (ids that differ only in letter case).
std::optional<EnabledModel> enabled_model_of(const std::string& entry, const std::string& key,
                                             const std::vector<std::string>& ids) {
  if (entry.find_first_of("*?[") != std::string::npos) return std::nullopt;
  if (entry.size() <= key.size() || entry[key.size()] != '/' ||
      unicode::lowercase(std::string_view(entry).substr(0, key.size())) != unicode::lowercase(key)) {
    return std::nullopt;
  }
  const std::string rest = entry.substr(key.size() + 1);
  std::string_view named = rest;
  while (true) {
    const std::string wanted = unicode::lowercase(named);
    const std::string* found = nullptr;
    int matches = 0;
    for (const std::string& id : ids) {
      if (unicode::lowercase(id) == wanted && (found == nullptr || *found != id)) {
        found = &id;
        ++matches;
      }
    }
    if (matches == 1) return EnabledModel{*found, entry.substr(0, key.size()), rest.substr(named.size())};
    if (matches > 1) return std::nullopt;
    const std::size_t colon = named.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    named = named.substr(0, colon);
  }
}

/// Edits settings.json's "enabledModels" (in `settings`) after a change of
/// the provider `key`, whose models had the ids `ids`: each entry naming one
/// of them (see `enabled_model_of`) follows it to its new id when `renamed`
/// (old id → new id) holds it, keeping its thinking level, and goes when
/// `gone` holds it. Every other entry stays as it is. Whether anything
/// changed.
bool follow_enabled_models(OrderedJson& settings, const std::string& key, const std::vector<std::string>& ids,
                           const std::map<std::string, std::string>& renamed, const std::set<std::string>& gone) {
  auto enabled = settings.find("enabledModels");
  if (enabled == settings.end() || !enabled->is_array() || ids.empty()) return false;
  OrderedJson after = OrderedJson::array();
  bool changed = false;
  for (const OrderedJson& item : *enabled) {
    std::optional<EnabledModel> model;
    if (item.is_string()) model = enabled_model_of(item.get_ref<const std::string&>(), key, ids);
    if (model && gone.count(model->id) != 0) {
      changed = true;
      continue;
    }
    if (model) {
      if (auto to = renamed.find(model->id); to != renamed.end()) {
        after.push_back(model->provider + "/" + to->second + model->suffix);
        changed = true;
        continue;
      }
    }
    after.push_back(item);
  }
  if (changed) *enabled = std::move(after);
  return changed;
}

/// The member `key` of the "providers" object of models.json's `models`;
/// null when there is none.
OrderedJson value_of(const OrderedJson& models, const std::string& key) {
  auto providers = models.find("providers");
  if (providers == models.end() || !providers->is_object()) return nullptr;
  auto it = providers->find(key);
  return it == providers->end() ? OrderedJson(nullptr) : *it;
}

/// Adds the file `read` came from, holding `object` now, to a change of
/// both files: a save or a delete writes models.json and settings.json
/// together or neither (an edit that is refused writes none).
Status add_change(std::vector<CLIConfigIO::FileChange>& changes, const OrderedJson& object,
                  const CLIConfigIO::JsoncFile& read, bool existed, const fs::path& path, const std::string& id,
                  const jsonc_edit::Renames& renames = {}) {
  Result<std::string> text = CLIConfigIO::jsonc_object_text(object, read, path, id, {}, renames);
  if (!text) return Status::error(text.error());
  std::optional<std::string> before;
  if (existed) before = CLIConfigIO::original_bytes(read);
  changes.push_back({path, std::move(*text), std::move(before)});
  return Status::ok();
}

/// models.json as pi reads it: comments and trailing commas allowed.
Result<CLIConfigIO::JsoncFile> read_models(const fs::path& path) { return CLIConfigIO::read_jsonc_object(path); }

/// `list` with the providers the pi installed ships already looked up.
PiProvidersInfo list_files(const fs::path& models_path, const fs::path& settings_path,
                           std::vector<std::string> shipped) {
  PiProvidersInfo info;
  info.config_file = models_path.string();
  info.settings_file = settings_path.string();
  info.exists = file_exists(models_path);
  info.apis = PiProviderConfigStore::apis();
  info.shipped_providers = std::move(shipped);
  OrderedJson settings = read_settings(settings_path);
  info.default_provider = json::string_member_or(settings, "defaultProvider", "");
  info.default_model = json::string_member_or(settings, "defaultModel", "");
  Result<CLIConfigIO::JsoncFile> file = read_models(models_path);
  if (!file) return info;
  const OrderedJson* models = &file->object;
  auto providers = models->find("providers");
  if (providers == models->end() || !providers->is_object()) return info;
  for (auto it = providers->begin(); it != providers->end(); ++it) {
    PiProviderEntry entry = value_to_entry(it.key(), it.value());
    entry.is_default = !info.default_provider.empty() && entry.id == info.default_provider;
    info.providers.push_back(std::move(entry));
  }
  std::stable_sort(info.providers.begin(), info.providers.end(),
                   [](const PiProviderEntry& a, const PiProviderEntry& b) { return a.id < b.id; });
  return info;
}

}  // namespace

const std::vector<PiApiOption>& PiProviderConfigStore::apis() {
  static const std::vector<PiApiOption> table = {
      {"anthropic-messages", "Anthropic Messages"},
      {"openai-completions", "OpenAI Completions"},
      {"openai-responses", "OpenAI Responses"},
  };
  return table;
}

std::vector<fs::path> PiProviderConfigStore::models_paths() { return {paths::home() / ".pi" / "agent" / "models.json"}; }

fs::path PiProviderConfigStore::resolve_models_path() {
  std::vector<fs::path> candidates = models_paths();
  for (const fs::path& p : candidates) {
    if (file_exists(p)) return p;
  }
  return candidates.front();
}

fs::path PiProviderConfigStore::resolve_settings_path(const fs::path& models_path) {
  return models_path.parent_path() / "settings.json";
}

bool PiProviderConfigStore::needs_api_key(std::string_view id, const std::vector<std::string>& shipped) {
  // A provider of the file under the key of one pi ships overrides it and
  // may leave the key out.
  return std::find(shipped.begin(), shipped.end(), trimmed(id)) == shipped.end();
}

std::vector<std::string> PiProviderConfigStore::shipped_providers() {
  if (std::optional<std::string> program = SystemCommand::locate("pi")) {
    if (std::optional<std::vector<std::string>> shipped = pi_installed::shipped_providers(*program)) {
      return std::move(*shipped);
    }
  }
  return always_shipped_providers();
}

const std::vector<std::string>& PiProviderConfigStore::always_shipped_providers() {
  // pi 0.73's providers that every later version still ships (later ones
  // add others, such as "together"; 1.3 renamed "azure-openai-responses" to
  // "azure", so neither of those two is here).
  static const std::vector<std::string> shipped = {
      "amazon-bedrock", "anthropic", "cerebras", "cloudflare-ai-gateway", "cloudflare-workers-ai", "deepseek",
      "fireworks", "github-copilot", "google", "google-vertex", "groq", "huggingface", "kimi-coding", "minimax",
      "minimax-cn", "mistral", "moonshotai", "moonshotai-cn", "openai", "openai-codex", "opencode", "opencode-go",
      "openrouter", "vercel-ai-gateway", "xai", "xiaomi", "xiaomi-token-plan-ams", "xiaomi-token-plan-cn",
      "xiaomi-token-plan-sgp", "zai"};
  return shipped;
}

bool PiProviderConfigStore::is_valid_provider_key(std::string_view key) { return quorvane::is_valid_provider_key(key); }

std::string PiProviderConfigStore::slugify_provider_key(std::string_view display_name) {
  return quorvane::slugify_provider_key(display_name);
}

PiProvidersInfo PiProviderConfigStore::list(const fs::path& models_path, const fs::path& settings_path) {
  return list_files(models_path, settings_path, shipped_providers());
}

PiProvidersInfo PiProviderConfigStore::list() {
  fs::path models = resolve_models_path();
  return list(models, resolve_settings_path(models));
}

R PiProviderConfigStore::save(const PiProviderEntry& entry, const fs::path& models_path, const fs::path& settings_path) {
  const std::string id = trimmed(entry.id);
  if (!is_valid_provider_key(id)) {
    return R::error("invalid provider key '" + id + "': use lowercase letters, digits and single dashes (e.g. my-deepseek)");
  }
  const std::string base_url = trimmed(entry.base_url);
  if (base_url.empty()) return R::error("baseUrl must not be empty");
  if (base_url.rfind("http://", 0) != 0 && base_url.rfind("https://", 0) != 0) {
    return R::error("baseUrl must start with http:// or https://");
  }
  std::string api = trimmed(entry.api);
  if (api.empty()) api = std::string(kDefaultAPI);
  const auto& table = apis();
  if (std::none_of(table.begin(), table.end(), [&](const PiApiOption& o) { return o.value == api; })) {
    std::string values;
    for (const PiApiOption& o : table) values += (values.empty() ? "" : ", ") + o.value;
    return R::error("invalid api '" + api + "': expected one of " + values);
  }
  if (std::none_of(entry.models.begin(), entry.models.end(), [](const PiModelEntry& m) { return !trimmed(m.id).empty(); })) {
    return R::error("at least one model is required");
  }
  std::vector<std::string> shipped = shipped_providers();  // looked up once: the answer lists them too
  if (trimmed(entry.api_key).empty() && needs_api_key(id, shipped)) {
    return R::error("apiKey must not be empty: pi loads no provider from models.json while '" + id +
                    "' lists models without a key (enter the key, or the name of an environment variable that "
                    "holds it)");
  }

  return write_lock().with_lock([&]() -> R {
    const bool models_existed = file_exists(models_path);
    Result<CLIConfigIO::JsoncFile> file = read_models(models_path);
    if (!file) return R::error(file.error());
    OrderedJson* models = &file->object;
    OrderedJson providers = OrderedJson::object();
    if (auto it = models->find("providers"); it != models->end()) {
      if (!it->is_object()) {
        return R::error(models_path.string() + " 'providers' must be an object (found " + CLIConfigIO::type_name(*it) +
                        ")");
      }
      providers = *it;
    }
    OrderedJson old;
    if (auto it = providers.find(id); it != providers.end()) old = *it;
    std::vector<std::pair<std::string, std::string>> renamed;
    std::optional<std::string> repeated;
    OrderedJson value = entry_to_value(entry, api, old, renamed, repeated);
    if (repeated) return R::error("two models have the id '" + *repeated + "': give one of them another id");
    CLIConfigIO::set_member(providers, id, std::move(value));
    CLIConfigIO::set_member(*models, "providers", std::move(providers));
    jsonc_edit::Renames renames;
    for (const auto& [from, to] : renamed) renames.push_back({{"providers", id, "models"}, from, to});
    std::vector<CLIConfigIO::FileChange> changes;
    if (Status s = add_change(changes, *models, *file, models_existed, models_path, id, renames); !s) {
      return R::error(s.message());
    }

    // settings.json follows in the same write: the default model, and each
    // entry of "enabledModels" that names a model renamed or taken out (one
    // of the file's that no row keeps or renames, and whose id no row has
    // now).
    const std::vector<std::string> ids_before = model_ids(old);
    const std::map<std::string, std::string> followed_ids(renamed.begin(), renamed.end());
    std::set<std::string> gone(ids_before.begin(), ids_before.end());
    for (const std::string& now : model_ids(value_of(*models, id))) gone.erase(now);
    for (const auto& [from, to] : renamed) gone.erase(from);
    const bool settings_existed = file_exists(settings_path);
    CLIConfigIO::JsoncFile settings = read_settings_file(settings_path);
    bool settings_changed = false;
    auto default_provider = settings.object.find("defaultProvider");
    if (default_provider != settings.object.end() && default_provider->is_string() &&
        default_provider->get<std::string>() == id) {
      std::string current = json::string_member_or(settings.object, "defaultModel", "");
      if (std::string followed = followed_default_model(entry, current); followed != current) {
        CLIConfigIO::set_member(settings.object, "defaultModel", followed);
        settings_changed = true;
      }
    }
    if (follow_enabled_models(settings.object, id, ids_before, followed_ids, gone)) settings_changed = true;
    if (settings_changed) {
      if (Status s = add_change(changes, settings.object, settings, settings_existed, settings_path, id); !s) {
        return R::error(s.message());
      }
    }
    if (Status s = CLIConfigIO::write_together(changes); !s) return R::error(s.message());
    return list_files(models_path, settings_path, std::move(shipped));
  });
}

R PiProviderConfigStore::save(const PiProviderEntry& entry) {
  fs::path models = resolve_models_path();
  return save(entry, models, resolve_settings_path(models));
}

R PiProviderConfigStore::remove(std::string_view raw_id, const fs::path& models_path, const fs::path& settings_path) {
  const std::string id = trimmed(raw_id);
  if (id.empty()) return R::error("provider id must not be empty");
  std::vector<std::string> shipped = shipped_providers();  // for the answer, looked up outside the lock
  return write_lock().with_lock([&]() -> R {
    std::vector<CLIConfigIO::FileChange> changes;
    std::vector<std::string> ids;  // of the provider's models, whose entries of "enabledModels" go with them
    if (file_exists(models_path)) {
      Result<CLIConfigIO::JsoncFile> file = read_models(models_path);
      if (!file) return R::error(file.error());
      OrderedJson* models = &file->object;
      auto providers = models->find("providers");
      if (providers != models->end() && providers->is_object() && providers->contains(id)) {
        ids = model_ids((*providers)[id]);
        providers->erase(id);
        if (Status s = add_change(changes, *models, *file, true, models_path, id); !s) {
          return R::error(s.message());
        }
      }
    }
    const bool settings_existed = file_exists(settings_path);
    CLIConfigIO::JsoncFile settings = read_settings_file(settings_path);
    bool settings_changed = false;
    auto default_provider = settings.object.find("defaultProvider");
    if (default_provider != settings.object.end() && default_provider->is_string() &&
        default_provider->get<std::string>() == id) {
      settings.object.erase("defaultProvider");
      settings.object.erase("defaultModel");
      settings_changed = true;
    }
    if (follow_enabled_models(settings.object, id, ids, {}, std::set<std::string>(ids.begin(), ids.end()))) {
      settings_changed = true;
    }
    if (settings_changed) {
      if (Status s = add_change(changes, settings.object, settings, settings_existed, settings_path, id); !s) {
        return R::error(s.message());
      }
    }
    if (Status s = CLIConfigIO::write_together(changes); !s) return R::error(s.message());
    return list_files(models_path, settings_path, std::move(shipped));
  });
}

R PiProviderConfigStore::remove(std::string_view id) {
  fs::path models = resolve_models_path();
  return remove(id, models, resolve_settings_path(models));
}

R PiProviderConfigStore::activate(std::string_view raw_id, const std::optional<std::string>& model,
                                  const fs::path& models_path, const fs::path& settings_path) {
  const std::string id = trimmed(raw_id);
  if (id.empty()) return R::error("provider id must not be empty");
  std::vector<std::string> shipped = shipped_providers();  // for the answer, looked up outside the lock
  return write_lock().with_lock([&]() -> R {
    Result<CLIConfigIO::JsoncFile> file = read_models(models_path);
    if (!file) return R::error(file.error());
    const OrderedJson* models = &file->object;
    auto providers = models->find("providers");
    const OrderedJson* provider = nullptr;
    if (providers != models->end() && providers->is_object()) {
      auto it = providers->find(id);
      if (it != providers->end() && it->is_object()) provider = &*it;
    }
    if (provider == nullptr) return R::error("provider '" + id + "' not found in models.json");

    std::optional<std::string> chosen;
    if (model && !trimmed(*model).empty()) {
      chosen = trimmed(*model);
    } else if (auto list_it = provider->find("models"); list_it != provider->end() && is_array_of_objects(*list_it)) {
      for (const OrderedJson& m : *list_it) {
        auto mid = m.find("id");
        if (mid != m.end() && mid->is_string()) {
          chosen = mid->get<std::string>();
          break;
        }
      }
    }
    if (!chosen) return R::error("provider '" + id + "' has no models to select");

    Result<CLIConfigIO::JsoncFile> settings = CLIConfigIO::read_json_file(settings_path);
    if (!settings) return R::error(settings.error());
    CLIConfigIO::set_member(settings->object, "defaultProvider", id);
    CLIConfigIO::set_member(settings->object, "defaultModel", *chosen);
    if (Status s = CLIConfigIO::write_jsonc_object(settings->object, *settings, settings_path, id); !s) {
      return R::error(s.message());
    }
    return list_files(models_path, settings_path, std::move(shipped));
  });
}

R PiProviderConfigStore::activate(std::string_view id, const std::optional<std::string>& model) {
  fs::path models = resolve_models_path();
  return activate(id, model, models, resolve_settings_path(models));
}

// JSON forms.

namespace {

using json::field;
using json::NestedError;

const auto kPiModelFields = std::make_tuple(field("id", &PiModelEntry::id), field("name", &PiModelEntry::name),
                                            field("originalId", &PiModelEntry::original_id));

const auto kPiApiFields = std::make_tuple(field("value", &PiApiOption::value), field("label", &PiApiOption::label));

Result<PiModelEntry> pi_model_entry_from_json(const Json& json) {
  return json::decode_record<PiModelEntry>(json, kPiModelFields);
}

Result<PiApiOption> pi_api_option_from_json(const Json& json) {
  return json::decode_record<PiApiOption>(json, kPiApiFields);
}

const auto kPiProviderFields = std::make_tuple(
    field("id", &PiProviderEntry::id), field("name", &PiProviderEntry::name),
    field("baseURL", &PiProviderEntry::base_url), field("apiKey", &PiProviderEntry::api_key),
    field("api", &PiProviderEntry::api),
    json::list(
        "models", &PiProviderEntry::models, [](const PiModelEntry& m) { return to_json(m); },
        pi_model_entry_from_json, NestedError::plain),
    field("isDefault", &PiProviderEntry::is_default));

const auto kPiInfoFields = std::make_tuple(
    field("configFile", &PiProvidersInfo::config_file), field("exists", &PiProvidersInfo::exists),
    field("settingsFile", &PiProvidersInfo::settings_file),
    field("defaultProvider", &PiProvidersInfo::default_provider),
    field("defaultModel", &PiProvidersInfo::default_model),
    json::list(
        "providers", &PiProvidersInfo::providers, [](const PiProviderEntry& p) { return to_json(p); },
        pi_provider_entry_from_json, NestedError::plain),
    json::list(
        "apis", &PiProvidersInfo::apis, [](const PiApiOption& o) { return to_json(o); }, pi_api_option_from_json,
        NestedError::plain),
    field("shippedProviders", &PiProvidersInfo::shipped_providers));

}  // namespace

Json to_json(const PiModelEntry& entry) { return json::encode_record<Json>(entry, kPiModelFields); }
Json to_json(const PiProviderEntry& entry) { return json::encode_record<Json>(entry, kPiProviderFields); }
Json to_json(const PiApiOption& option) { return json::encode_record<Json>(option, kPiApiFields); }
Json to_json(const PiProvidersInfo& info) { return json::encode_record<Json>(info, kPiInfoFields); }

Result<PiProviderEntry> pi_provider_entry_from_json(const Json& json) {
  return json::decode_record<PiProviderEntry>(json, kPiProviderFields);
}

Result<PiProvidersInfo> pi_providers_info_from_json(const Json& json) {
  return json::decode_record<PiProvidersInfo>(json, kPiInfoFields);
}

}  // namespace quorvane
