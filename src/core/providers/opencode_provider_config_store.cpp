#include "providers/opencode_provider_config_store.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/files.hpp"
#include "base/json_lenient.hpp"
#include "base/paths.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "agents/cli_config_io.hpp"
#include "agents/jsonc_edit.hpp"
#include "agents/opencode_config_file.hpp"
#include "providers/cli_config_lock.hpp"
#include "providers/provider_keys.hpp"
#include "base/json_record.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

CLIConfigLock& write_lock() {
  static CLIConfigLock lock;
  return lock;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string trimmed(std::string_view text) { return unicode::trim(text); }

OrderedJson fresh_config() {
  OrderedJson object = OrderedJson::object();
  object["$schema"] = std::string(OpenCodeProviderConfigStore::kSchemaURL);
  return object;
}

/// The configuration file as read for an edit; a missing or blank file is
/// one that holds only "$schema".
Result<CLIConfigIO::JsoncFile> read_config(const fs::path& path) {
  Result<CLIConfigIO::JsoncFile> file = CLIConfigIO::read_jsonc_object(path);
  if (file && file->blank) file->object = fresh_config();
  return file;
}

OpenCodeProviderEntry value_to_entry(const std::string& id, const OrderedJson& raw) {
  const OrderedJson value = raw.is_object() ? raw : OrderedJson::object();
  OpenCodeProviderEntry entry;
  entry.id = id;
  entry.name = json::string_member_or(value, "name", id);
  entry.npm = json::string_member_or(value, "npm", "");
  auto options = value.find("options");
  if (options != value.end() && options->is_object()) {
    entry.base_url = json::string_member_or(*options, "baseURL", "");
    entry.api_key = json::string_member_or(*options, "apiKey", "");
  }
  auto models = value.find("models");
  if (models != value.end() && models->is_object()) {
    for (auto it = models->begin(); it != models->end(); ++it) {
      entry.models.push_back({it.key(), json::string_member_or(it.value(), "name", it.key())});
    }
    std::stable_sort(entry.models.begin(), entry.models.end(),
                     [](const OpenCodeModelEntry& a, const OpenCodeModelEntry& b) { return a.id < b.id; });
  }
  return entry;
}

/// One model of an entry as written: the trimmed id, the name written (the
/// trimmed name, or the id when that is empty), the name as the form gave
/// it and the id the model had when the form showed it.
struct WrittenModel {
  std::string id;
  std::string name;
  std::string given;
  std::optional<std::string> original;
};

/// The models of an entry as written, in the entry's order of first
/// appearance; a later model with the same id names it (the first keeps its
/// original id).
std::vector<WrittenModel> written_models(const OpenCodeProviderEntry& entry) {
  std::vector<WrittenModel> models;
  std::unordered_map<std::string, std::size_t> at;
  for (const OpenCodeModelEntry& model : entry.models) {
    std::string id = trimmed(model.id);
    if (id.empty()) continue;
    std::string name = trimmed(model.name);
    if (name.empty()) name = id;
    auto [same, fresh] = at.emplace(id, models.size());
    if (!fresh) {
      models[same->second].name = std::move(name);
      models[same->second].given = model.name;
      if (!models[same->second].original) models[same->second].original = model.original_id;
    } else {
      models.push_back({std::move(id), std::move(name), model.name, model.original_id});
    }
  }
  return models;
}

/// The member as written. Over an existing member (`old` an object) every
/// key the form does not carry stays, at provider, options and model level,
/// and so does the order of the kept models; new models follow them in the
/// entry's order and models left out of the entry go. The name and each
/// model's name are always there afterwards, also where the file left them
/// out and the form kept what the list showed for them. The package is
/// written for a new member and when the form changed it; a member that
/// names none keeps none, so OpenCode goes on choosing the package itself
/// (its own for a provider it ships). A value the form left as the list
/// shows it keeps its stored text. `renamed` gets each model of the file
/// that a row renamed, old id → new id; `added`, the id of each model no
/// model of the file becomes; `dropped`, each model of the file that no row
/// keeps or renames and whose id the member no longer holds.
OrderedJson entry_to_value(const OpenCodeProviderEntry& entry, const std::string& key, const std::string& base_url,
                           const OrderedJson& old, std::map<std::string, std::string>& renamed,
                           std::set<std::string>& added, std::set<std::string>& dropped) {
  const bool existing = old.is_object();
  const OpenCodeProviderEntry shown = value_to_entry(key, old);
  auto touched = [existing](const std::string& given, const std::string& listed) {
    return !existing || given != listed;
  };
  OrderedJson member = existing ? old : OrderedJson::object();
  const std::vector<WrittenModel> wanted = written_models(entry);
  OrderedJson models = OrderedJson::object();
  // Each id comes once, so the models are appended without a look-up (a
  // long list stays linear).
  auto& slots = static_cast<OrderedJson::object_t::Container&>(models.get_ref<OrderedJson::object_t&>());
  std::unordered_set<std::string_view> placed;
  if (auto it = member.find("models"); it != member.end() && it->is_object()) {
    // A model of the file goes to the row that names it by its original id,
    // else to the row left that names it by its id: a renamed model stays
    // where it is, under its new id.
    std::unordered_map<std::string_view, const WrittenModel*> by_original;
    for (const WrittenModel& w : wanted) {
      if (w.original) by_original.emplace(*w.original, &w);
    }
    std::unordered_set<std::string_view> renamed_from;
    for (auto m = it->begin(); m != it->end(); ++m) {
      if (auto found = by_original.find(m.key()); found != by_original.end()) {
        renamed_from.insert(m.key());
        placed.insert(found->second->id);
      }
    }
    std::unordered_map<std::string_view, const WrittenModel*> by_id;
    for (const WrittenModel& w : wanted) {
      if (placed.count(w.id) == 0) by_id.emplace(w.id, &w);
    }
    for (auto m = it->begin(); m != it->end(); ++m) {
      const WrittenModel* w = nullptr;
      if (renamed_from.count(m.key()) != 0) {
        w = by_original.at(m.key());
      } else if (auto found = by_id.find(m.key()); found != by_id.end() && placed.insert(m.key()).second) {
        w = found->second;
      }
      if (w == nullptr) {
        dropped.insert(m.key());
        continue;
      }
      if (w->id != m.key()) renamed.emplace(m.key(), w->id);
      if (json::has_string(m.value(), "name") && w->given == m.value()["name"].get_ref<const std::string&>()) {
        slots.emplace_back(w->id, m.value());
        continue;
      }
      OrderedJson kept = m.value().is_object() ? m.value() : OrderedJson::object();
      CLIConfigIO::set_member(kept, "name", w->name);
      slots.emplace_back(w->id, std::move(kept));
    }
  }
  for (const WrittenModel& w : wanted) {
    if (placed.count(w.id) != 0) continue;
    slots.emplace_back(w.id, OrderedJson{{"name", w.name}});
    added.insert(w.id);
  }
  // A model that went but whose id another model took (renamed onto it)
  // still names a model.
  for (const WrittenModel& w : wanted) dropped.erase(w.id);
  if (models.empty()) {
    member.erase("models");
  } else {
    CLIConfigIO::set_member(member, "models", std::move(models));
  }
  if (touched(entry.name, shown.name) || !json::has_string(member, "name")) {
    CLIConfigIO::set_member(member, "name", entry.name);
  }
  if (touched(entry.npm, shown.npm)) {
    std::string npm = trimmed(entry.npm);
    if (npm.empty()) npm = std::string(OpenCodeProviderConfigStore::kDefaultNpm);
    CLIConfigIO::set_member(member, "npm", npm);
  }
  const bool key_touched = touched(entry.api_key, shown.api_key);
  const bool url_touched = touched(entry.base_url, shown.base_url);
  if (!key_touched && !url_touched) return member;
  OrderedJson options = OrderedJson::object();
  if (auto it = member.find("options"); it != member.end() && it->is_object()) options = *it;
  if (key_touched) {
    if (std::string api_key = trimmed(entry.api_key); !api_key.empty()) {
      CLIConfigIO::set_member(options, "apiKey", api_key);
    } else {
      options.erase("apiKey");
    }
  }
  if (url_touched && !base_url.empty()) CLIConfigIO::set_member(options, "baseURL", base_url);
  if (options.empty()) {
    member.erase("options");
  } else {
    CLIConfigIO::set_member(member, "options", std::move(options));
  }
  return member;
}

/// The id that two rows have. The file holds each key once, so one of them
/// is a row added or renamed onto the id another row has: saved, the two
/// would be one model, holding parts of both. None when every id is one
/// row's.
std::optional<std::string> id_of_two_rows(const std::vector<OpenCodeModelEntry>& models) {
  std::map<std::string, int> rows;  // by trimmed id: how many
  for (const OpenCodeModelEntry& m : models) {
    if (std::string id = trimmed(m.id); !id.empty()) ++rows[id];
  }
  for (const auto& [id, count] : rows) {
    if (count > 1) return id;
  }
  return std::nullopt;
}

/// The first id that the save would give a model anew (a renamed model's new
/// id, or a new model's) and that OpenCode could not choose from every place
/// it reads a choice: one holding '#', which the places of its newer layout
/// read as the start of a variant (and take in no object), so a choice of
/// that model would name another one, or none, and OpenCode would not run.
/// A model the file already holds under such an id keeps it.
std::optional<std::string> unchoosable_new_id(const std::map<std::string, std::string>& renamed,
                                              const std::set<std::string>& added) {
  for (const auto& [from, to] : renamed) {
    if (to.find('#') != std::string::npos) return to;
  }
  for (const std::string& id : added) {
    if (id.find('#') != std::string::npos) return id;
  }
  return std::nullopt;
}

/// The forms in which OpenCode reads a choice of model: "<provider>/<model>";
/// "<provider>/<model>#<variant>"; an object {"providerID": "<provider>",
/// "model": "<model>"} (with an optional "variant").
enum ChoiceForm : unsigned { kPlain = 1U, kWithVariant = 2U, kObject = 4U };

/// A place of a configuration file where OpenCode reads a choice of model,
/// and the forms it reads there. `named` is the member that holds named
/// agents, modes or commands (each of which may make the choice in its
/// member `member`); none for a choice at the top of the file.
struct ChoicePlace {
  const char* named;
  const char* member;
  unsigned forms;
};

/// Every place and form in which OpenCode 1.19.5 reads a choice of model in
/// its configuration files. The members of its newer layout (the plural
/// "agents" and "commands", and the top-level "model") also take a variant
/// after '#' and the object form; there a text with another '#' is no
/// choice, except at the top, where the older reading takes it whole. The
/// older members ("small_model", "agent", "mode" and "command") take only
/// "<provider>/<model>", everything after the first '/' the model's id.
/// OpenCode runs a mode as an agent of that name.
constexpr std::array<ChoicePlace, 7> kChoicePlaces = {{
    {nullptr, "model", kPlain | kWithVariant | kObject},
    {nullptr, "small_model", kPlain},
    {"agent", "model", kPlain},
    {"mode", "model", kPlain},
    {"command", "model", kPlain},
    {"agents", "model", kWithVariant | kObject},
    {"commands", "model", kWithVariant | kObject},
}};

/// A choice of one model of a provider, as `chosen_model_of` reads it.
struct Choice {
  std::string model;   ///< the model's id
  std::string suffix;  ///< what follows the id in a text: "#<variant>", or nothing
  bool object = false;  ///< written as an object, whose member "model" holds the id
};

/// Calls `visit(holder, place)` for every place of the top-level `object`
/// where OpenCode reads a choice of model: the member `place.member` of
/// `holder`, which may be missing or hold anything.
template <typename Visit>
void for_each_choice(OrderedJson& object, Visit visit) {
  for (const ChoicePlace& place : kChoicePlaces) {
    if (place.named == nullptr) {
      visit(object, place);
      continue;
    }
    auto named = object.find(place.named);
    if (named == object.end() || !named->is_object()) continue;
    for (auto it = named->begin(); it != named->end(); ++it) {
      if (it->is_object()) visit(*it, place);
    }
  }
}

/// The model of the provider `key` that `holder`'s choice at `place` names,
/// read in the forms the place takes; none when it names another provider's
/// model, or is in no form the place takes.
std::optional<Choice> chosen_model_of(const OrderedJson& holder, const ChoicePlace& place, const std::string& key) {
  auto it = holder.find(place.member);
  if (it == holder.end()) return std::nullopt;
  if (it->is_object()) {
    if ((place.forms & kObject) == 0) return std::nullopt;
    auto provider = it->find("providerID");
    auto model = it->find("model");
    if (provider == it->end() || !provider->is_string() || provider->get_ref<const std::string&>() != key ||
        model == it->end() || !model->is_string()) {
      return std::nullopt;
    }
    const std::string& id = model->get_ref<const std::string&>();
    if (id.empty() || id.find('#') != std::string::npos) return std::nullopt;
    return Choice{id, "", true};
  }
  if (!it->is_string()) return std::nullopt;
  const std::string& named = it->get_ref<const std::string&>();
  if (named.size() <= key.size() || named.compare(0, key.size(), key) != 0 || named[key.size()] != '/') {
    return std::nullopt;
  }
  std::string rest = named.substr(key.size() + 1);
  if ((place.forms & kWithVariant) != 0) {
    // "<model>" or "<model>#<variant>", neither empty nor holding a '#'.
    const std::size_t hash = rest.find('#');
    if (hash == std::string::npos) return Choice{std::move(rest), "", false};
    if (hash > 0 && hash + 1 < rest.size() && rest.find('#', hash + 1) == std::string::npos) {
      return Choice{rest.substr(0, hash), rest.substr(hash), false};
    }
  }
  if ((place.forms & kPlain) == 0) return std::nullopt;
  return Choice{std::move(rest), "", false};
}

/// Points each of OpenCode's choices of model in the top-level `object` (see
/// `for_each_choice`) at a renamed model's new id, as `renamed` (old id →
/// new id) of the provider `key` says, in the form it has: a variant stays
/// with its model, and of an object only its "model" changes. Whether
/// anything changed.
bool follow_renamed_models(OrderedJson& object, const std::string& key,
                           const std::map<std::string, std::string>& renamed) {
  bool changed = false;
  for_each_choice(object, [&](OrderedJson& holder, const ChoicePlace& place) {
    std::optional<Choice> choice = chosen_model_of(holder, place, key);
    if (!choice) return;
    auto to = renamed.find(choice->model);
    if (to == renamed.end()) return;
    if (choice->object) {
      holder[place.member]["model"] = to->second;
    } else {
      holder[place.member] = key + "/" + to->second + choice->suffix;
    }
    changed = true;
  });
  return changed;
}

/// Drops each of OpenCode's choices of model in the top-level `object` (see
/// `for_each_choice`) that names one of `models` of the provider `key`,
/// which are going (or the provider with them): left, they would name a
/// model OpenCode no longer has, and it would not start. Only the choice
/// goes, whole (its variant, or the whole object); the agent, mode or
/// command that made it stays. Whether anything changed.
bool drop_chosen_models(OrderedJson& object, const std::string& key, const std::set<std::string>& models) {
  bool changed = false;
  for_each_choice(object, [&](OrderedJson& holder, const ChoicePlace& place) {
    std::optional<Choice> choice = chosen_model_of(holder, place, key);
    if (!choice || models.count(choice->model) == 0) return;
    holder.erase(place.member);
    changed = true;
  });
  return changed;
}

/// The "provider" object of a configuration's top-level object; an empty
/// one when there is none.
OrderedJson providers_of(const OrderedJson& object) {
  auto it = object.find("provider");
  return it != object.end() && it->is_object() ? *it : OrderedJson::object();
}

/// The providers as OpenCode sees them in the configuration `files`, whose
/// layers hold `objects` (their top-level objects, in the same order; none
/// for a file that adds nothing): each layer's members laid over the ones
/// before it.
OpenCodeProvidersInfo listing(const opencode_config_file::Files& files,
                              const std::vector<std::optional<OrderedJson>>& objects) {
  OpenCodeProvidersInfo info;
  info.config_file = files.target.string();
  info.exists = file_exists(files.target);
  info.npm_packages = OpenCodeProviderConfigStore::npm_packages();
  OrderedJson providers = OrderedJson::object();
  for (const std::optional<OrderedJson>& object : objects) {
    if (object) providers = opencode_config_file::merged(providers, providers_of(*object));
  }
  for (auto it = providers.begin(); it != providers.end(); ++it) {
    info.providers.push_back(value_to_entry(it.key(), it.value()));
  }
  std::stable_sort(info.providers.begin(), info.providers.end(),
                   [](const OpenCodeProviderEntry& a, const OpenCodeProviderEntry& b) { return a.id < b.id; });
  return info;
}

/// A configuration file as read for an edit, and what it is to hold.
struct FileEdit {
  fs::path path;
  CLIConfigIO::JsoncFile read;
  bool existed = false;
  OrderedJson object;  ///< `read.object` changed
  /// The texts of the files a member moves out of into this one, the
  /// nearest first: what it takes over keeps its text from there.
  std::vector<std::string_view> sources = {};
  jsonc_edit::Renames renames = {};  ///< the models the member holds under new ids
};

/// Edits every file, then writes them in order, all or none
/// (`CLIConfigIO::write_together`). Nothing is written when an edit is
/// refused.
Status write_files(const std::vector<FileEdit>& edits, const std::string& key) {
  std::vector<CLIConfigIO::FileChange> changes;
  for (const FileEdit& e : edits) {
    Result<std::string> text = CLIConfigIO::jsonc_object_text(e.object, e.read, e.path, key, e.sources, e.renames);
    if (!text) return Status::error(text.error());
    std::optional<std::string> before;
    if (e.existed) before = CLIConfigIO::original_bytes(e.read);
    changes.push_back({e.path, std::move(*text), std::move(before)});
  }
  return CLIConfigIO::write_together(changes);
}

}  // namespace

const std::vector<NpmPackageOption>& OpenCodeProviderConfigStore::npm_packages() {
  static const std::vector<NpmPackageOption> table = {
      {"@ai-sdk/openai-compatible", "OpenAI 兼容"},
      {"@ai-sdk/openai", "OpenAI Responses"},
      {"@ai-sdk/anthropic", "Anthropic"},
      {"@ai-sdk/google", "Google"},
      {"@ai-sdk/amazon-bedrock", "Amazon Bedrock"},
  };
  return table;
}

std::vector<fs::path> OpenCodeProviderConfigStore::config_paths() { return opencode_config_file::candidates(); }

std::optional<OrderedJson> OpenCodeProviderConfigStore::parse_config(std::string_view text) {
  return opencode_config_file::parse(text);
}

fs::path OpenCodeProviderConfigStore::resolve_config_path() { return opencode_config_file::resolve(); }

bool OpenCodeProviderConfigStore::is_valid_provider_key(std::string_view key) {
  return quorvane::is_valid_provider_key(key);
}

std::string OpenCodeProviderConfigStore::slugify_provider_key(std::string_view display_name) {
  return quorvane::slugify_provider_key(display_name);
}

OpenCodeProvidersInfo OpenCodeProviderConfigStore::list(const fs::path& path) {
  const opencode_config_file::Files files = opencode_config_file::files_of(path);
  // A file that cannot be read adds nothing.
  std::vector<std::optional<OrderedJson>> objects;
  for (const fs::path& layer : files.layers) {
    Result<CLIConfigIO::JsoncFile> file =
        layer == files.target ? read_config(layer) : CLIConfigIO::read_jsonc_object(layer);
    objects.push_back(file ? std::optional<OrderedJson>(file->object) : std::nullopt);
  }
  return listing(files, objects);
}

Result<OpenCodeProvidersInfo> OpenCodeProviderConfigStore::save(const OpenCodeProviderEntry& entry,
                                                                const fs::path& path) {
  using R = Result<OpenCodeProvidersInfo>;
  const std::string key = trimmed(entry.id);
  if (!is_valid_provider_key(key)) {
    return R::error("invalid provider key '" + key +
                    "': use lowercase letters, digits and single dashes (e.g. my-deepseek)");
  }
  if (trimmed(entry.name).empty()) return R::error("provider name must not be empty");
  std::string base_url = trimmed(entry.base_url);
  if (base_url.empty()) return R::error("baseURL must not be empty");
  if (base_url.rfind("http://", 0) != 0 && base_url.rfind("https://", 0) != 0) {
    return R::error("baseURL must start with http:// or https://");
  }
  if (std::none_of(entry.models.begin(), entry.models.end(),
                   [](const OpenCodeModelEntry& m) { return !trimmed(m.id).empty(); })) {
    return R::error("at least one model is required");
  }
  if (std::optional<std::string> twice = id_of_two_rows(entry.models)) {
    return R::error("two models have the id '" + *twice + "': give one of them another id");
  }
  if (base_url.back() == '/') base_url.pop_back();

  return write_lock().with_lock([&]() -> R {
    const opencode_config_file::Files files = opencode_config_file::files_of(path);
    const std::size_t n = files.layers.size();
    Result<CLIConfigIO::JsoncFile> file = read_config(files.target);
    if (!file) return R::error(file.error());
    // Every file as read and as it is to be, the target last; `changed`:
    // the ones the save writes.
    std::vector<FileEdit> layers;
    layers.reserve(n);  // the target's sources below refer into it
    std::vector<bool> changed(n);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      Result<CLIConfigIO::JsoncFile> lower = CLIConfigIO::read_jsonc_object(files.layers[i]);
      if (!lower) return R::error(lower.error());
      layers.push_back({files.layers[i], *lower, true, lower->object});
    }
    layers.push_back({files.target, *file, file_exists(files.target), file->object});
    FileEdit& target = layers.back();
    // The member as OpenCode sees it, and out of the files read before the
    // target: it moves whole into the target, where its values take effect
    // and theirs would be overridden anyway.
    OrderedJson old;
    std::vector<std::string_view> moved_from;  // the texts it leaves, in reading order
    for (std::size_t i = 0; i + 1 < n; ++i) {
      FileEdit& lower = layers[i];
      OrderedJson below = providers_of(lower.object);
      auto it = below.find(key);
      if (it == below.end()) continue;
      if (jsonc_edit::has_comment_inside(lower.read.text, "provider", key)) {
        return R::error(jsonc_edit::refusal_message(
            lower.path.string(), key, {false, {}, jsonc_edit::Failure::comment_inside, {"provider", key}}));
      }
      old = old.is_null() ? *it : opencode_config_file::merged(old, *it);
      below.erase(key);
      CLIConfigIO::set_member(lower.object, "provider", std::move(below));
      changed[i] = true;
      moved_from.push_back(lower.read.text);
    }
    // What the member takes over keeps its text, from the nearest file first;
    // a renamed model's, from under its old id.
    target.sources.assign(moved_from.rbegin(), moved_from.rend());
    OrderedJson providers = providers_of(target.object);
    if (auto it = providers.find(key); it != providers.end()) {
      old = old.is_null() ? *it : opencode_config_file::merged(old, *it);
    }
    std::map<std::string, std::string> renamed;
    std::set<std::string> added;
    std::set<std::string> dropped;
    OrderedJson member = entry_to_value(entry, key, base_url, old, renamed, added, dropped);
    if (std::optional<std::string> id = unchoosable_new_id(renamed, added)) {
      return R::error("model id '" + *id +
                      "' holds '#', which OpenCode reads as the start of a variant, so it could not run "
                      "that model: choose an id without '#'");
    }
    CLIConfigIO::set_member(providers, key, std::move(member));
    CLIConfigIO::set_member(target.object, "provider", std::move(providers));
    for (const auto& [from, to] : renamed) target.renames.push_back({{"provider", key, "models"}, from, to});
    changed.back() = true;
    // Each of OpenCode's choices of model (at the top, or an agent's, a
    // mode's or a command's, in each form it is read in) follows a renamed
    // model and goes with a model taken out, in every file that names it.
    // (No model is both, and a renamed model's new id is never one taken
    // out.)
    for (std::size_t i = 0; i < n; ++i) {
      if (follow_renamed_models(layers[i].object, key, renamed)) changed[i] = true;
      if (drop_chosen_models(layers[i].object, key, dropped)) changed[i] = true;
    }
    std::vector<FileEdit> edits = {target};  // the target is written first
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (changed[i]) edits.push_back(layers[i]);
    }
    if (Status s = write_files(edits, key); !s) return R::error(s.message());
    // What was written is what a new read would find.
    std::vector<std::optional<OrderedJson>> after;
    for (const FileEdit& layer : layers) after.emplace_back(layer.object);
    return listing(files, after);
  });
}

Result<OpenCodeProvidersInfo> OpenCodeProviderConfigStore::remove(std::string_view id, const fs::path& path) {
  using R = Result<OpenCodeProvidersInfo>;
  const std::string key = trimmed(id);
  if (key.empty()) return R::error("provider id must not be empty");
  return write_lock().with_lock([&]() -> R {
    // From every file that names it: a member left in one would still count.
    // OpenCode's choices of model that name one of its models go too, from
    // whichever file holds them. The target is written first.
    const opencode_config_file::Files files = opencode_config_file::files_of(path);
    const std::size_t n = files.layers.size();
    std::vector<std::optional<CLIConfigIO::JsoncFile>> read(n);
    std::set<std::string> models;  // of the member in any file: OpenCode merges them
    for (std::size_t i = 0; i < n; ++i) {
      if (!file_exists(files.layers[i])) continue;
      Result<CLIConfigIO::JsoncFile> file = CLIConfigIO::read_jsonc_object(files.layers[i]);
      if (!file) return R::error(file.error());
      const OrderedJson providers = providers_of(file->object);
      if (auto member = providers.find(key); member != providers.end() && member->is_object()) {
        if (auto it = member->find("models"); it != member->end() && it->is_object()) {
          for (auto m = it->begin(); m != it->end(); ++m) models.insert(m.key());
        }
      }
      read[i] = std::move(*file);
    }
    std::vector<FileEdit> edits;
    std::vector<std::optional<OrderedJson>> after(n);  // each layer as it is to be
    for (std::size_t i = n; i-- > 0;) {
      if (!read[i]) continue;
      after[i] = read[i]->object;
      bool changed = false;
      auto providers = after[i]->find("provider");
      if (providers != after[i]->end() && providers->is_object() && providers->contains(key)) {
        providers->erase(key);
        changed = true;
      }
      if (drop_chosen_models(*after[i], key, models)) changed = true;
      if (changed) edits.push_back({files.layers[i], *read[i], true, *after[i]});
    }
    if (Status s = write_files(edits, key); !s) return R::error(s.message());
    // What was written is what a new read would find.
    return listing(files, after);
  });
}

// JSON forms.

namespace {

using json::field;
using json::NestedError;

const auto kOpenCodeModelFields =
    std::make_tuple(field("id", &OpenCodeModelEntry::id), field("name", &OpenCodeModelEntry::name),
                    field("originalId", &OpenCodeModelEntry::original_id));

const auto kNpmPackageFields =
    std::make_tuple(field("value", &NpmPackageOption::value), field("label", &NpmPackageOption::label));

Result<OpenCodeModelEntry> opencode_model_entry_from_json(const Json& json) {
  return json::decode_record<OpenCodeModelEntry>(json, kOpenCodeModelFields);
}

Result<NpmPackageOption> npm_package_option_from_json(const Json& json) {
  return json::decode_record<NpmPackageOption>(json, kNpmPackageFields);
}

const auto kOpenCodeProviderFields = std::make_tuple(
    field("id", &OpenCodeProviderEntry::id), field("name", &OpenCodeProviderEntry::name),
    field("npm", &OpenCodeProviderEntry::npm), field("baseURL", &OpenCodeProviderEntry::base_url),
    field("apiKey", &OpenCodeProviderEntry::api_key),
    json::list(
        "models", &OpenCodeProviderEntry::models, [](const OpenCodeModelEntry& m) { return to_json(m); },
        opencode_model_entry_from_json, NestedError::plain));

const auto kOpenCodeInfoFields = std::make_tuple(
    field("configFile", &OpenCodeProvidersInfo::config_file), field("exists", &OpenCodeProvidersInfo::exists),
    json::list(
        "providers", &OpenCodeProvidersInfo::providers, [](const OpenCodeProviderEntry& p) { return to_json(p); },
        opencode_provider_entry_from_json, NestedError::plain),
    json::list(
        "npmPackages", &OpenCodeProvidersInfo::npm_packages, [](const NpmPackageOption& o) { return to_json(o); },
        npm_package_option_from_json, NestedError::plain));

}  // namespace

Json to_json(const OpenCodeModelEntry& entry) { return json::encode_record<Json>(entry, kOpenCodeModelFields); }
Json to_json(const OpenCodeProviderEntry& entry) { return json::encode_record<Json>(entry, kOpenCodeProviderFields); }
Json to_json(const NpmPackageOption& option) { return json::encode_record<Json>(option, kNpmPackageFields); }
Json to_json(const OpenCodeProvidersInfo& info) { return json::encode_record<Json>(info, kOpenCodeInfoFields); }

Result<OpenCodeProviderEntry> opencode_provider_entry_from_json(const Json& json) {
  return json::decode_record<OpenCodeProviderEntry>(json, kOpenCodeProviderFields);
}

Result<OpenCodeProvidersInfo> opencode_providers_info_from_json(const Json& json) {
  return json::decode_record<OpenCodeProvidersInfo>(json, kOpenCodeInfoFields);
}

}  // namespace quorvane
