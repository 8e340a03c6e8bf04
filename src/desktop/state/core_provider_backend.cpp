/*
 * Passes provider operations for the agents and the shared model providers on to the command
 * surface in `commands_`, on the caller's thread. Reads return the info structs as they come;
 * saves, deletes, activations and switches return a `Result` that carries either the refreshed
 * info or the failure, and neither is inspected here. The adapter keeps no copy of provider data,
 * so a later read asks the commands again. Fetching a provider's model list is the one call whose
 * answer is reshaped on the way out.
 */
#include "state/core_provider_backend.hpp"

#include "desktop/desktop_provider_commands.hpp"

namespace quorvane::desktop {

OpenCodeProvidersInfo CoreProviderBackend::openCodeProviders() { return commands_.openCodeProviders(); }
Result<OpenCodeProvidersInfo> CoreProviderBackend::saveOpenCodeProvider(const OpenCodeProviderEntry& entry) {
  return commands_.saveOpenCodeProvider(entry);
}
Result<OpenCodeProvidersInfo> CoreProviderBackend::deleteOpenCodeProvider(const std::string& id) {
  return commands_.deleteOpenCodeProvider(id);
}
ClaudeProvidersInfo CoreProviderBackend::claudeProvider() { return commands_.claudeProvider(); }
Result<ClaudeProvidersInfo> CoreProviderBackend::saveClaudeProvider(const ClaudeProviderEntry& entry) {
  return commands_.saveClaudeProvider(entry);
}
Result<ClaudeProvidersInfo> CoreProviderBackend::deleteClaudeProvider() { return commands_.deleteClaudeProvider(); }
CodexProvidersInfo CoreProviderBackend::codexProviders() { return commands_.codexProviders(); }
Result<CodexProvidersInfo> CoreProviderBackend::saveCodexProvider(const CodexProviderEntry& entry) {
  return commands_.saveCodexProvider(entry);
}
Result<CodexProvidersInfo> CoreProviderBackend::deleteCodexProvider(const std::string& id) {
  return commands_.deleteCodexProvider(id);
}
Result<CodexProvidersInfo> CoreProviderBackend::activateCodexProvider(const std::string& id) {
  return commands_.activateCodexProvider(id);
}
PiProvidersInfo CoreProviderBackend::piProviders() { return commands_.piProviders(); }
Result<PiProvidersInfo> CoreProviderBackend::savePiProvider(const PiProviderEntry& entry) {
  return commands_.savePiProvider(entry);
}
Result<PiProvidersInfo> CoreProviderBackend::deletePiProvider(const std::string& id) {
  return commands_.deletePiProvider(id);
}
// Both the id and the optional model go through untouched, so an absent model reaches the command
// surface as absent, not as an empty string.
Result<PiProvidersInfo> CoreProviderBackend::activatePiProvider(const std::string& id,
                                                                const std::optional<std::string>& model) {
  return commands_.activatePiProvider(id, model);
}
ModelProvidersInfo CoreProviderBackend::modelProviders() { return commands_.modelProviders(); }
Result<ModelProvidersInfo> CoreProviderBackend::saveModelProvider(const ModelProviderConfig& provider) {
  return commands_.saveModelProvider(provider);
}
Result<ModelProvidersInfo> CoreProviderBackend::deleteModelProvider(const std::string& id) {
  return commands_.deleteModelProvider(id);
}
Result<ModelProvidersInfo> CoreProviderBackend::switchModelProvider(const std::string& id, const std::string& agentId) {
  return commands_.switchModelProvider(id, agentId);
}
Result<ModelProvidersInfo> CoreProviderBackend::setModelProxy(bool enabled, std::int64_t port) {
  return commands_.setModelProxy(enabled, port);
}
Result<ModelProvidersInfo> CoreProviderBackend::setModelFailover(bool enabled) { return commands_.setModelFailover(enabled); }
// The catalog comes from a static function of the command class, so this call does not touch
// `commands_`.
std::vector<ProviderCatalogEntry> CoreProviderBackend::providerCatalog() {
  return DesktopProviderCommands::providerCatalog();
}
// Turns the core's either-or answer into a plain struct with a model list and an error field,
// exactly one of which is filled in by this method.
ModelListResult CoreProviderBackend::fetchProviderModels(const std::string& providerId,
                                                         const std::optional<std::string>& apiKey) {
  Expected<std::vector<std::string>, ModelProviderFetchError> fetched =
      commands_.fetchProviderModels(providerId, apiKey);
  // Starts with both fields at their defaults, so a failed fetch leaves `models` as it was built
  // and a successful one leaves `error` alone.
  ModelListResult result;
  if (fetched) {
    // The list is moved out of `fetched`, which is a local not read again afterwards.
    result.models = std::move(*fetched);
  } else {
    result.error = fetched.error();
  }
  return result;
}

}  // namespace quorvane::desktop
