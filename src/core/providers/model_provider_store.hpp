// The system's own list of model providers for a local forwarding proxy,
// with the current provider (globally and per agent) and the proxy's switch,
// port and failover setting, kept in `~/.quorvane/model_providers.json`.
//
// The file is the state: every operation takes the store's lock, reads the
// file, applies its change, replaces the file atomically (mode 0600 from
// creation) and returns a fresh snapshot in which every API key is masked.
// A change whose write fails is not shown: every change then fails with the
// reason and the file keeps what it held.
// Reading is lenient key by key; an element of the provider list that cannot
// be read is skipped, and before a file that could not be read in full is
// overwritten its old bytes are kept beside it ("<name>.corrupt-<unix ms>").
//
// Thread-safe: one plain mutex per store, held for the whole of each
// operation (the hooks are called with it held and must not call back into
// the store). No lock between processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane {

struct ModelProviderView;

/// One stored provider. An empty `id` in a record given to `save` asks for a
/// new provider.
struct ModelProviderConfig {
  std::string id;                  ///< 32 lower-case hex digits
  std::string agent_id;            ///< empty: serves any agent
  std::string name;
  std::string base_url;            ///< http(s), no trailing "/"
  std::string api_key;             ///< in the clear
  std::string api_format = "anthropic";  ///< "anthropic", "openai_chat", "openai_responses"
  std::string auth_style = "auto";       ///< "auto", "bearer", "x-api-key"
  bool is_full_url = false;
  std::optional<std::string> model;
  std::optional<std::string> notes;
  double created_at_ms = 0;
  std::int64_t sort_index = 0;

  bool operator==(const ModelProviderConfig&) const = default;

  /// "" for an empty key; eight bullets (U+2022) for 1 to 11 characters;
  /// else the first 3 characters, eight bullets and the last 4 (characters
  /// are grapheme clusters).
  static std::string mask(std::string_view key);
  ModelProviderView masked() const;
};

/// A provider as the user interface sees it: the key replaced by its mask.
struct ModelProviderView {
  std::string id;
  std::string agent_id;
  std::string name;
  std::string base_url;
  std::string api_key_masked;
  bool has_key = false;
  std::string api_format;
  std::string auth_style;
  bool is_full_url = false;
  std::optional<std::string> model;
  std::optional<std::string> notes;
  double created_at_ms = 0;
  std::int64_t sort_index = 0;
  bool operator==(const ModelProviderView&) const = default;
};

struct ModelProvidersInfo {
  std::vector<ModelProviderView> providers;  ///< by sort index, stable
  std::optional<std::string> current_id;     ///< only when a stored provider has it
  std::map<std::string, std::string> current_by_agent;  ///< as stored
  bool proxy_enabled = false;
  std::int64_t proxy_port = 15721;
  bool proxy_running = false;
  bool failover_enabled = false;
  std::optional<std::string> proxy_error;
  bool operator==(const ModelProvidersInfo&) const = default;
};

/// JSON forms with the wire keys ("agentId", "baseUrl", "apiKeyMasked",
/// "hasKey", "apiFormat", "authStyle", "isFullUrl", "createdAtMs",
/// "sortIndex"; "currentId", "currentByAgent", "proxyEnabled", "proxyPort",
/// "proxyRunning", "failoverEnabled", "proxyError"); optional fields are
/// left out when absent.
Json to_json(const ModelProviderView& view);
Json to_json(const ModelProvidersInfo& info);
Result<ModelProviderView> model_provider_view_from_json(const Json& json);
Result<ModelProvidersInfo> model_providers_info_from_json(const Json& json);

enum class ModelProviderStoreError {
  invalidName,     ///< "provider name is required"
  invalidBaseUrl,  ///< "base URL must start with http:// or https://"
};
std::string_view description(ModelProviderStoreError error);
inline std::string_view describe(ModelProviderStoreError error) { return description(error); }

class ModelProviderStore {
 public:
  /// A store for `file` (default: `~/.quorvane/model_providers.json`).
  explicit ModelProviderStore(std::optional<std::filesystem::path> file = std::nullopt);
  ModelProviderStore(const ModelProviderStore&) = delete;
  ModelProviderStore& operator=(const ModelProviderStore&) = delete;

  const std::filesystem::path& file() const { return file_; }

  ModelProvidersInfo info();

  /// Adds (empty id) or changes (id of a stored provider) a provider. A
  /// change keeps the stored agent, creation time and position, and keeps the
  /// stored key when the given key is empty or its mask. An unknown non-empty
  /// id changes nothing. Fails with the descriptions of
  /// `ModelProviderStoreError`, before the file is read, and with the reason
  /// when the file could not be written (the file is left as it was).
  Result<ModelProvidersInfo> save(const ModelProviderConfig& provider);
  /// Removes every provider with `id` and the per-agent choices naming it; a
  /// missing or removed global choice becomes the first remaining provider.
  /// Fails with the reason when the file could not be written (as do the
  /// three below; the file is left as it was).
  Result<ModelProvidersInfo> remove(std::string_view id);
  /// Makes `id` current globally (`agent_id` empty) or for one agent (when
  /// the provider serves that agent). Writes nothing for an unknown id or a
  /// provider of another agent.
  Result<ModelProvidersInfo> switch_current(std::string_view id, std::string_view agent_id);
  /// The port changes only when `port` is within 1-65535.
  Result<ModelProvidersInfo> set_proxy(bool enabled, std::int64_t port);
  Result<ModelProvidersInfo> set_failover(bool enabled);

  /// The current provider of `agent_id` (its own choice when it has one,
  /// else the global one), only when that provider exists.
  std::optional<std::string> current_id(std::string_view agent_id);

  struct ProxyConfig {
    bool enabled = false;
    std::int64_t port = 15721;
    bool failover = false;
  };
  ProxyConfig proxy_config();

  /// Hooks for a host that runs the proxy; absent by default. Set them before
  /// the store is shared between threads.
  std::function<bool()> proxy_running_provider;
  std::function<std::optional<std::string>()> proxy_error_provider;

 private:
  struct FileShape {
    std::vector<ModelProviderConfig> providers;
    std::optional<std::string> current_id;
    std::map<std::string, std::string> current_by_agent;
    bool proxy_enabled = false;
    std::int64_t proxy_port = 15721;
    bool failover_enabled = false;
    /// The file held bytes that this read could not take in full.
    bool lossy = false;
  };

  FileShape read_locked();                     // requires mu_ held
  /// Replaces the file with `shape`; fails, leaving the file as it was, when
  /// the file cannot be written or its unreadable content cannot be kept
  /// aside first.
  /// `stays`, when given: whether a failed write left the new file at the
  /// name all the same (it is then in force). Requires mu_ held.
  Status write_locked(const FileShape& shape, bool* stays = nullptr);
  /// Writes `shape` and returns its snapshot; the reason when the write
  /// failed (the file still holds what it held).
  Result<ModelProvidersInfo> commit_locked(const FileShape& shape);  // requires mu_ held
  ModelProvidersInfo snapshot_locked(const FileShape& shape);  // requires mu_ held

  std::mutex mu_;
  const std::filesystem::path file_;
};

}  // namespace quorvane
