// The provider area's operations on the agents' own provider files and on
// the forwarding proxy's model providers.
#include <exception>

#include "desktop/desktop_provider_commands.hpp"

namespace quorvane {

OpenCodeProvidersInfo DesktopProviderCommands::openCodeProviders() {
  // The path is resolved anew on every call and nothing is cached here, so each operation works on
  // the file that is current at that moment.
  return OpenCodeProviderConfigStore::list(OpenCodeProviderConfigStore::resolve_config_path());
}

Result<OpenCodeProvidersInfo> DesktopProviderCommands::saveOpenCodeProvider(const OpenCodeProviderEntry& entry) {
  return OpenCodeProviderConfigStore::save(entry, OpenCodeProviderConfigStore::resolve_config_path());
}

Result<OpenCodeProvidersInfo> DesktopProviderCommands::deleteOpenCodeProvider(const std::string& id) {
  return OpenCodeProviderConfigStore::remove(id, OpenCodeProviderConfigStore::resolve_config_path());
}

ClaudeProvidersInfo DesktopProviderCommands::claudeProvider() {
  return ClaudeConfigStore::get(ClaudeConfigStore::resolve_config_path());
}

Result<ClaudeProvidersInfo> DesktopProviderCommands::saveClaudeProvider(const ClaudeProviderEntry& entry) {
  return ClaudeConfigStore::save(entry, ClaudeConfigStore::resolve_config_path());
}

// Unlike reading and saving, this passes no path and leaves the choice of file to the store.
Result<ClaudeProvidersInfo> DesktopProviderCommands::deleteClaudeProvider() { return ClaudeConfigStore::remove(); }

CodexProvidersInfo DesktopProviderCommands::codexProviders() {
  return CodexProviderConfigStore::list(CodexProviderConfigStore::resolve_config_path());
}

Result<CodexProvidersInfo> DesktopProviderCommands::saveCodexProvider(const CodexProviderEntry& entry) {
  return CodexProviderConfigStore::save(entry, CodexProviderConfigStore::resolve_config_path());
}

Result<CodexProvidersInfo> DesktopProviderCommands::deleteCodexProvider(const std::string& id) {
  return CodexProviderConfigStore::remove(id, CodexProviderConfigStore::resolve_config_path());
}

Result<CodexProvidersInfo> DesktopProviderCommands::activateCodexProvider(const std::string& id) {
  return CodexProviderConfigStore::activate(id, CodexProviderConfigStore::resolve_config_path());
}

PiProvidersInfo DesktopProviderCommands::piProviders() {
  // Pi keeps its state in two files. The settings path is derived from the models path, so resolve
  // the models path once and use it for both; otherwise the two could come from different folders.
  std::filesystem::path models = PiProviderConfigStore::resolve_models_path();
  return PiProviderConfigStore::list(models, PiProviderConfigStore::resolve_settings_path(models));
}

Result<PiProvidersInfo> DesktopProviderCommands::savePiProvider(const PiProviderEntry& entry) {
  std::filesystem::path models = PiProviderConfigStore::resolve_models_path();
  return PiProviderConfigStore::save(entry, models, PiProviderConfigStore::resolve_settings_path(models));
}

Result<PiProvidersInfo> DesktopProviderCommands::deletePiProvider(const std::string& id) {
  std::filesystem::path models = PiProviderConfigStore::resolve_models_path();
  return PiProviderConfigStore::remove(id, models, PiProviderConfigStore::resolve_settings_path(models));
}

Result<PiProvidersInfo> DesktopProviderCommands::activatePiProvider(const std::string& id,
                                                            const std::optional<std::string>& model) {
  // Neither path is passed here, unlike in the other Pi operations. An absent `model` reaches the
  // store as absent, with no default filled in.
  return PiProviderConfigStore::activate(id, model);
}

// Reading is not refused beside another owner of the folder; only the changes below are.
ModelProvidersInfo DesktopProviderCommands::modelProviders() { return deps_.model_providers->info(); }

Result<ModelProvidersInfo> DesktopProviderCommands::saveModelProvider(const ModelProviderConfig& provider) {
  // The refusal is asked once and kept, so the text that was tested is the text returned. It has
  // to come before the store call, because the file belongs to the other process while the text is
  // not empty.
  if (std::string refused = refusal(); !refused.empty()) return Result<ModelProvidersInfo>::error(refused);
  return deps_.model_providers->save(provider);
}

Result<ModelProvidersInfo> DesktopProviderCommands::deleteModelProvider(const std::string& id) {
  if (std::string refused = refusal(); !refused.empty()) return Result<ModelProvidersInfo>::error(refused);
  return deps_.model_providers->remove(id);
}

Result<ModelProvidersInfo> DesktopProviderCommands::switchModelProvider(const std::string& id, const std::string& agent_id) {
  if (std::string refused = refusal(); !refused.empty()) return Result<ModelProvidersInfo>::error(refused);
  return deps_.model_providers->switch_current(id, agent_id);
}

Result<ModelProvidersInfo> DesktopProviderCommands::setModelProxy(bool enabled, std::int64_t port) {
  // The refusal wins over the port: beside another owner, port 70000 returns the refusal text and
  // never reaches the store. The range is not tested here; the number goes on as given.
  if (std::string refused = refusal(); !refused.empty()) return Result<ModelProvidersInfo>::error(refused);
  return deps_.model_providers->set_proxy(enabled, port);
}

Result<ModelProvidersInfo> DesktopProviderCommands::setModelFailover(bool enabled) {
  if (std::string refused = refusal(); !refused.empty()) return Result<ModelProvidersInfo>::error(refused);
  return deps_.model_providers->set_failover(enabled);
}

// Works in two steps: find the preset's list address, then let `fetch_model_list` do the checks
// and the request. Every failure of the fetch comes back as a `ModelProviderFetchError`, whether
// it was returned or thrown.
Expected<std::vector<std::string>, ModelProviderFetchError> DesktopProviderCommands::fetchProviderModels(
    const std::string& provider_id, const std::optional<std::string>& api_key) {
  // The preset is looked up before anything else, so an unknown preset
  // without a key reports "fetchUnsupported".
  std::optional<std::string> url;
  // When set, this function replaces the catalog entirely: if it returns no address, the catalog
  // is not tried as a second source.
  if (deps_.models_url) {
    url = deps_.models_url(provider_id);
  } else {
    for (const ProviderCatalogEntry& entry : ProviderCatalog::all()) {
      // Ids are compared exactly, and the first match ends the search. With no match `url` stays
      // unset.
      if (entry.id == provider_id) {
        url = entry.models_url;
        break;
      }
    }
  }
  try {
    // An unset address is handed on rather than rejected here, so the order of the checks, and
    // with it the error reported, is decided in one place.
    ModelListResult result = fetch_model_list(url.value_or(""), api_key);
    // The error is looked at first; `models` is returned only when there is none.
    if (result.error) return *result.error;
    // The explicit move is needed because a member of a local is not moved implicitly on return;
    // without it the whole list would be copied.
    return std::move(result.models);
  } catch (const std::exception& e) {
    // Turns an exception from the fetch into a transport error that carries its text, so callers
    // handle one kind of failure.
    return ModelProviderFetchError{ModelProviderFetchError::Code::transport, 0, e.what()};
  }
}

}  // namespace quorvane
