// The command surface of the desktop user interface: every operation through
// which the desktop's state store and settings pages read and change the
// core. It holds no state of its own: each operation reads or writes the
// stores it was given (the process-wide ones for `shared()`) and hands back
// plain records.
//
// Threading: the synchronous operations run on the caller's thread (the
// desktop calls them on its main thread) and may block it for file reads.
// The operations that may take seconds (the model-list fetch, sending,
// approvals, environment checks and installs) return a future: their work
// runs on a thread of its own and the future holds the result; the caller
// decides where to continue. `services` must outlive the surface.
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "desktop/model_list_fetch.hpp"
#include "providers/claude_config_store.hpp"
#include "providers/codex_provider_config_store.hpp"
#include "providers/model_provider_store.hpp"
#include "providers/opencode_provider_config_store.hpp"
#include "providers/pi_provider_config_store.hpp"
#include "providers/provider_catalog.hpp"

namespace quorvane {

class DesktopCommands {
 public:
  /// The surface's own errors, with the messages the desktop shows.
  enum class CommandError {
    unknownAgent,          ///< "unknown agent"
    conversationNotFound,  ///< "conversation not found"
  };
  static std::string_view description(CommandError error);

  struct Services {
    /// The forwarding proxy's provider store; must outlive the surface.
    ModelProviderStore* model_providers = nullptr;
    /// The model-list address of a vendor preset; empty function: the
    /// catalog's `modelsUrl`. Test seam for pointing a preset at a loopback
    /// server.
    std::function<std::optional<std::string>(const std::string& provider_id)> models_url;
  };

  explicit DesktopCommands(Services services);
  DesktopCommands(const DesktopCommands&) = delete;
  DesktopCommands& operator=(const DesktopCommands&) = delete;

  /// The surface over the process-wide stores.
  static DesktopCommands& shared();

  // --- The agents' own provider configuration --------------------------------
  // Each resolves the agent's file under the home folder and returns the
  // file's whole provider state after the action; a change that fails
  // returns the store's message and leaves the file untouched.

  OpenCodeProvidersInfo openCodeProviders();
  Result<OpenCodeProvidersInfo> saveOpenCodeProvider(const OpenCodeProviderEntry& entry);
  Result<OpenCodeProvidersInfo> deleteOpenCodeProvider(const std::string& id);
  ClaudeProvidersInfo claudeProvider();
  Result<ClaudeProvidersInfo> saveClaudeProvider(const ClaudeProviderEntry& entry);
  Result<ClaudeProvidersInfo> deleteClaudeProvider();
  /// A missing, unreadable or non-UTF-8 file lists no providers (a leading
  /// byte-order mark is skipped); the wire-protocol list is always there.
  CodexProvidersInfo codexProviders();
  Result<CodexProvidersInfo> saveCodexProvider(const CodexProviderEntry& entry);
  Result<CodexProvidersInfo> deleteCodexProvider(const std::string& id);
  Result<CodexProvidersInfo> activateCodexProvider(const std::string& id);
  /// models.json and the "settings.json" beside it.
  PiProvidersInfo piProviders();
  Result<PiProvidersInfo> savePiProvider(const PiProviderEntry& entry);
  Result<PiProvidersInfo> deletePiProvider(const std::string& id);
  Result<PiProvidersInfo> activatePiProvider(const std::string& id, const std::optional<std::string>& model);

  // --- Model providers of the forwarding proxy -------------------------------

  /// The store's state; a missing or broken file reads as the defaults and
  /// nothing is written.
  ModelProvidersInfo modelProviders();
  /// Fails only with "provider name is required" or "base URL must start
  /// with http:// or https://".
  Result<ModelProvidersInfo> saveModelProvider(const ModelProviderConfig& provider);
  ModelProvidersInfo deleteModelProvider(const std::string& id);
  ModelProvidersInfo switchModelProvider(const std::string& id, const std::string& agent_id);
  /// A port below 1 keeps the stored port.
  ModelProvidersInfo setModelProxy(bool enabled, std::int64_t port);
  ModelProvidersInfo setModelFailover(bool enabled);
  /// The vendor presets in their fixed order.
  const std::vector<ProviderCatalogEntry>& providerCatalog();
  /// The model ids the preset's vendor offers for `api_key`. Checks, in
  /// order: the preset and its list address ("fetchUnsupported"), the key
  /// ("missing api key"; a key holding control characters is refused), then fetches.
  std::future<ModelListResult> fetchProviderModels(const std::string& provider_id,
                                                   const std::optional<std::string>& api_key);

 private:
  Services services_;
};

}  // namespace quorvane
