// The desktop's provider area: the agents' own provider configuration
// files, the forwarding proxy's model providers, the vendor presets, the
// provider-key rules the forms apply, and the model-list fetch.
//
// Threading: every operation is synchronous and may be called from any
// thread, several at once; the desktop calls them off its GUI thread. The
// file operations block while a file is read or written; each agent's store
// serialises its changes on its own write lock, and the model-provider store
// on its own lock. `fetchProviderModels` blocks for the request (at most the
// model-list time limit), holds no lock and touches no store.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "desktop/model_list_fetch.hpp"
#include "providers/claude_config_store.hpp"
#include "providers/codex_provider_config_store.hpp"
#include "providers/model_provider_store.hpp"
#include "providers/opencode_provider_config_store.hpp"
#include "providers/pi_provider_config_store.hpp"
#include "providers/provider_catalog.hpp"
#include "providers/provider_keys.hpp"

namespace quorvane {

class DesktopProviderCommands {
 public:
  struct Dependencies {
    /// The forwarding proxy's provider store; must outlive this object.
    ModelProviderStore* model_providers = nullptr;
    /// The model-list address of a vendor preset; empty function: the
    /// catalog's `modelsUrl`. Test seam for pointing a preset at a loopback
    /// server.
    std::function<std::optional<std::string>(const std::string& provider_id)> models_url;
    /// Not empty while another process owns the data folder: the text that
    /// says so. Every change of the model providers is refused with it
    /// ("model_providers.json" is the owner's). Null: this process owns it.
    std::function<std::string()> folder_refusal;
  };

  explicit DesktopProviderCommands(Dependencies deps) : deps_(std::move(deps)) {}
  DesktopProviderCommands(const DesktopProviderCommands&) = delete;
  DesktopProviderCommands& operator=(const DesktopProviderCommands&) = delete;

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
  /// Fails with "provider name is required", "base URL must start with
  /// http:// or https://", or the reason the file could not be written.
  Result<ModelProvidersInfo> saveModelProvider(const ModelProviderConfig& provider);
  /// These four fail with the reason when the file could not be written.
  /// All five fail with the folder owner's refusal beside another owner of
  /// the data folder, before anything is read or written.
  Result<ModelProvidersInfo> deleteModelProvider(const std::string& id);
  Result<ModelProvidersInfo> switchModelProvider(const std::string& id, const std::string& agent_id);
  /// A port outside 1-65535 keeps the stored port.
  Result<ModelProvidersInfo> setModelProxy(bool enabled, std::int64_t port);
  Result<ModelProvidersInfo> setModelFailover(bool enabled);
  /// The model ids the preset's vendor offers for `api_key`. Checks, in
  /// order: the preset and its list address ("fetchUnsupported"), the key
  /// ("missing api key"; a key holding control characters is refused), then fetches.
  Expected<std::vector<std::string>, ModelProviderFetchError> fetchProviderModels(
      const std::string& provider_id, const std::optional<std::string>& api_key);

  // --- Vendor presets --------------------------------------------------------

  /// The vendor presets in their fixed order.
  static const std::vector<ProviderCatalogEntry>& providerCatalog() { return ProviderCatalog::all(); }
  /// A preset category's place in the picker ("official" first, "custom" last).
  static int categoryOrder(std::string_view category) { return ProviderCatalog::category_order(category); }
  /// The preset's endpoint for the agent, else its own base URL.
  static ProviderCatalogEndpoint resolvePresetEndpoint(const ProviderCatalogEntry& preset, std::string_view agent_id) {
    return ProviderCatalog::resolve_preset_endpoint(preset, agent_id);
  }
  /// The first preset with a model list whose base URL matches; nullptr when none.
  static const ProviderCatalogEntry* matchPresetByBaseUrl(std::string_view base_url) {
    return ProviderCatalog::match_by_base_url(base_url);
  }
  /// The address a request would go to for the base URL and API format.
  static std::string previewEndpoint(std::string_view base_url, std::string_view api_format, bool is_full_url) {
    return ProviderCatalog::preview_endpoint(base_url, api_format, is_full_url);
  }

  // --- Provider keys -----------------------------------------------------------

  /// Non-empty a-z, 0-9 and "-", no "-" at either end, no "--".
  static bool isValidProviderKey(std::string_view key) { return is_valid_provider_key(key); }
  /// A valid key derived from a display name ("provider" when nothing is left).
  static std::string slugifyProviderKey(std::string_view display_name) {
    return slugify_provider_key(display_name);
  }
  /// True for the ids built into Codex ("openai", "ollama", "lmstudio").
  static bool isReservedProviderKey(std::string_view key) { return is_reserved_provider_key(key); }

 private:
  /// Why this process may not change the data folder now; empty when it may.
  std::string refusal() const { return deps_.folder_refusal ? deps_.folder_refusal() : std::string(); }

  Dependencies deps_;
};

}  // namespace quorvane
