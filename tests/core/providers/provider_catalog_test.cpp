/*
 * Checks the built-in table of provider presets and the lookups made over it. The table is
 * compared row by row with literal values, while endpoint addresses are mostly checked by how the
 * fields of one entry relate to each other. The remaining tests feed small input tables to the
 * category, endpoint, address-matching and preview functions, and the last one sends each entry
 * through JSON and back.
 */
#include "providers/provider_catalog.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Returns a reference into the catalog's own table, so it relies on `all()` handing out the same
// long-lived object on each call. An unknown id records a failure without stopping the test. The
// last entry then stands in, which needs a table that is not empty.
const ProviderCatalogEntry& preset(const std::string& id) {
  for (const auto& e : ProviderCatalog::all()) {
    if (e.id == id) return e;
  }
  ADD_FAILURE() << "no preset " << id;
  return ProviderCatalog::all().back();
}

TEST(ProviderCatalogTest, TableRows) {
  struct Row {
    std::string id, name, display_name, category, auth_style;
    std::vector<std::string> models;
  };
  const std::vector<Row> rows = {
      {"kimi", "Kimi (Moonshot)", "Kimi（月之暗面）", "cn_official", "bearer", {"kimi-k3", "kimi-k2-turbo-preview", "kimi-latest"}},
      {"deepseek", "DeepSeek", "DeepSeek（深度求索）", "cn_official", "bearer", {"deepseek-v4-pro[1m]", "deepseek-chat", "deepseek-reasoner"}},
      {"zhipu", "GLM (Zhipu AI)", "GLM（智谱）", "cn_official", "bearer", {"glm-5.1", "glm-4.7", "glm-4.6"}},
      {"xiaomi", "MiMo (Xiaomi)", "MiMo（小米）", "cn_official", "bearer", {"mimo-v2.5-pro"}},
      {"minimax", "MiniMax", "MiniMax（稀宇）", "cn_official", "bearer", {"MiniMax-M3"}},
      {"custom", "Custom", "自定义 / 中转站", "custom", "auto", {}},
  };
  const auto& all = ProviderCatalog::all();
  // Stops the test on a size mismatch, because the loop indexes both lists by position. Order is
  // therefore part of what is checked.
  ASSERT_EQ(all.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(all[i].id, rows[i].id);
    EXPECT_EQ(all[i].name, rows[i].name);
    EXPECT_EQ(all[i].display_name, rows[i].display_name);
    EXPECT_EQ(all[i].category, rows[i].category);
    EXPECT_EQ(all[i].api_format, "anthropic");
    EXPECT_EQ(all[i].auth_style, rows[i].auth_style);
    EXPECT_EQ(all[i].models, rows[i].models);
  }
  EXPECT_EQ(&ProviderCatalog::all(), &all);  // built once
}

TEST(ProviderCatalogTest, VendorEndpointsAndUrls) {
  struct Row {
    std::string id;
    // Whether the codex endpoint has the same address as the opencode one.
    bool codex_equals_openai;
  };
  for (const Row& row : std::vector<Row>{{"kimi", true}, {"deepseek", false}, {"zhipu", false}, {"xiaomi", true},
                                         {"minimax", true}}) {
    SCOPED_TRACE(row.id);
    const ProviderCatalogEntry& e = preset(row.id);
    // Must stop here on a mismatch: the lines below index endpoints 0 to 3 directly.
    ASSERT_EQ(e.endpoints.size(), 4u);
    EXPECT_EQ(e.endpoints[0], (ProviderCatalogEndpoint{"claude-code", e.base_url, "", "", ""}));
    EXPECT_EQ(e.endpoints[1].agent, "codex");
    EXPECT_EQ(e.endpoints[1].wire_api, "responses");
    EXPECT_EQ(e.endpoints[1].npm + e.endpoints[1].pi_api, "");
    // The expected address is taken from the entry itself, so this pins the other four fields. The
    // pi row below then has to share that address.
    EXPECT_EQ(e.endpoints[2], (ProviderCatalogEndpoint{"opencode", e.endpoints[2].base_url, "", "@ai-sdk/openai-compatible", ""}));
    EXPECT_EQ(e.endpoints[3], (ProviderCatalogEndpoint{"pi", e.endpoints[2].base_url, "", "", "openai-completions"}));
    EXPECT_EQ(e.endpoints[1].base_url == e.endpoints[2].base_url, row.codex_equals_openai);
    EXPECT_NE(e.base_url, e.endpoints[1].base_url);
    for (const std::string& url : {e.base_url, e.endpoints[1].base_url, e.endpoints[2].base_url, e.models_url,
                                   e.console_url, e.website_url}) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // An empty address fails it as well.
      EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    }
  }
  const ProviderCatalogEntry& custom = preset("custom");
  EXPECT_TRUE(custom.endpoints.empty());
  EXPECT_EQ(custom.base_url + custom.models_url + custom.console_url + custom.website_url, "");
}

TEST(ProviderCatalogTest, CategoryOrder) {
  struct Row {
    std::string category;
    int order;
  };
  // Unlisted categories get 50, which sorts them after third_party (3) and before custom (99).
  // Matching is case-sensitive, so "Custom" counts as unlisted.
  for (const Row& row : std::vector<Row>{{"official", 0}, {"cn_official", 1}, {"aggregator", 2}, {"third_party", 3},
                                         {"custom", 99}, {"", 50}, {"Custom", 50}, {"other", 50}}) {
    EXPECT_EQ(ProviderCatalog::category_order(row.category), row.order) << row.category;
  }
}

TEST(ProviderCatalogTest, ResolvePresetEndpoint) {
  const ProviderCatalogEntry& kimi = preset("kimi");
  EXPECT_EQ(ProviderCatalog::resolve_preset_endpoint(kimi, "pi"),
            (ProviderCatalogEndpoint{"pi", "https://api.moonshot.cn/v1", "", "", "openai-completions"}));
  EXPECT_EQ(ProviderCatalog::resolve_preset_endpoint(kimi, "codex").wire_api, "responses");
  // An agent without an endpoint of its own gets the entry's main address under the name it asked
  // for, with the other fields empty. "Pi" below takes the same path because agent names are
  // case-sensitive.
  EXPECT_EQ(ProviderCatalog::resolve_preset_endpoint(kimi, "gemini"),
            (ProviderCatalogEndpoint{"gemini", kimi.base_url, "", "", ""}));
  EXPECT_EQ(ProviderCatalog::resolve_preset_endpoint(kimi, "Pi"),
            (ProviderCatalogEndpoint{"Pi", kimi.base_url, "", "", ""}));
  // The custom preset lists no endpoints, so even known agents get the fallback: codex has no
  // wire_api here.
  for (const char* agent : {"claude-code", "codex", "opencode", "pi"}) {
    EXPECT_EQ(ProviderCatalog::resolve_preset_endpoint(preset("custom"), agent),
              (ProviderCatalogEndpoint{agent, "", "", "", ""}));
  }
}

TEST(ProviderCatalogTest, MatchByBaseUrl) {
  struct Row {
    std::string typed;
    std::string preset;  // empty: no match
  };
  const std::vector<Row> rows = {
      {"https://api.moonshot.cn/anthropic", "kimi"},
      {"  https://api.moonshot.cn/v1///\t", "kimi"},
      {"https://api.deepseek.com", "deepseek"},
      {"https://api.deepseek.com/", "deepseek"},
      {"https://api.deepseek.com/v1", "deepseek"},
      {"https://api.deepseek.com/anthropic//", "deepseek"},
      {"https://open.bigmodel.cn/api/coding/paas/v4", "zhipu"},
      {"https://open.bigmodel.cn/api/paas/v4", "zhipu"},
      {"https://api.minimaxi.com/anthropic", "minimax"},
      {"https://api.xiaomimimo.com/v1", "xiaomi"},
      {"", ""},
      {"   ", ""},
      {"///", ""},
      {"HTTPS://API.DEEPSEEK.COM", ""},
      {"https://api.deepseek.com/v1/extra", ""},
      {"\nhttps://api.deepseek.com", ""},  // line breaks are not trimmed
      {"https://example.com", ""},
  };
  for (const Row& row : rows) {
    const ProviderCatalogEntry* found = ProviderCatalog::match_by_base_url(row.typed);
    EXPECT_EQ(found ? found->id : "", row.preset) << "'" << row.typed << "'";
  }
}

TEST(ProviderCatalogTest, PreviewEndpoint) {
  struct Row {
    std::string base, format;
    // When true, the trimmed base is already the whole address and no path is added.
    bool full;
    std::string preview;
  };
  const std::vector<Row> rows = {
      {"", "anthropic", false, "—"},
      {"  //  ", "openai_chat", true, "—"},
      {" https://h/x/// ", "anthropic", true, "https://h/x"},
      {"https://h", "anthropic", false, "https://h/v1/messages"},
      {"https://h/v1", "anthropic", false, "https://h/v1/v1/messages"},
      {"https://h", "something", false, "https://h/v1/messages"},
      {"https://h", "openai_chat", false, "https://h/v1/chat/completions"},
      {"https://h/v1//", "openai_chat", false, "https://h/v1/chat/completions"},
      {"https://h/v1/chat/completions/", "openai_chat", false, "https://h/v1/chat/completions"},
      {"https://h", "openai_responses", false, "https://h/v1/responses"},
      {"https://h/v1", "openai_responses", false, "https://h/v1/v1/responses"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ProviderCatalog::preview_endpoint(row.base, row.format, row.full), row.preview)
        << row.base << " " << row.format << " " << row.full;
  }
}

TEST(ProviderCatalogTest, JsonFormsRoundTrip) {
  for (const ProviderCatalogEntry& e : ProviderCatalog::all()) {
    Json j = to_json(e);
    // Checked apart from the round trip, which would also pass if writer and reader agreed on some
    // other key.
    EXPECT_TRUE(j.contains("displayName"));
    auto back = provider_catalog_entry_from_json(j);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, e);
  }
}

}  // namespace
}  // namespace quorvane
