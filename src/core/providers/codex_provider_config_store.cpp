#include "providers/codex_provider_config_store.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json_record.hpp"
#include "base/paths.hpp"
#include "base/unicode.hpp"
#include "agents/cli_config_io.hpp"
#include "providers/cli_config_lock.hpp"
#include "providers/toml_editor.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTablePrefix = "model_providers";

CLIConfigLock& write_lock() {
  static CLIConfigLock lock;
  return lock;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string trimmed(std::string_view text) { return unicode::trim(text); }

std::string table_of(std::string_view id) { return std::string(kTablePrefix) + "." + std::string(id); }

bool is_or_is_below(std::string_view name, std::string_view root) {
  return name == root || (name.size() > root.size() && name.substr(0, root.size()) == root && name[root.size()] == '.');
}

/// Why the editor must leave this file alone for provider `id`, if it must:
/// its top-level `model_providers` is an inline table `{…}` that holds
/// providers (which a table header cannot extend and which removing would
/// delete with every provider in it), or `id` is already defined inline or
/// by dotted keys, which a second definition as a table would make invalid.
/// A top-level `model_providers` that is no table at all (a string, a
/// number, an array…) or an empty inline table `{}` defines no provider: a
/// save removes its line.
std::optional<std::string> unsafe_to_edit(const MiniTOML& doc, std::string_view id, const fs::path& path) {
  if (auto top = doc.top_scalars().find(std::string(kTablePrefix)); top != doc.top_scalars().end()) {
    // The value as written tells its kind (a string that merely reads "{}"
    // is no table); read without its comment, it tells an empty table.
    const std::string written = trimmed(doc.value_text("", kTablePrefix).value_or(""));
    const bool inline_table = !written.empty() && written.front() == '{';
    std::string compact;
    for (char c : doc.top_value(kTablePrefix).value_or("")) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') compact += c;
    }
    const bool empty_inline_table = inline_table && compact == "{}";
    if (inline_table && !empty_inline_table) {
      return "cannot edit " + path.string() +
             ": its model_providers is an inline table; write each provider as a [model_providers.<id>] "
             "table by hand first";
    }
  }
  const std::string provider = MiniTOML::canonical_name(id);
  const std::string dotted = MiniTOML::canonical_name(table_of(id));
  bool inline_or_dotted = std::any_of(doc.top_scalars().begin(), doc.top_scalars().end(),
                                      [&](const auto& key) { return is_or_is_below(key.first, dotted); });
  if (auto table = doc.tables().find(std::string(kTablePrefix)); table != doc.tables().end()) {
    inline_or_dotted = inline_or_dotted ||
                       std::any_of(table->second.fields.begin(), table->second.fields.end(),
                                   [&](const auto& key) { return is_or_is_below(key.first, provider); });
  }
  if (inline_or_dotted) {
    return "cannot edit " + path.string() + ": provider '" + std::string(id) +
           "' is defined there inline or by dotted keys; write it as a [model_providers." + std::string(id) +
           "] table by hand first";
  }
  return std::nullopt;
}

/// One provider as the file defines it: by its own table, by sub-tables
/// only, inline or by dotted keys.
struct ProviderDef {
  /// Its direct keys ("name", "base_url", …) with their values read as text.
  std::map<std::string, std::string> fields;
  bool own_table = false;  ///< [model_providers.<id>] exists
  bool tables = false;     ///< a header at or below [model_providers.<id>] exists
};

void absorb(std::map<std::string, ProviderDef>& defs, const std::string& relative, const std::string& value_text,
            int depth = 0) {
  if (depth > 2) return;
  if (relative.empty()) {
    // model_providers = { id = {…}, … }
    if (auto entries = MiniTOML::inline_table_entries(value_text)) {
      for (const auto& [key, value] : *entries) absorb(defs, key, value, depth + 1);
    }
    return;
  }
  std::vector<std::string> parts = MiniTOML::name_components(relative);
  const std::string& id = parts.front();
  if (parts.size() == 1) {
    auto entries = MiniTOML::inline_table_entries(value_text);
    if (!entries) return;
    ProviderDef& def = defs[id];
    for (const auto& [key, value] : *entries) {
      if (MiniTOML::name_components(key).size() == 1) def.fields[key] = MiniTOML::parse_value(value);
    }
    return;
  }
  ProviderDef& def = defs[id];
  if (parts.size() == 2) def.fields[parts[1]] = MiniTOML::parse_value(value_text);
}

/// The header that makes `name` (a canonical table name) or a table above
/// it an array of tables, if one does: what such a header opens belongs to
/// the array's last element.
std::optional<std::string> array_of_tables_over(const MiniTOML& doc, std::string_view name) {
  for (const MiniTOML::HeaderSpan& header : doc.headers()) {
    std::string_view array = header.name;
    if (array.substr(0, MiniTOML::kArrayTablePrefix.size()) != MiniTOML::kArrayTablePrefix) continue;
    array.remove_prefix(MiniTOML::kArrayTablePrefix.size());
    if (is_or_is_below(name, array)) return std::string(array);
  }
  return std::nullopt;
}

/// Every provider the file defines, by id (one name component, canonical).
/// Tables under an array of tables are parts of its elements, not providers.
std::map<std::string, ProviderDef> provider_defs(const MiniTOML& doc) {
  std::map<std::string, ProviderDef> defs;
  const std::string prefix = std::string(kTablePrefix) + ".";
  for (const auto& [name, table] : doc.tables()) {
    if (array_of_tables_over(doc, name)) continue;
    if (name == kTablePrefix) {
      for (const auto& [key, line] : table.fields) {
        absorb(defs, key, doc.value_text(name, key).value_or(""));
      }
      continue;
    }
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    std::vector<std::string> parts = MiniTOML::name_components(std::string_view(name).substr(prefix.size()));
    ProviderDef& def = defs[parts.front()];
    def.tables = true;
    if (parts.size() > 1) continue;  // a sub-table belongs to its provider
    def.own_table = true;
    for (const auto& [key, line] : table.fields) {
      if (MiniTOML::name_components(key).size() == 1) def.fields[key] = doc.table_value(name, key).value_or("");
    }
  }
  for (const auto& [key, line] : doc.top_scalars()) {
    if (key == kTablePrefix) {
      absorb(defs, std::string(), doc.value_text("", key).value_or(""));
    } else if (key.compare(0, prefix.size(), prefix) == 0) {
      absorb(defs, key.substr(prefix.size()), doc.value_text("", key).value_or(""));
    }
  }
  return defs;
}

std::optional<std::string> field(const ProviderDef& def, const std::string& key) {
  auto it = def.fields.find(key);
  if (it == def.fields.end()) return std::nullopt;
  return it->second;
}

/// The message refusing an edit that would define `name` a second time.
std::string name_taken(const fs::path& path, std::string_view name) {
  return "cannot edit " + path.string() + ": " + std::string(name) +
         " is already defined there in another form (a table, an array of tables or dotted keys), which Codex "
         "would reject; change it by hand first";
}

/// The file's text for an edit: empty for a missing file; no value when the
/// file exists but cannot be read or is not UTF-8.
std::optional<std::string> read_for_edit(const fs::path& path) {
  if (std::optional<std::string> text = CLIConfigIO::read_text(path)) return text;
  if (file_exists(path)) return std::nullopt;
  return std::string();
}

/// The text of a file that holds nothing yet, laid out as a person writes
/// one: the top-level keys ("model_provider" and, when given, "model"), an
/// empty line, the provider's table header and a final line break. The
/// save then fills the table as in any other file.
std::string new_file_text(std::string_view table, std::string_view id, std::string_view model) {
  std::string text = "model_provider = " + MiniTOML::quote(id) + "\n";
  if (!model.empty()) text += "model = " + MiniTOML::quote(model) + "\n";
  return text + "\n[" + std::string(table) + "]\n";
}

/// The listing of a document's text.
CodexProvidersInfo collect(const std::string& text, const fs::path& path, bool exists) {
  CodexProvidersInfo info;
  info.config_file = path.string();
  info.exists = exists;
  info.wire_apis = CodexProviderConfigStore::wire_apis();
  if (CLIConfigIO::is_blank(text)) return info;
  MiniTOML doc(text);
  info.active_id = doc.top_value("model_provider").value_or("");
  const std::string top_model = doc.top_value("model").value_or("");
  const std::optional<std::string> top_key = doc.top_value("experimental_bearer_token");
  for (const auto& [id, def] : provider_defs(doc)) {
    CodexProviderEntry entry;
    entry.id = id;
    if (entry.id.empty()) continue;
    entry.name = field(def, "name").value_or(entry.id);
    entry.base_url = field(def, "base_url").value_or("");
    entry.wire_api = field(def, "wire_api").value_or(std::string(CodexProviderConfigStore::kDefaultWireApi));
    entry.api_key = field(def, "experimental_bearer_token").value_or(top_key.value_or(""));
    entry.active = entry.id == info.active_id;
    if (entry.active) entry.model = top_model;
    info.providers.push_back(std::move(entry));
  }
  std::stable_sort(info.providers.begin(), info.providers.end(),
                   [](const CodexProviderEntry& a, const CodexProviderEntry& b) { return a.id < b.id; });
  return info;
}

Result<CodexProvidersInfo> write_and_list(const MiniTOML& doc, const fs::path& path) {
  if (Status s = CLIConfigIO::write_text(path, doc.render()); !s) {
    return Result<CodexProvidersInfo>::error(s.message());
  }
  return CodexProviderConfigStore::list(path);
}

}  // namespace

const std::vector<WireApiOption>& CodexProviderConfigStore::wire_apis() {
  static const std::vector<WireApiOption> table = {
      {"chat", "Chat Completions"},
      {"responses", "Responses"},
  };
  return table;
}

std::vector<fs::path> CodexProviderConfigStore::config_paths() { return {paths::home() / ".codex" / "config.toml"}; }

fs::path CodexProviderConfigStore::resolve_config_path() {
  std::vector<fs::path> candidates = config_paths();
  for (const fs::path& p : candidates) {
    if (file_exists(p)) return p;
  }
  return candidates.front();
}

bool CodexProviderConfigStore::is_valid_provider_key(std::string_view key) {
  return quorvane::is_valid_provider_key(key);
}

std::string CodexProviderConfigStore::slugify_provider_key(std::string_view display_name) {
  return quorvane::slugify_provider_key(display_name);
}

bool CodexProviderConfigStore::is_reserved_provider_key(std::string_view key) {
  return quorvane::is_reserved_provider_key(key);
}

CodexProvidersInfo CodexProviderConfigStore::list(const fs::path& path) {
  const bool exists = file_exists(path);
  std::optional<std::string> text = CLIConfigIO::read_text(path);
  return collect(text.value_or(""), path, exists);
}

Result<CodexProvidersInfo> CodexProviderConfigStore::save(const CodexProviderEntry& entry, const fs::path& path) {
  using R = Result<CodexProvidersInfo>;
  const std::string id = trimmed(entry.id);
  if (!is_valid_provider_key(id)) {
    return R::error("invalid provider key '" + id +
                    "': use lowercase letters, digits and single dashes (e.g. my-deepseek)");
  }
  if (is_reserved_provider_key(id)) {
    return R::error("cannot override Codex built-in provider `" + id +
                    "` (Codex 0.148+ rejects the whole config); pick a custom id");
  }
  const std::string name = trimmed(entry.name);
  if (name.empty()) return R::error("provider name must not be empty (Codex rejects unnamed provider tables)");
  const std::string base_url = trimmed(entry.base_url);
  if (base_url.empty()) return R::error("base_url must not be empty");
  if (base_url.rfind("http://", 0) != 0 && base_url.rfind("https://", 0) != 0) {
    return R::error("base_url must start with http:// or https://");
  }
  std::string wire_api = trimmed(entry.wire_api);
  if (wire_api.empty()) wire_api = std::string(kDefaultWireApi);
  const auto& options = wire_apis();
  if (std::none_of(options.begin(), options.end(), [&](const WireApiOption& o) { return o.value == wire_api; })) {
    std::string expected;
    for (const WireApiOption& o : options) expected += (expected.empty() ? "" : ", ") + o.value;
    return R::error("invalid wire_api '" + wire_api + "': expected one of " + expected);
  }
  const std::string api_key = trimmed(entry.api_key);
  const std::string model = trimmed(entry.model);

  return write_lock().with_lock([&]() -> R {
    std::optional<std::string> text = read_for_edit(path);
    // Never replace a file we cannot read with one built from nothing.
    if (!text) return R::error("read " + path.string() + " failed");
    const std::string table = MiniTOML::canonical_name(table_of(id));
    // Nothing to keep (no file, or an empty one): the file is laid out anew.
    MiniTOML doc(text->empty() ? new_file_text(table, id, model) : *text);
    if (auto reason = unsafe_to_edit(doc, id, path)) return R::error(*reason);
    if (doc.top_scalars().count(std::string(kTablePrefix)) > 0) doc.remove_top_field(kTablePrefix);

    // Codex needs the table's name, base_url and wire_api: each is written
    // unless the table already holds that very string (whose line then stays
    // as written, quotes and comment included). So is the key, when there is
    // one.
    auto holds = [&](const std::string& key, const std::string& value) {
      const std::optional<std::string> written = doc.value_text(table, key);
      return written && !written->empty() && (written->front() == '"' || written->front() == '\'') &&
             doc.table_value(table, key) == value;
    };
    const bool set_provider = doc.top_value("model_provider") != id;
    const bool set_model = !model.empty() && trimmed(doc.top_value("model").value_or("")) != model;
    const bool set_name = !holds("name", name);
    const bool set_base_url = !holds("base_url", base_url);
    const bool set_wire_api = !holds("wire_api", wire_api);
    const bool set_api_key = api_key.empty() ? doc.table_value(table, "experimental_bearer_token").has_value()
                                             : !holds("experimental_bearer_token", api_key);

    // Every name the save writes must be free, or Codex rejects the file.
    std::vector<std::pair<std::string, std::string>> values;  // (table, key), the top level as ""
    if (set_provider) values.emplace_back("", "model_provider");
    if (set_model) values.emplace_back("", "model");
    if (set_name) values.emplace_back(table, "name");
    if (set_base_url) values.emplace_back(table, "base_url");
    if (set_wire_api) values.emplace_back(table, "wire_api");
    if (set_api_key && !api_key.empty()) values.emplace_back(table, "experimental_bearer_token");
    if (!doc.can_define_table(table)) return R::error(name_taken(path, table));
    for (const auto& [owner, key] : values) {
      if (!doc.can_set_value(owner, key)) return R::error(name_taken(path, owner.empty() ? key : owner + "." + key));
    }

    if (set_provider) doc.set_top_string("model_provider", id);
    doc.ensure_table(table);
    if (set_name) doc.set_table_string(table, "name", name);
    if (set_base_url) doc.set_table_string(table, "base_url", base_url);
    if (set_wire_api) doc.set_table_string(table, "wire_api", wire_api);
    if (set_api_key) {
      if (!api_key.empty()) {
        doc.set_table_string(table, "experimental_bearer_token", api_key);
      } else {
        doc.remove_table_field(table, "experimental_bearer_token");
      }
    }
    if (set_model) doc.set_top_string("model", model);
    return write_and_list(doc, path);
  });
}

Result<CodexProvidersInfo> CodexProviderConfigStore::activate(std::string_view raw_id, const fs::path& path) {
  using R = Result<CodexProvidersInfo>;
  const std::string id = trimmed(raw_id);
  if (id.empty()) return R::error("provider id must not be empty");
  return write_lock().with_lock([&]() -> R {
    MiniTOML doc(CLIConfigIO::read_text(path).value_or(""));
    // Any provider the file defines, whatever its form: only the top-level
    // key changes.
    if (provider_defs(doc).count(MiniTOML::canonical_name(id)) == 0) {
      return R::error("provider '" + id + "' not found in config.toml");
    }
    if (doc.top_value("model_provider") == id) return list(path);
    if (!doc.can_set_value("", "model_provider")) return R::error(name_taken(path, "model_provider"));
    doc.set_top_string("model_provider", id);
    return write_and_list(doc, path);
  });
}

Result<CodexProvidersInfo> CodexProviderConfigStore::remove(std::string_view raw_id, const fs::path& path) {
  using R = Result<CodexProvidersInfo>;
  const std::string id = trimmed(raw_id);
  if (id.empty()) return R::error("provider id must not be empty");
  return write_lock().with_lock([&]() -> R {
    if (!file_exists(path)) return list(path);
    // An id names one provider; a sub-table such as foo.http_headers is
    // part of its provider, not one of its own.
    if (MiniTOML::name_components(MiniTOML::canonical_name(id)).size() != 1) return list(path);
    MiniTOML doc(CLIConfigIO::read_text(path).value_or(""));
    const std::string table = table_of(id);
    const bool was_active = doc.top_value("model_provider") == id;
    const std::map<std::string, ProviderDef> defs = provider_defs(doc);
    const auto def = defs.find(MiniTOML::canonical_name(id));
    const bool had_table = def != defs.end() && def->second.tables;
    if (auto reason = unsafe_to_edit(doc, id, path)) return R::error(*reason);
    // Under an array of tables, [model_providers.<id>] and what follows it
    // belong to the array's last element: removing them would delete the
    // user's data. A save is refused there; so is the delete.
    const std::string canonical_table = MiniTOML::canonical_name(table);
    if (array_of_tables_over(doc, canonical_table)) return R::error(name_taken(path, canonical_table));
    if (!had_table && !was_active) return list(path);
    doc.remove_table_tree(table);
    if (was_active) {
      doc.remove_top_field("model_provider");
      doc.remove_top_field("model");
    }
    // The shared key stays while some provider still relies on it.
    const std::map<std::string, ProviderDef> remaining = provider_defs(doc);
    const bool key_still_used = std::any_of(remaining.begin(), remaining.end(), [](const auto& d) {
      return d.second.fields.count("experimental_bearer_token") == 0;
    });
    if (!key_still_used) doc.remove_top_field("experimental_bearer_token");
    // Once no provider is left, a bare [model_providers] goes with the lines
    // it owns. One that still defines a provider by its keys stays.
    if (remaining.empty()) doc.remove_table(kTablePrefix);
    return write_and_list(doc, path);
  });
}

// JSON forms.

namespace {

using json::field;
using json::NestedError;

const auto kEntryFields = std::make_tuple(
    field("id", &CodexProviderEntry::id), field("name", &CodexProviderEntry::name),
    field("baseURL", &CodexProviderEntry::base_url), field("wireApi", &CodexProviderEntry::wire_api),
    field("apiKey", &CodexProviderEntry::api_key), field("model", &CodexProviderEntry::model),
    field("active", &CodexProviderEntry::active));

const auto kWireApiFields =
    std::make_tuple(field("value", &WireApiOption::value), field("label", &WireApiOption::label));

Result<WireApiOption> wire_api_option_from_json(const Json& json) {
  return json::decode_record<WireApiOption>(json, kWireApiFields);
}

const auto kInfoFields = std::make_tuple(
    field("configFile", &CodexProvidersInfo::config_file), field("exists", &CodexProvidersInfo::exists),
    field("activeId", &CodexProvidersInfo::active_id),
    json::list(
        "providers", &CodexProvidersInfo::providers, [](const CodexProviderEntry& p) { return to_json(p); },
        codex_provider_entry_from_json, NestedError::plain),
    json::list(
        "wireApis", &CodexProvidersInfo::wire_apis, [](const WireApiOption& o) { return to_json(o); },
        wire_api_option_from_json, NestedError::plain));

}  // namespace

Json to_json(const CodexProviderEntry& entry) { return json::encode_record<Json>(entry, kEntryFields); }
Json to_json(const WireApiOption& option) { return json::encode_record<Json>(option, kWireApiFields); }
Json to_json(const CodexProvidersInfo& info) { return json::encode_record<Json>(info, kInfoFields); }

Result<CodexProviderEntry> codex_provider_entry_from_json(const Json& json) {
  return json::decode_record<CodexProviderEntry>(json, kEntryFields);
}

Result<CodexProvidersInfo> codex_providers_info_from_json(const Json& json) {
  return json::decode_record<CodexProvidersInfo>(json, kInfoFields);
}

}  // namespace quorvane
