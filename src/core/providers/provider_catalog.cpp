/*
 * Holds a built-in table of model provider presets and answers lookups over it: which endpoint an
 * agent uses, which preset a base URL belongs to, and what request URL a base and API format lead
 * to. The table is built once on first use and then shared by the lookups that read it. URL
 * comparison and preview both pass their input through one normalizing step, so outer whitespace
 * and trailing slashes don't affect the result. The JSON forms at the end encode and decode
 * presets through field tables, an entry's table reusing the endpoint conversions for its nested
 * list.
 */
#include "providers/provider_catalog.hpp"

#include <tuple>

#include "base/json_record.hpp"
#include "base/unicode.hpp"

namespace quorvane {

namespace {

// Trims first, so that slashes followed by blanks are still found at the end: " host/v1// "
// becomes "host/v1". Blank text and text made only of slashes come out empty, which callers treat
// as no URL.
std::string normalize_base(std::string_view text) {
  std::string out = unicode::trim(text, unicode::TrimSet::whitespace);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// The size test has to come first: with a suffix longer than the text the unsigned subtraction
// would wrap and substr would throw.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Filled by position in build_table, so two URLs in the wrong order still compile. Each pointer
// must be non-null, because vendor() turns it into text.
struct VendorUrls {
  const char* anthropic;      // preset base and the claude-code endpoint
  const char* codex;          // the codex endpoint
  const char* openai;         // the opencode and pi endpoints
  // Must not be empty for a vendor that match_by_base_url should find, since that lookup skips
  // presets without it.
  const char* models;
  const char* console;
  const char* website;
};

// Fills in what the vendor presets have in common, so build_table supplies only names, models and
// URLs.
ProviderCatalogEntry vendor(const char* id, const char* name, const char* display_name,
                            std::vector<std::string> models, const VendorUrls& urls) {
  ProviderCatalogEntry e;
  e.id = id;
  e.name = name;
  e.display_name = display_name;
  e.base_url = urls.anthropic;
  e.api_format = "anthropic";
  e.auth_style = "bearer";
  // Positional values: agent, base URL, then the wire API, npm package and pi API, each left blank
  // for agents that don't use it.
  e.endpoints = {
      {"claude-code", urls.anthropic, "", "", ""},
      {"codex", urls.codex, "responses", "", ""},
      {"opencode", urls.openai, "", "@ai-sdk/openai-compatible", ""},
      {"pi", urls.openai, "", "", "openai-completions"},
  };
  e.models = std::move(models);
  e.models_url = urls.models;
  e.console_url = urls.console;
  e.website_url = urls.website;
  e.category = "cn_official";
  return e;
}

// Order matters: match_by_base_url returns the first preset that fits, so an earlier row wins when
// two share a URL.
std::vector<ProviderCatalogEntry> build_table() {
  std::vector<ProviderCatalogEntry> table;
  table.push_back(vendor("kimi", "Kimi (Moonshot)", "Kimi（月之暗面）", {"kimi-k3", "kimi-k2-turbo-preview", "kimi-latest"},
                         {"https://api.moonshot.cn/anthropic", "https://api.moonshot.cn/v1", "https://api.moonshot.cn/v1",
                          "https://api.moonshot.cn/v1/models", "https://platform.moonshot.cn/console/api-keys",
                          "https://www.moonshot.cn"}));
  table.push_back(vendor("deepseek", "DeepSeek", "DeepSeek（深度求索）",
                         {"deepseek-v4-pro[1m]", "deepseek-chat", "deepseek-reasoner"},
                         {"https://api.deepseek.com/anthropic", "https://api.deepseek.com", "https://api.deepseek.com/v1",
                          "https://api.deepseek.com/models", "https://platform.deepseek.com/api_keys",
                          "https://www.deepseek.com"}));
  table.push_back(vendor("zhipu", "GLM (Zhipu AI)", "GLM（智谱）", {"glm-5.1", "glm-4.7", "glm-4.6"},
                         {"https://open.bigmodel.cn/api/anthropic", "https://open.bigmodel.cn/api/coding/paas/v4",
                          "https://open.bigmodel.cn/api/paas/v4", "https://open.bigmodel.cn/api/paas/v4/models",
                          "https://open.bigmodel.cn/usercenter/apikeys", "https://open.bigmodel.cn"}));
  table.push_back(vendor("xiaomi", "MiMo (Xiaomi)", "MiMo（小米）", {"mimo-v2.5-pro"},
                         {"https://api.xiaomimimo.com/anthropic", "https://api.xiaomimimo.com/v1",
                          "https://api.xiaomimimo.com/v1", "https://api.xiaomimimo.com/v1/models",
                          "https://platform.xiaomimimo.com/#/console/api-keys", "https://platform.xiaomimimo.com"}));
  table.push_back(vendor("minimax", "MiniMax", "MiniMax（稀宇）", {"MiniMax-M3"},
                         {"https://api.minimaxi.com/anthropic", "https://api.minimaxi.com/v1", "https://api.minimaxi.com/v1",
                          "https://api.minimaxi.com/v1/models",
                          "https://platform.minimaxi.com/user-center/basic-information/interface-key",
                          "https://www.minimaxi.com"}));
  // Has no URLs, endpoints or models, so resolving any agent against it gives an endpoint with an
  // empty base URL.
  ProviderCatalogEntry custom;
  custom.id = "custom";
  custom.name = "Custom";
  custom.display_name = "自定义 / 中转站";
  custom.api_format = "anthropic";
  custom.auth_style = "auto";
  custom.category = "custom";
  table.push_back(std::move(custom));
  return table;
}

}  // namespace

// The table is const and lives until the program ends, so the pointers match_by_base_url returns
// into it stay valid.
const std::vector<ProviderCatalogEntry>& ProviderCatalog::all() {
  static const std::vector<ProviderCatalogEntry> table = build_table();  // thread-safe static init
  return table;
}

// Lower sorts first. An unknown category gets 50, which puts it after the known vendor groups but
// still ahead of "custom" at 99.
int ProviderCatalog::category_order(std::string_view category) {
  if (category == "official") return 0;
  if (category == "cn_official") return 1;
  if (category == "aggregator") return 2;
  if (category == "third_party") return 3;
  if (category == "custom") return 99;
  return 50;
}

// An agent the preset doesn't list is no error: it gets the preset's main base URL with the other
// fields blank. For a vendor preset that is the anthropic URL, while "codex" gets its own URL and
// "responses".
ProviderCatalogEndpoint ProviderCatalog::resolve_preset_endpoint(const ProviderCatalogEntry& preset,
                                                                 std::string_view agent_id) {
  for (const ProviderCatalogEndpoint& endpoint : preset.endpoints) {
    if (endpoint.agent == agent_id) return endpoint;
  }
  return ProviderCatalogEndpoint{std::string(agent_id), preset.base_url, "", "", ""};
}

// Compares whole normalized URLs, case included, so a longer path or another letter case doesn't
// match. Returns null for a blank URL or when nothing fits.
const ProviderCatalogEntry* ProviderCatalog::match_by_base_url(std::string_view base_url) {
  const std::string wanted = normalize_base(base_url);
  if (wanted.empty()) return nullptr;
  for (const ProviderCatalogEntry& preset : all()) {
    // In the present table this passes over only the custom entry.
    if (preset.models_url.empty()) continue;
    if (normalize_base(preset.base_url) == wanted) return &preset;
    // A URL taken from any agent's endpoint identifies the vendor too, not just the main base URL.
    for (const ProviderCatalogEndpoint& endpoint : preset.endpoints) {
      if (normalize_base(endpoint.base_url) == wanted) return &preset;
    }
  }
  return nullptr;
}

std::string ProviderCatalog::preview_endpoint(std::string_view base_url, std::string_view api_format, bool is_full_url) {
  const std::string base = normalize_base(base_url);
  // Tested before is_full_url, so blank input shows the dash in either mode.
  if (base.empty()) return "—";
  if (is_full_url) return base;
  // Adds only the part that is missing: "host", "host/v1/" and "host/v1/chat/completions" all give
  // "host/v1/chat/completions".
  if (api_format == "openai_chat") {
    if (ends_with(base, "/chat/completions")) return base;
    if (ends_with(base, "/v1")) return base + "/chat/completions";
    return base + "/v1/chat/completions";
  }
  if (api_format == "openai_responses") return base + "/v1/responses";
  return base + "/v1/messages";
}

// JSON forms.

namespace {

using json::field;

// Used for both encoding and decoding, so a key renamed here changes in both directions at once,
// and JSON stored under the old key no longer lines up.
const auto kEndpointFields = std::make_tuple(
    field("agent", &ProviderCatalogEndpoint::agent), field("baseUrl", &ProviderCatalogEndpoint::base_url),
    field("wireApi", &ProviderCatalogEndpoint::wire_api), field("npm", &ProviderCatalogEndpoint::npm),
    field("piApi", &ProviderCatalogEndpoint::pi_api));

// The endpoint encoder is wrapped in a lambda because to_json is overloaded and its bare name
// could not be deduced as an argument.
const auto kEntryFields = std::make_tuple(
    field("id", &ProviderCatalogEntry::id), field("name", &ProviderCatalogEntry::name),
    field("displayName", &ProviderCatalogEntry::display_name), field("baseUrl", &ProviderCatalogEntry::base_url),
    field("apiFormat", &ProviderCatalogEntry::api_format), field("authStyle", &ProviderCatalogEntry::auth_style),
    json::list(
        "endpoints", &ProviderCatalogEntry::endpoints, [](const ProviderCatalogEndpoint& e) { return to_json(e); },
        provider_catalog_endpoint_from_json, json::NestedError::plain),
    field("models", &ProviderCatalogEntry::models), field("modelsUrl", &ProviderCatalogEntry::models_url),
    field("consoleUrl", &ProviderCatalogEntry::console_url), field("websiteUrl", &ProviderCatalogEntry::website_url),
    field("category", &ProviderCatalogEntry::category));

}  // namespace

Json to_json(const ProviderCatalogEndpoint& endpoint) { return json::encode_record<Json>(endpoint, kEndpointFields); }
Json to_json(const ProviderCatalogEntry& entry) { return json::encode_record<Json>(entry, kEntryFields); }

Result<ProviderCatalogEndpoint> provider_catalog_endpoint_from_json(const Json& json) {
  return json::decode_record<ProviderCatalogEndpoint>(json, kEndpointFields);
}

Result<ProviderCatalogEntry> provider_catalog_entry_from_json(const Json& json) {
  return json::decode_record<ProviderCatalogEntry>(json, kEntryFields);
}

}  // namespace quorvane
