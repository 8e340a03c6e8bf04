/*
 * Builds three made-up presets field by field, from richly filled to nearly empty, and returns
 * them by value, so a test may change its copy without touching another's.
 */
#include "desktop/support/provider_test_env.hpp"

namespace quorvane::test {
using namespace quorvane::desktop;

std::vector<ProviderCatalogEntry> testCatalog() {
  ProviderCatalogEntry acme;
  acme.id = "acme";
  acme.name = "Acme";
  acme.display_name = "Acme Cloud";
  acme.category = "cn_official";
  acme.base_url = "https://acme.example/anthropic";
  // Each tool's row differs in its last three fields: claude-code fills none, codex the first,
  // opencode the second and pi the third.
  acme.endpoints = {{"claude-code", "https://acme.example/anthropic", "", "", ""},
                    {"codex", "https://acme.example/v1", "chat", "", ""},
                    {"opencode", "https://acme.example/v1", "", "@ai-sdk/openai", ""},
                    {"pi", "https://acme.example/pi", "", "", "openai-completions"}};
  acme.models = {"acme-large", "acme-small"};
  acme.models_url = "https://acme.example/v1/models";

  ProviderCatalogEntry bolt;
  bolt.id = "bolt";
  bolt.name = "Bolt";
  bolt.category = "official";
  bolt.base_url = "https://bolt.example";
  // No row for claude-code here, and the last three fields stay empty in the rest.
  bolt.endpoints = {{"codex", "https://bolt.example/v1", "", "", ""},
                    {"opencode", "https://bolt.example/v1", "", "", ""},
                    {"pi", "https://bolt.example/v1", "", "", ""}};
  bolt.models = {"bolt-1"};

  // Without base URL, endpoints or models, this is the case where a preset supplies no connection
  // values.
  ProviderCatalogEntry custom;
  custom.id = "custom";
  custom.name = "Custom";
  custom.display_name = "自定义 / 中转站";
  custom.category = "custom";
  return {acme, bolt, custom};
}

}  // namespace quorvane::test
