// What the desktop asks of the provider configuration: the four agents' own
// configuration stores, the forwarding proxy's model providers, the vendor
// preset catalog and the model-list fetch. Abstract so the pages can be
// tested against a recording fake; `CoreProviderBackend` is the real one.
//
// Every operation is synchronous, may block on file or network I/O, and may
// be called from any thread (the implementations' stores lock their own
// read-modify-write cycles). The desktop calls them only through `offMain`.
#pragma once

#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "desktop/model_list_fetch.hpp"
#include "providers/claude_config_store.hpp"
#include "providers/codex_provider_config_store.hpp"
#include "providers/model_provider_store.hpp"
#include "providers/opencode_provider_config_store.hpp"
#include "providers/pi_provider_config_store.hpp"
#include "providers/provider_catalog.hpp"
#include "state/background_calls.hpp"

namespace quorvane::desktop {

// A QObject only so that QML can hand it, typed, to the controllers that use
// it; it has no properties, signals or thread affinity that matter.
class ProviderBackend : public QObject {
  Q_OBJECT

 public:
  virtual ~ProviderBackend() = default;

  // OpenCode: the "provider" object of its configuration file.
  virtual OpenCodeProvidersInfo openCodeProviders() = 0;
  virtual Result<OpenCodeProvidersInfo> saveOpenCodeProvider(const OpenCodeProviderEntry& entry) = 0;
  virtual Result<OpenCodeProvidersInfo> deleteOpenCodeProvider(const std::string& id) = 0;

  // Claude Code: the one provider in the "env" of its settings file.
  virtual ClaudeProvidersInfo claudeProvider() = 0;
  virtual Result<ClaudeProvidersInfo> saveClaudeProvider(const ClaudeProviderEntry& entry) = 0;
  virtual Result<ClaudeProvidersInfo> deleteClaudeProvider() = 0;

  // Codex: the [model_providers.<key>] tables of its config.toml.
  virtual CodexProvidersInfo codexProviders() = 0;
  virtual Result<CodexProvidersInfo> saveCodexProvider(const CodexProviderEntry& entry) = 0;
  virtual Result<CodexProvidersInfo> deleteCodexProvider(const std::string& id) = 0;
  virtual Result<CodexProvidersInfo> activateCodexProvider(const std::string& id) = 0;

  // pi: the "providers" of models.json and the default in settings.json.
  virtual PiProvidersInfo piProviders() = 0;
  virtual Result<PiProvidersInfo> savePiProvider(const PiProviderEntry& entry) = 0;
  virtual Result<PiProvidersInfo> deletePiProvider(const std::string& id) = 0;
  virtual Result<PiProvidersInfo> activatePiProvider(const std::string& id,
                                                     const std::optional<std::string>& model) = 0;

  // The forwarding proxy's model providers.
  virtual ModelProvidersInfo modelProviders() = 0;
  virtual Result<ModelProvidersInfo> saveModelProvider(const ModelProviderConfig& provider) = 0;
  virtual Result<ModelProvidersInfo> deleteModelProvider(const std::string& id) = 0;
  virtual Result<ModelProvidersInfo> switchModelProvider(const std::string& id, const std::string& agentId) = 0;
  virtual Result<ModelProvidersInfo> setModelProxy(bool enabled, std::int64_t port) = 0;
  virtual Result<ModelProvidersInfo> setModelFailover(bool enabled) = 0;

  /// The vendor presets, in catalog order.
  virtual std::vector<ProviderCatalogEntry> providerCatalog() = 0;
  /// The model ids the preset's vendor lists for `apiKey`; blocks for at most
  /// the model-list time limit. Refuses a blank key, or one holding a control
  /// character, before any request.
  virtual ModelListResult fetchProviderModels(const std::string& providerId,
                                              const std::optional<std::string>& apiKey) = 0;

  /// The one lane of the model-provider page's loads and writes on `calls`:
  /// it lives as long as this backend, so a page shown again queues behind
  /// what an earlier page left running. GUI thread only; `calls` must
  /// outlive this backend.
  SerialLane& modelPageLane(BackgroundCalls& calls) {
    std::unique_ptr<SerialLane>& lane = modelPageLanes_[&calls];
    if (!lane) lane = std::make_unique<SerialLane>(calls);
    return *lane;
  }

 private:
  std::map<BackgroundCalls*, std::unique_ptr<SerialLane>> modelPageLanes_;
};

}  // namespace quorvane::desktop
