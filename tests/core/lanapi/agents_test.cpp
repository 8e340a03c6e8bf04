// GET /api/agents, POST /api/agents/default, GET /api/agents/<id>/models,
// POST /api/agents/<id>/switch and POST /api/agents/models/default.
#include <gtest/gtest.h>

#include "agents/agent_config_discovery.hpp"
#include "lan_api_harness.hpp"

namespace quorvane {
namespace {

using test::LanApiHarness;
using test::Reply;

// Returns a pointer into list, or null when no item has the id. The callers dereference it
// directly, so a missing item crashes the test instead of failing a check, and the list must
// outlive the result.
const Json* find_by_id(const Json& list, const std::string& id) {
  for (const Json& item : list) {
    if (item["id"] == id) return &item;
  }
  return nullptr;
}

TEST(LanApiAgents, ListReportsEveryDetectedAgent) {
  LanApiHarness h;
  // Only this agent gets a working folder, which is why pi below reports null for its own.
  h.workdirs().set("claude-code", h.home().string());
  Reply r = h.call("GET", "/api/agents");
  ASSERT_EQ(r.status, 200);
  EXPECT_FALSE(r.body.contains("success"));
  EXPECT_EQ(r.body["defaultAgent"], "claude-code");
  ASSERT_EQ(r.body["agents"].size(), 4u);
  int active = 0;
  for (const Json& a : r.body["agents"]) active += a["active"].get<bool>() ? 1 : 0;
  EXPECT_EQ(active, 1);

  // claude and pi refer into r.body, so they must not be used once r is assigned again further
  // down.
  const Json& claude = *find_by_id(r.body["agents"], "claude-code");
  // The whole object is compared, so an additional key fails the test too. The name is taken from
  // the reply itself and is therefore not checked here.
  EXPECT_EQ(claude, (Json{{"id", "claude-code"},
                          {"name", claude["name"]},
                          {"command", "claude"},
                          {"installed", true},
                          {"active", true},
                          {"executable", true},
                          {"version", "2.0.0"},
                          {"workdir", h.home().string()}}));
  const Json& pi = *find_by_id(r.body["agents"], "pi");
  EXPECT_FALSE(pi.contains("version")) << "no known version, no key";
  EXPECT_TRUE(pi["workdir"].is_null());
  EXPECT_FALSE(pi.contains("path"));
  // An agent that isn't installed stays in the list, marked false.
  EXPECT_EQ((*find_by_id(r.body["agents"], "codex"))["installed"], false);
  EXPECT_EQ((*find_by_id(r.body["agents"], "opencode"))["executable"], true);

  // A default agent outside the list makes none active.
  h.registry().set_default_agent("gemini");
  r = h.call("GET", "/api/agents");
  for (const Json& a : r.body["agents"]) EXPECT_EQ(a["active"], false) << a.dump();
}

TEST(LanApiAgents, DefaultAgentAndSwitch) {
  LanApiHarness h(LanApiHarness::Installed{{"pi", "1"}});  // OpenCode not installed
  Reply opencode = h.call("POST", "/api/agents/default", Json{{"agent", "opencode"}});
  EXPECT_EQ(opencode.body, (Json{{"success", true}, {"defaultAgent", "opencode"}})) << "OpenCode needs no install";
  EXPECT_EQ(h.registry().default_agent(), "opencode");
  EXPECT_TRUE(h.registry().switched().empty()) << "setting the default announces nothing";

  // The switch route takes any catalog id, installed or not, and announces it.
  Reply switched = h.call("POST", "/api/agents/codex/switch");
  EXPECT_EQ(switched.body, (Json{{"success", true}, {"activeAgent", "codex"}}));
  // The list holds codex alone: the earlier change of default to opencode left no entry.
  EXPECT_EQ(h.registry().switched(), (std::vector<std::string>{"codex"}));
  // Switching also changes the default, here from opencode to codex.
  EXPECT_EQ(h.registry().default_agent(), "codex");
}

// Both providers offer a model m1, while the preference names alpha. This separates what is
// matched by model id alone from what depends on the provider.
TEST(LanApiAgents, ModelsOfAnAgent) {
  LanApiHarness h;
  test::write_text(h.home() / ".config/opencode/opencode.json", R"({
    "provider": {
      "beta": {"name": "Beta", "models": {"m1": {"name": "Model One"}}},
      "alpha": {"name": "Alpha", "options": {"baseURL": "https://alpha.example/v1"},
                "models": {"m1": {}, "m2": {"name": "Two"}}}
    }
  })");
  h.registry().set_model("opencode", "m1", std::string("alpha"));

  Reply r = h.call("GET", "/api/agents/opencode/models");
  ASSERT_EQ(r.status, 200) << r.raw_body;
  EXPECT_FALSE(r.body.contains("success"));
  EXPECT_EQ(r.body["agentId"], "opencode");
  EXPECT_EQ(r.body["preferredModelId"], "m1");
  EXPECT_EQ(r.body["preferredProviderId"], "alpha");
  EXPECT_TRUE(r.body["activeModelId"].is_string());
  // Compared with what AgentConfigDiscovery reports for the same agent, so the test fixes no
  // particular version.
  EXPECT_EQ(r.body["configVersion"], AgentConfigDiscovery::config_version("opencode"));
  ASSERT_EQ(r.body["providers"].size(), 2u);
  const Json& alpha = *find_by_id(r.body["providers"], "alpha");
  EXPECT_EQ(alpha["baseURL"], "https://alpha.example/v1");
  // A provider configured without a base URL has no such key in the reply, rather than a null one.
  EXPECT_FALSE((*find_by_id(r.body["providers"], "beta")).contains("baseURL"));
  for (const Json& provider : r.body["providers"]) {
    const Json& m1 = *find_by_id(provider["models"], "m1");
    // Only the model id decides: beta's m1 is marked as well, although the preferred provider is
    // alpha.
    EXPECT_EQ(m1["isDefault"], true) << "every provider that lists the preferred model marks it";
    // The count is the same for beta's m1, which has a name in the configuration, and alpha's,
    // which is an empty object there.
    EXPECT_EQ(m1.size(), 5u) << m1.dump();
    EXPECT_FALSE(m1.contains("providerId"));
  }
  EXPECT_EQ((*find_by_id(alpha["models"], "m2"))["isDefault"], false);

  // An agent without a configuration still answers, with no providers.
  Reply codex = h.call("GET", "/api/agents/codex/models");
  EXPECT_EQ(codex.status, 200);
  EXPECT_EQ(codex.body["providers"], Json::array());
  EXPECT_TRUE(codex.body["activeModelId"].is_null());
  EXPECT_TRUE(codex.body["preferredModelId"].is_null());
  EXPECT_TRUE(codex.body["preferredProviderId"].is_null());
  EXPECT_FALSE(codex.body.contains("error"));
}

// Each row gives a request body, the model and provider echoed in the reply, and what the registry
// holds afterwards. The last two can differ: an empty providerId comes back as "" but is stored as
// no provider. A modelId of 3 is no error either: it counts as missing, so the answer is 200 and
// the stored model is cleared.
TEST(LanApiAgents, DefaultModelTable) {
  struct Row {
    const char* name;
    Json body;
    Json reply_model;
    Json reply_provider;
    std::optional<std::string> stored_model;
    std::optional<std::string> stored_provider;
  };
  const std::vector<Row> rows = {
      {"model and provider", {{"agentId", "pi"}, {"modelId", "m"}, {"providerId", "p"}}, "m", "p", "m", "p"},
      {"only the agent clears both", {{"agentId", "pi"}}, nullptr, nullptr, std::nullopt, std::nullopt},
      {"empty provider echoed, not stored", {{"agentId", "pi"}, {"modelId", "m"}, {"providerId", ""}}, "m", "",
       "m", std::nullopt},
      {"wrong types are absent", {{"agentId", "pi"}, {"modelId", 3}, {"providerId", false}}, nullptr, nullptr,
       std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    LanApiHarness h;
    // An old choice is set first so that clearing shows. Without it, the rows expecting nothing
    // stored would pass even if the route left the registry alone. The harness is new for each
    // row, so no earlier result remains.
    h.registry().set_model("pi", "old", std::string("oldp"));
    Reply r = h.call("POST", "/api/agents/models/default", row.body);
    ASSERT_EQ(r.status, 200) << row.name;
    EXPECT_EQ(r.body, (Json{{"success", true},
                            {"agentId", "pi"},
                            {"modelId", row.reply_model},
                            {"providerId", row.reply_provider}}))
        << row.name;
    // The registry is read directly, since the reply alone wouldn't show whether the old model and
    // provider were replaced.
    EXPECT_EQ(h.registry().model("pi"), row.stored_model) << row.name;
    EXPECT_EQ(h.registry().provider("pi"), row.stored_provider) << row.name;
  }
}

}  // namespace
}  // namespace quorvane
