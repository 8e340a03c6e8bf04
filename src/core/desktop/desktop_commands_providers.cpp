// The command surface's operations on the agents' own provider files and on
// the forwarding proxy's model providers.
#include <exception>

#include "desktop/desktop_commands.hpp"

namespace quorvane {

OpenCodeProvidersInfo DesktopCommands::openCodeProviders() {
  // The path is resolved again on each call and nothing is cached here. The store runs on the
  // caller's thread, unlike the model fetch at the end.
  return OpenCodeProviderConfigStore::list(OpenCodeProviderConfigStore::resolve_config_path());
}

Result<OpenCodeProvidersInfo> DesktopCommands::saveOpenCodeProvider(const OpenCodeProviderEntry& entry) {
  return OpenCodeProviderConfigStore::save(entry, OpenCodeProviderConfigStore::resolve_config_path());
}

Result<OpenCodeProvidersInfo> DesktopCommands::deleteOpenCodeProvider(const std::string& id) {
  return OpenCodeProviderConfigStore::remove(id, OpenCodeProviderConfigStore::resolve_config_path());
}

ClaudeProvidersInfo DesktopCommands::claudeProvider() {
  return ClaudeConfigStore::get(ClaudeConfigStore::resolve_config_path());
}

Result<ClaudeProvidersInfo> DesktopCommands::saveClaudeProvider(const ClaudeProviderEntry& entry) {
  return ClaudeConfigStore::save(entry, ClaudeConfigStore::resolve_config_path());
}

Result<ClaudeProvidersInfo> DesktopCommands::deleteClaudeProvider() { return ClaudeConfigStore::remove(); }

CodexProvidersInfo DesktopCommands::codexProviders() {
  return CodexProviderConfigStore::list(CodexProviderConfigStore::resolve_config_path());
}

Result<CodexProvidersInfo> DesktopCommands::saveCodexProvider(const CodexProviderEntry& entry) {
  return CodexProviderConfigStore::save(entry, CodexProviderConfigStore::resolve_config_path());
}

Result<CodexProvidersInfo> DesktopCommands::deleteCodexProvider(const std::string& id) {
  return CodexProviderConfigStore::remove(id, CodexProviderConfigStore::resolve_config_path());
}

Result<CodexProvidersInfo> DesktopCommands::activateCodexProvider(const std::string& id) {
  return CodexProviderConfigStore::activate(id, CodexProviderConfigStore::resolve_config_path());
}

PiProvidersInfo DesktopCommands::piProviders() {
  // The models path comes first because the settings path is derived from it. Passing the same
  // value to both keeps the two files a matching pair.
  std::filesystem::path models = PiProviderConfigStore::resolve_models_path();
  return PiProviderConfigStore::list(models, PiProviderConfigStore::resolve_settings_path(models));
}

Result<PiProvidersInfo> DesktopCommands::savePiProvider(const PiProviderEntry& entry) {
  std::filesystem::path models = PiProviderConfigStore::resolve_models_path();
  return PiProviderConfigStore::save(entry, models, PiProviderConfigStore::resolve_settings_path(models));
}

Result<PiProvidersInfo> DesktopCommands::deletePiProvider(const std::string& id) {
  std::filesystem::path models = PiProviderConfigStore::resolve_models_path();
  return PiProviderConfigStore::remove(id, models, PiProviderConfigStore::resolve_settings_path(models));
}

Result<PiProvidersInfo> DesktopCommands::activatePiProvider(const std::string& id,
                                                            const std::optional<std::string>& model) {
  return PiProviderConfigStore::activate(id, model);
}

// The model_providers service is used without a null check here and in the five operations on it,
// so it must be set before any of them is called.
ModelProvidersInfo DesktopCommands::modelProviders() { return services_.model_providers->info(); }

Result<ModelProvidersInfo> DesktopCommands::saveModelProvider(const ModelProviderConfig& provider) {
  return services_.model_providers->save(provider);
}

ModelProvidersInfo DesktopCommands::deleteModelProvider(const std::string& id) {
  return services_.model_providers->remove(id);
}

ModelProvidersInfo DesktopCommands::switchModelProvider(const std::string& id, const std::string& agent_id) {
  return services_.model_providers->switch_current(id, agent_id);
}

ModelProvidersInfo DesktopCommands::setModelProxy(bool enabled, std::int64_t port) {
  // The port is handed on as 64 bits with no range check here, so the store sees the number as
  // given: 70000 arrives as 70000, where a 16-bit type would have turned it into 4464.
  return services_.model_providers->set_proxy(enabled, port);
}

ModelProvidersInfo DesktopCommands::setModelFailover(bool enabled) {
  return services_.model_providers->set_failover(enabled);
}

const std::vector<ProviderCatalogEntry>& DesktopCommands::providerCatalog() { return ProviderCatalog::all(); }

std::future<ModelListResult> DesktopCommands::fetchProviderModels(const std::string& provider_id,
                                                                  const std::optional<std::string>& api_key) {
  // The preset is looked up before anything else, so an unknown preset
  // without a key reports "fetchUnsupported".
  std::optional<std::string> url;
  // When this hook is set, its answer is final: the catalog is not consulted, even if the hook has
  // no address for the preset.
  if (services_.models_url) {
    url = services_.models_url(provider_id);
  } else {
    for (const ProviderCatalogEntry& entry : ProviderCatalog::all()) {
      // The first entry with a matching id wins. An entry without a models URL still ends the
      // search, leaving url empty.
      if (entry.id == provider_id) {
        url = entry.models_url;
        break;
      }
    }
  }
  // An unknown preset and a preset without a models URL both end up as an empty address. For an id
  // in no entry the loop runs out, url stays unset, and the fetch is still called, with "".
  std::string address = url.value_or("");
  // The lookup is finished on the caller's thread, and the lambda copies only the address and the
  // key. The new thread therefore touches neither this object nor services_, and the caller's
  // strings may go away meanwhile.
  return std::async(std::launch::async, [address, api_key] {
    try {
      return fetch_model_list(address, api_key);
    } catch (const std::exception& e) {
      // A standard exception becomes an ordinary result with no models and a transport error
      // carrying its text, so callers handle it like other fetch errors. Anything else thrown is
      // kept in the future and rethrown by get().
      return ModelListResult{{}, ModelProviderFetchError{ModelProviderFetchError::Code::transport, 0, e.what()}};
    }
  });
}

}  // namespace quorvane
