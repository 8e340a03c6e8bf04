// The built-in model-vendor presets that provider forms start from, and
// three questions the forms ask of them: the endpoint of a preset for one
// agent tool, the preset a typed base URL belongs to, and the full request
// URL a base URL and API format lead to. The table is built once on first use
// (thread-safe) and immutable afterwards; every function is pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane {

/// The settings of one preset for one agent tool.
struct ProviderCatalogEndpoint {
  std::string agent;     ///< "claude-code", "codex", "opencode" or "pi"
  std::string base_url;  ///< base URL this tool uses for the vendor
  std::string wire_api;  ///< Codex wire API; empty for the other tools
  std::string npm;       ///< OpenCode provider package; empty for the other tools
  std::string pi_api;    ///< pi API value; empty for the other tools
  bool operator==(const ProviderCatalogEndpoint&) const = default;
};

struct ProviderCatalogEntry {
  std::string id;
  std::string name;          ///< vendor name in Latin letters
  std::string display_name;  ///< shown in the picker
  std::string base_url;      ///< Anthropic-compatible base; empty for "custom"
  std::string api_format;    ///< "anthropic"
  std::string auth_style;    ///< "bearer", or "auto" for "custom"
  std::vector<ProviderCatalogEndpoint> endpoints;  ///< claude-code, codex, opencode, pi
  std::vector<std::string> models;
  std::string models_url;   ///< empty when the vendor has no model list
  std::string console_url;  ///< API-key console
  std::string website_url;
  std::string category;     ///< see `category_order`
  bool operator==(const ProviderCatalogEntry&) const = default;
};

/// JSON forms with the keys "agent", "baseUrl", "wireApi", "npm", "piApi" and
/// "id", "name", "displayName", "baseUrl", "apiFormat", "authStyle",
/// "endpoints", "models", "modelsUrl", "consoleUrl", "websiteUrl",
/// "category" (all required when decoding).
Json to_json(const ProviderCatalogEndpoint& endpoint);
Json to_json(const ProviderCatalogEntry& entry);
Result<ProviderCatalogEndpoint> provider_catalog_endpoint_from_json(const Json& json);
Result<ProviderCatalogEntry> provider_catalog_entry_from_json(const Json& json);

class ProviderCatalog {
 public:
  ProviderCatalog() = delete;

  /// The presets: kimi, deepseek, zhipu, xiaomi, minimax, custom.
  static const std::vector<ProviderCatalogEntry>& all();

  /// "official" 0, "cn_official" 1, "aggregator" 2, "third_party" 3,
  /// "custom" 99, anything else 50 (exact, case-sensitive).
  static int category_order(std::string_view category);

  /// The preset's endpoint for `agent_id`; without one, an endpoint with the
  /// preset's own base URL and no tool settings.
  static ProviderCatalogEndpoint resolve_preset_endpoint(const ProviderCatalogEntry& preset, std::string_view agent_id);

  /// The first preset with a model list whose base URL, or the base URL of
  /// one of its endpoints, equals `base_url` once both are normalised
  /// (spaces and tabs trimmed, trailing "/" removed); nullptr when none.
  static const ProviderCatalogEntry* match_by_base_url(std::string_view base_url);

  /// The request URL a form shows: "—" for a blank base; the normalised base
  /// itself when `is_full_url`; else the base with "/v1/messages",
  /// "/v1/responses" ("openai_responses") or "/chat/completions" after
  /// "/v1" ("openai_chat", which keeps a base already ending in it).
  static std::string preview_endpoint(std::string_view base_url, std::string_view api_format, bool is_full_url);
};

}  // namespace quorvane
