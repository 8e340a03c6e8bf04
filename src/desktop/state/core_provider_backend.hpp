// `ProviderBackend` over the provider area of the core's command surface.
// `commands` must outlive this object. Any thread, like the area's
// operations, which it calls synchronously on the caller's thread.
#pragma once

#include "state/provider_backend.hpp"

namespace quorvane {
// A forward declaration is enough because this header only names the class in references; the
// source file includes the full definition, which keeps that header away from users of the
// adapter.
class DesktopProviderCommands;
}

namespace quorvane::desktop {

// Holds nothing but the reference to the command surface, so adding an operation to the interface
// means one more override here and one forwarding body in the source file.
class CoreProviderBackend final : public ProviderBackend {
 public:
  // Explicit, so a command surface does not turn into a backend by implicit conversion. The
  // reference is bound here for the life of the adapter.
  explicit CoreProviderBackend(DesktopProviderCommands& commands) : commands_(commands) {}

  OpenCodeProvidersInfo openCodeProviders() override;
  Result<OpenCodeProvidersInfo> saveOpenCodeProvider(const OpenCodeProviderEntry& entry) override;
  Result<OpenCodeProvidersInfo> deleteOpenCodeProvider(const std::string& id) override;
  ClaudeProvidersInfo claudeProvider() override;
  Result<ClaudeProvidersInfo> saveClaudeProvider(const ClaudeProviderEntry& entry) override;
  // Takes no id, unlike the other deletes: this area is addressed as a single provider.
  Result<ClaudeProvidersInfo> deleteClaudeProvider() override;
  CodexProvidersInfo codexProviders() override;
  Result<CodexProvidersInfo> saveCodexProvider(const CodexProviderEntry& entry) override;
  Result<CodexProvidersInfo> deleteCodexProvider(const std::string& id) override;
  Result<CodexProvidersInfo> activateCodexProvider(const std::string& id) override;
  PiProvidersInfo piProviders() override;
  Result<PiProvidersInfo> savePiProvider(const PiProviderEntry& entry) override;
  Result<PiProvidersInfo> deletePiProvider(const std::string& id) override;
  // `model` may be absent; the choice of what that means is left to the command surface.
  Result<PiProvidersInfo> activatePiProvider(const std::string& id,
                                             const std::optional<std::string>& model) override;
  ModelProvidersInfo modelProviders() override;
  Result<ModelProvidersInfo> saveModelProvider(const ModelProviderConfig& provider) override;
  Result<ModelProvidersInfo> deleteModelProvider(const std::string& id) override;
  Result<ModelProvidersInfo> switchModelProvider(const std::string& id, const std::string& agentId) override;
  Result<ModelProvidersInfo> setModelProxy(bool enabled, std::int64_t port) override;
  Result<ModelProvidersInfo> setModelFailover(bool enabled) override;
  std::vector<ProviderCatalogEntry> providerCatalog() override;
  // Reports failure inside the returned struct instead of through `Result`, so callers look at its
  // error field.
  ModelListResult fetchProviderModels(const std::string& providerId,
                                      const std::optional<std::string>& apiKey) override;

 private:
  // Not owned. A reference member also means the adapter cannot be assigned to, so it cannot be
  // pointed at another command surface later.
  DesktopProviderCommands& commands_;
};

}  // namespace quorvane::desktop
