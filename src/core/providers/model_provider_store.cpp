/*
 * Keeps the model providers and the proxy settings in one JSON file that is the only lasting
 * state: no copy stays in memory between calls. Each public operation locks the mutex, turns the
 * file into a `FileShape`, and answers from it or changes it. A change goes through
 * `commit_locked`, which writes the shape and then builds the snapshot, where keys appear only as
 * masks. Damage met while reading is carried in the shape as `lossy`, and the write uses it to set
 * the old file aside before replacing it. The field tables at the end give the snapshot types
 * their JSON form, separate from the stored one.
 */
#include "providers/model_provider_store.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/date.hpp"
#include "base/files.hpp"
#include "base/json_lenient.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "base/json_record.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// Used when the file is readable but has no integer "proxyPort". A missing or empty file takes the
// default in `FileShape` instead, so the two numbers must stay equal.
constexpr std::int64_t kDefaultProxyPort = 15721;
constexpr std::int64_t kMinPort = 1;
constexpr std::int64_t kMaxPort = 65535;
// A fixed run of eight, so a mask does not tell how long the key is: keys of 12 and of 60
// characters both give 3 + 8 + 4 = 15.
const std::string kBullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

std::string trim_blanks(std::string_view text) { return unicode::trim(text, unicode::TrimSet::whitespace); }

// Turns present but empty text into an absent value, so a cleared form field leaves its key out of
// the file instead of storing "".
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

using json::bool_member;
using json::integer_member;
using json::number_member;
using json::string_member;

// Never fails: a member that cannot be had gets a default, the same ones the struct declares. Only
// `model` and `notes` stay absent.
ModelProviderConfig provider_from_json(const Json& object) {
  ModelProviderConfig p;
  p.id = string_member(object, "id").value_or("");
  p.agent_id = string_member(object, "agentId").value_or("");
  p.name = string_member(object, "name").value_or("");
  p.base_url = string_member(object, "baseUrl").value_or("");
  p.api_key = string_member(object, "apiKey").value_or("");
  p.api_format = string_member(object, "apiFormat").value_or("anthropic");
  p.auth_style = string_member(object, "authStyle").value_or("auto");
  p.is_full_url = bool_member(object, "isFullUrl").value_or(false);
  p.model = string_member(object, "model");
  p.notes = string_member(object, "notes");
  p.created_at_ms = number_member(object, "createdAtMs").value_or(0);
  p.sort_index = integer_member(object, "sortIndex").value_or(0);
  return p;
}

// The form for the file, with the key in the clear; what callers get goes through `masked` and
// `to_json` instead. A new field must be added here and in `provider_from_json`, or the next write
// drops it.
Json provider_to_json(const ModelProviderConfig& p) {
  Json object = {{"id", p.id},
                 {"agentId", p.agent_id},
                 {"name", p.name},
                 {"baseUrl", p.base_url},
                 {"apiKey", p.api_key},
                 {"apiFormat", p.api_format},
                 {"authStyle", p.auth_style},
                 {"isFullUrl", p.is_full_url},
                 {"createdAtMs", p.created_at_ms},
                 {"sortIndex", p.sort_index}};
  if (p.model) object["model"] = *p.model;
  if (p.notes) object["notes"] = *p.notes;
  return object;
}

}  // namespace

std::string_view description(ModelProviderStoreError error) {
  switch (error) {
    case ModelProviderStoreError::invalidName: return "provider name is required";
    case ModelProviderStoreError::invalidBaseUrl: return "base URL must start with http:// or https://";
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler can warn
  // when a new enumerator is not handled.
  return "";
}

// At the limit of 12, seven characters show and five stay hidden: "abcdefghijkl" gives "abc", the
// bullets, "ijkl". `save` compares incoming keys with this result, so the output must depend on
// the key alone.
std::string ModelProviderConfig::mask(std::string_view key) {
  std::size_t length = unicode::grapheme_count(key);
  if (length == 0) return "";
  if (length < 12) return kBullets;
  return unicode::grapheme_prefix(key, 3) + kBullets + unicode::grapheme_suffix(key, 4);
}

ModelProviderView ModelProviderConfig::masked() const {
  // Filled by position, so the order must follow the members of `ModelProviderView`. Many
  // neighbours are strings, and swapping two of them would still compile.
  return ModelProviderView{id,          agent_id,    name,  base_url, mask(api_key), !api_key.empty(), api_format,
                           auth_style, is_full_url, model, notes,    created_at_ms, sort_index};
}

ModelProviderStore::ModelProviderStore(std::optional<fs::path> file)
    : file_(file ? *file : paths::data_directory() / "model_providers.json") {}

// Reports no error of its own: it returns what could be read, defaults for the rest, and `lossy`
// when the file held something it had to pass over. A missing or empty file is a plain fresh
// start, not a loss.
ModelProviderStore::FileShape ModelProviderStore::read_locked() {
  FileShape shape;
  std::error_code ec;
  if (!fs::exists(file_, ec)) return shape;
  Result<std::string> bytes = files::read(file_);
  if (!bytes) {
    // The file is there but its content is unknown, so the next write must set it aside first.
    shape.lossy = true;
    return shape;
  }
  if (bytes->empty()) return shape;
  // The bytes are checked as UTF-8 before parsing; text that fails either step, or whose top level
  // is no object, counts as unreadable as a whole.
  std::optional<Json> parsed = utf8::is_valid(*bytes) ? json::parse(*bytes) : std::nullopt;
  if (!parsed || !parsed->is_object()) {
    shape.lossy = true;
    return shape;
  }
  const Json& root = *parsed;
  // A null member counts as absent. One of another wrong type marks the shape lossy, but the
  // remaining members are still read.
  if (auto it = root.find("providers"); it != root.end() && !it->is_null()) {
    if (!it->is_array()) {
      shape.lossy = true;
    } else {
      for (const Json& element : *it) {
        if (!element.is_object()) {
          shape.lossy = true;  // skip only this element
          continue;
        }
        shape.providers.push_back(provider_from_json(element));
      }
    }
  }
  shape.current_id = string_member(root, "currentId");
  if (auto it = root.find("currentByAgent"); it != root.end() && !it->is_null()) {
    if (!it->is_object()) {
      shape.lossy = true;
    } else {
      for (auto entry = it->begin(); entry != it->end(); ++entry) {
        if (entry.value().is_string()) {
          shape.current_by_agent[entry.key()] = entry.value().get<std::string>();
        } else {
          shape.lossy = true;
        }
      }
    }
  }
  shape.proxy_enabled = bool_member(root, "proxyEnabled").value_or(false);
  shape.proxy_port = integer_member(root, "proxyPort").value_or(kDefaultProxyPort);
  shape.failover_enabled = bool_member(root, "failoverEnabled").value_or(false);
  return shape;
}

// The order matters: make the folder, set unreadable content aside, then replace the file.
// Swapping the last two would overwrite the bytes that are to be kept.
Status ModelProviderStore::write_locked(const FileShape& shape, bool* stays) {
  std::error_code ec;
  fs::path folder = file_.parent_path();
  // The results of making the folder are dropped on purpose: if it is still missing, the write
  // below fails and gives the reason.
  if (folder == paths::data_directory()) {
    (void)paths::ensure_data_directory();
  } else if (!folder.empty() && !fs::exists(folder, ec)) {
    (void)files::ensure_directory(folder, 0700);
  }
  // The file is looked for again because it may have gone since the read, and then there is
  // nothing to keep.
  if (shape.lossy && fs::exists(file_, ec)) {
    Result<fs::path> kept = files::keep_corrupt_copy(file_);
    if (!kept) {
      log::warning("providers", "not replacing " + file_.string() + ": its unreadable content could not be kept aside");
      return Status::error("cannot save the model providers: the unreadable content of " + file_.string() +
                           " could not be kept aside (" + kept.message() + ")");
    }
    log::warning("providers", "kept the unreadable content of " + file_.string() + " as " + kept->string());
  }
  Json providers = Json::array();
  for (const ModelProviderConfig& p : shape.providers) providers.push_back(provider_to_json(p));
  // Built from the shape alone, not from the old file, so a new setting needs a line here and one
  // in `read_locked` to survive a change.
  Json root = {{"providers", providers},
               {"currentByAgent", shape.current_by_agent},
               {"proxyEnabled", shape.proxy_enabled},
               {"proxyPort", shape.proxy_port},
               {"failoverEnabled", shape.failover_enabled}};
  if (shape.current_id) root["currentId"] = *shape.current_id;
  // The file holds keys in the clear, hence mode 0600 even when the file being replaced had a
  // wider one.
  Status s = files::write_atomically(file_, json::dump_pretty(root),
                                     files::WriteOptions{
                                         .new_file_mode = 0600, .keep_existing_mode = false, .new_file_stays = stays});
  if (!s) {
    log::warning("providers", "writing the model providers failed: " + s.message());
    return Status::error("cannot save the model providers: " + s.message());
  }
  return Status::ok();
}

Result<ModelProvidersInfo> ModelProviderStore::commit_locked(const FileShape& shape) {
  // A change that did not reach the file is not shown: its caller gets the
  // reason instead.
  bool stays = false;
  // A failed write that still left the new file in place counts as done, since the next read would
  // find it. When `write_locked` gives up before writing, `stays` is still false and the error
  // goes out.
  if (Status written = write_locked(shape, &stays); !written && !stays) {
    return Result<ModelProvidersInfo>::error(written.message());
  }
  return snapshot_locked(shape);
}

ModelProvidersInfo ModelProviderStore::snapshot_locked(const FileShape& shape) {
  ModelProvidersInfo info;
  // Sorts a copy, so the order in the file stays as it was; `remove` relies on that order when it
  // picks a new current provider.
  std::vector<ModelProviderConfig> sorted = shape.providers;
  std::stable_sort(sorted.begin(), sorted.end(), [](const ModelProviderConfig& a, const ModelProviderConfig& b) {
    return a.sort_index < b.sort_index;
  });
  for (const ModelProviderConfig& p : sorted) info.providers.push_back(p.masked());
  auto exists = [&](const std::string& id) {
    return std::any_of(shape.providers.begin(), shape.providers.end(),
                       [&](const ModelProviderConfig& p) { return p.id == id; });
  };
  // A global choice that names no stored provider is left out of the snapshot but not erased from
  // the shape.
  if (shape.current_id && exists(*shape.current_id)) info.current_id = shape.current_id;
  info.current_by_agent = shape.current_by_agent;
  info.proxy_enabled = shape.proxy_enabled;
  info.proxy_port = shape.proxy_port;
  info.failover_enabled = shape.failover_enabled;
  // Both hooks are optional: without them the proxy shows as not running and without an error.
  info.proxy_running = proxy_running_provider ? proxy_running_provider() : false;
  if (proxy_error_provider) info.proxy_error = proxy_error_provider();
  return info;
}

ModelProvidersInfo ModelProviderStore::info() {
  std::lock_guard<std::mutex> guard(mu_);
  return snapshot_locked(read_locked());
}

// The name and URL are checked before the lock is taken, so a refused entry never touches the
// file. After that the id decides: a non-empty one updates, an empty one creates.
Result<ModelProvidersInfo> ModelProviderStore::save(const ModelProviderConfig& p) {
  using R = Result<ModelProvidersInfo>;
  const std::string name = trim_blanks(p.name);
  if (name.empty()) return R::error(std::string(description(ModelProviderStoreError::invalidName)));
  std::string base_url = trim_blanks(p.base_url);
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  std::string lowered = unicode::lowercase(base_url);
  if (lowered.rfind("http://", 0) != 0 && lowered.rfind("https://", 0) != 0) {
    return R::error(std::string(description(ModelProviderStoreError::invalidBaseUrl)));
  }

  std::lock_guard<std::mutex> guard(mu_);
  FileShape shape = read_locked();
  if (!p.id.empty()) {
    auto stored = std::find_if(shape.providers.begin(), shape.providers.end(),
                               [&](const ModelProviderConfig& c) { return c.id == p.id; });
    if (stored != shape.providers.end()) {
      // Starting from the stored record keeps the fields a form may not change.
      ModelProviderConfig updated = *stored;
      updated.name = name;
      updated.base_url = base_url;
      updated.api_format = p.api_format;
      updated.auth_style = p.auth_style;
      updated.is_full_url = p.is_full_url;
      updated.model = non_empty(p.model);
      updated.notes = non_empty(p.notes);
      std::string key = trim_blanks(p.api_key);
      // Callers see only the mask, so an untouched form sends the mask back. Storing it would
      // replace the real key with bullets.
      if (!key.empty() && key != ModelProviderConfig::mask(stored->api_key)) updated.api_key = key;
      *stored = std::move(updated);
    }
  } else {
    ModelProviderConfig created;
    // A UUID's 36 characters less its four dashes leave the 32 hex digits of an id.
    std::string uuid = unicode::lowercase(random::uuid());
    uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
    created.id = uuid;
    created.agent_id = p.agent_id;
    created.name = name;
    created.base_url = base_url;
    created.api_key = trim_blanks(p.api_key);
    created.api_format = p.api_format;
    created.auth_style = p.auth_style;
    created.is_full_url = p.is_full_url;
    created.model = non_empty(p.model);
    created.notes = non_empty(p.notes);
    created.created_at_ms = Date::now().unix_seconds() * 1000.0;
    // The count before the append, so the third provider gets 2. Numbers can repeat: removing 0
    // from 0, 1, 2 leaves two providers, and the next one also gets 2; the stable sort then lists
    // it after the older 2.
    created.sort_index = static_cast<std::int64_t>(shape.providers.size());
    // Must come before the move below, which leaves `created.id` unspecified.
    if (!shape.current_id) shape.current_id = created.id;
    shape.providers.push_back(std::move(created));
  }
  return commit_locked(shape);
}

Result<ModelProvidersInfo> ModelProviderStore::remove(std::string_view id) {
  std::lock_guard<std::mutex> guard(mu_);
  FileShape shape = read_locked();
  std::erase_if(shape.providers, [&](const ModelProviderConfig& p) { return p.id == id; });
  // Without this the agent would keep a choice that no longer exists, and `current_id` would
  // return nothing for it instead of falling back to the global one.
  std::erase_if(shape.current_by_agent, [&](const auto& entry) { return entry.second == id; });
  if (!shape.current_id || *shape.current_id == id) {
    // The first in file order, not by sort index. With no provider left the choice becomes absent
    // and its key is not written.
    shape.current_id = shape.providers.empty() ? std::nullopt : std::optional<std::string>(shape.providers.front().id);
  }
  return commit_locked(shape);
}

Result<ModelProvidersInfo> ModelProviderStore::switch_current(std::string_view id, std::string_view agent_id) {
  std::lock_guard<std::mutex> guard(mu_);
  FileShape shape = read_locked();
  auto provider = std::find_if(shape.providers.begin(), shape.providers.end(),
                               [&](const ModelProviderConfig& p) { return p.id == id; });
  // Not an error: the caller gets an ordinary snapshot with the choices unchanged, and must look
  // at them to see that nothing was switched.
  if (provider == shape.providers.end()) return snapshot_locked(shape);
  if (agent_id.empty()) {
    shape.current_id = std::string(id);
  } else {
    // A provider without an agent serves every agent. This check guards per-agent choices only; a
    // global choice takes a provider tied to one agent too.
    if (!provider->agent_id.empty() && provider->agent_id != agent_id) return snapshot_locked(shape);
    shape.current_by_agent[std::string(agent_id)] = std::string(id);
  }
  return commit_locked(shape);
}

Result<ModelProvidersInfo> ModelProviderStore::set_proxy(bool enabled, std::int64_t port) {
  std::lock_guard<std::mutex> guard(mu_);
  FileShape shape = read_locked();
  shape.proxy_enabled = enabled;
  // A port out of range is ignored without an error while the switch still applies:
  // `set_proxy(true, 70000)` turns the proxy on and keeps the old port.
  if (port >= kMinPort && port <= kMaxPort) shape.proxy_port = port;
  return commit_locked(shape);
}

Result<ModelProvidersInfo> ModelProviderStore::set_failover(bool enabled) {
  std::lock_guard<std::mutex> guard(mu_);
  FileShape shape = read_locked();
  shape.failover_enabled = enabled;
  return commit_locked(shape);
}

std::optional<std::string> ModelProviderStore::current_id(std::string_view agent_id) {
  std::lock_guard<std::mutex> guard(mu_);
  FileShape shape = read_locked();
  auto exists = [&](const std::string& pid) {
    return std::any_of(shape.providers.begin(), shape.providers.end(),
                       [&](const ModelProviderConfig& p) { return p.id == pid; });
  };
  if (!agent_id.empty()) {
    auto it = shape.current_by_agent.find(std::string(agent_id));
    if (it != shape.current_by_agent.end()) {
      // An agent's own choice is final: when its provider is gone the answer is none, not the
      // global choice, which serves only agents without an entry.
      return exists(it->second) ? std::optional<std::string>(it->second) : std::nullopt;
    }
  }
  if (shape.current_id && exists(*shape.current_id)) return shape.current_id;
  return std::nullopt;
}

// All three values come from one read under the lock, so they belong to the same state of the
// file. No hook is called here.
ModelProviderStore::ProxyConfig ModelProviderStore::proxy_config() {
  std::lock_guard<std::mutex> guard(mu_);
  FileShape shape = read_locked();
  return ProxyConfig{shape.proxy_enabled, shape.proxy_port, shape.failover_enabled};
}

// JSON forms.

namespace {

using json::field;

// Reading order; a `Json` object keeps its keys sorted whatever the order.
const auto kViewFields = std::make_tuple(
    field("id", &ModelProviderView::id), field("agentId", &ModelProviderView::agent_id),
    field("name", &ModelProviderView::name), field("baseUrl", &ModelProviderView::base_url),
    field("apiKeyMasked", &ModelProviderView::api_key_masked), field("hasKey", &ModelProviderView::has_key),
    field("apiFormat", &ModelProviderView::api_format), field("authStyle", &ModelProviderView::auth_style),
    field("isFullUrl", &ModelProviderView::is_full_url), field("model", &ModelProviderView::model),
    field("notes", &ModelProviderView::notes), field("createdAtMs", &ModelProviderView::created_at_ms),
    field("sortIndex", &ModelProviderView::sort_index));

// The lambda picks the right `to_json` overload, which the bare name could not do. Each nested
// provider is encoded and decoded through the view's own functions.
const auto kInfoFields = std::make_tuple(
    json::list(
        "providers", &ModelProvidersInfo::providers, [](const ModelProviderView& v) { return to_json(v); },
        model_provider_view_from_json, json::NestedError::plain),
    field("currentId", &ModelProvidersInfo::current_id), field("currentByAgent", &ModelProvidersInfo::current_by_agent),
    field("proxyEnabled", &ModelProvidersInfo::proxy_enabled), field("proxyPort", &ModelProvidersInfo::proxy_port),
    field("proxyRunning", &ModelProvidersInfo::proxy_running),
    field("failoverEnabled", &ModelProvidersInfo::failover_enabled),
    field("proxyError", &ModelProvidersInfo::proxy_error));

}  // namespace

// Encoding and decoding share one field table per type, so a key renamed there changes in both
// directions at once.
Json to_json(const ModelProviderView& v) { return json::encode_record<Json>(v, kViewFields); }
Json to_json(const ModelProvidersInfo& info) { return json::encode_record<Json>(info, kInfoFields); }

Result<ModelProviderView> model_provider_view_from_json(const Json& json) {
  return json::decode_record<ModelProviderView>(json, kViewFields);
}

Result<ModelProvidersInfo> model_providers_info_from_json(const Json& json) {
  return json::decode_record<ModelProvidersInfo>(json, kInfoFields);
}

}  // namespace quorvane
