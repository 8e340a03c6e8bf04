/*
 * Checks how the agent manager loads, changes and saves its defaults, and which agents, terminal
 * states and headless providers it hands out. The tests build managers on a temporary folder with
 * a stubbed detection result, then compare the getters, the published default agent and the parsed
 * config.json. A hand-driven main executor replaces the real one, so its count of pending work
 * shows whether a change was delivered directly or posted. Reload cases create a second manager
 * over the same folder, where the file is all that carries the state across.
 */
#include "agents/agent_manager.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/main_executor.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

/// A discovery that reports the given ids as installed, without programs.
AgentDiscovery::Detector installed(std::set<std::string> ids) {
  // The set is captured by copy, because the detector is called after this function has returned.
  return [ids](const AgentDefinition& d) {
    bool found = ids.count(d.id) != 0;
    // Version and path are filled in only for a found id; a missing agent reports neither.
    return DetectedAgent{d.id, d.name, d.command, found, found ? std::optional<std::string>("1.0") : std::nullopt,
                         found ? std::optional<std::string>("/opt/tools/" + d.command) : std::nullopt};
  };
}

class AgentManagerTest : public ::testing::Test {
 protected:
  // The main executor is shared by the whole process, so the one replaced here is kept for
  // TearDown to put back.
  void SetUp() override {
    executor_ = std::make_shared<ManualExecutor>();
    previous_ = set_main_executor(executor_);
  }
  void TearDown() override { set_main_executor(previous_); }

  // The options hold the discovery by pointer, so the caller's discovery must outlive the returned
  // manager. The tests declare it first for that reason.
  std::unique_ptr<AgentManager> make(AgentDiscovery& discovery) {
    return std::make_unique<AgentManager>(AgentManager::Options{dir(), &discovery});
  }
  std::filesystem::path dir() const { return home_.path() / ".quorvane"; }
  // Parses the file anew on each call, so a check sees what the latest save wrote.
  Json config() const { return Json::parse(test::read_text(dir() / "config.json")); }

  test::TempHome home_;
  std::shared_ptr<ManualExecutor> executor_;
  std::shared_ptr<MainExecutor> previous_;
};

// Nothing is installed in these rows, yet ids such as "pi" and "cursor" load as the default:
// loading does not check installation. The active agent starts out equal to the default.
TEST_F(AgentManagerTest, DefaultsWithoutOrWithUnusableFile) {
  struct Row {
    std::string name;
    // Without a value no file is written at all, which differs from a file with unusable content.
    std::optional<std::string> file;
    std::string agent;
    std::optional<std::string> codex_model;
  };
  const std::vector<Row> rows = {
      {"no file", std::nullopt, "opencode", std::nullopt},
      {"empty default agent ignores the maps",
       R"({"defaultAgent":"","defaultModels":{"codex":"m"},"defaultModelProviders":{}})", "opencode", std::nullopt},
      {"maps may be missing", R"({"defaultAgent":"pi"})", "pi", std::nullopt},
      {"maps may be null", R"({"defaultAgent":"pi","defaultModels":null})", "pi", std::nullopt},
      {"complete", R"({"defaultAgent":"codex","defaultModels":{"codex":"gpt-5"},"defaultModelProviders":{"codex":"acme"}})",
       "codex", "gpt-5"},
      {"unvalidated agent", R"({"defaultAgent":"cursor"})", "cursor", std::nullopt},
      {"not JSON", "{defaultAgent", "opencode", std::nullopt},
      // A bad entry, or a map that is no object, costs only itself.
      {"wrong map type keeps the default agent", R"({"defaultAgent":"pi","defaultModels":["x"]})", "pi",
       std::nullopt},
      {"non-text model entry is skipped",
       R"({"defaultAgent":"pi","defaultModels":{"codex":"gpt-5","pi":5,"claude-code":null}})", "pi", "gpt-5"},
      {"non-text provider entry is skipped",
       R"({"defaultAgent":"pi","defaultModels":{"codex":"gpt-5"},"defaultModelProviders":{"codex":["a"]}})", "pi",
       "gpt-5"},
      {"non-text default agent ignores the file", R"({"defaultAgent":7,"defaultModels":{"codex":"gpt-5"}})",
       "opencode", std::nullopt},
  };
  for (const auto& row : rows) {
    // Clears the folder so that a row without a file does not load the one of the row before.
    std::filesystem::remove_all(dir());
    if (row.file) test::write_text(dir() / "config.json", *row.file);
    AgentDiscovery discovery(installed({}));
    auto manager = make(discovery);
    EXPECT_EQ(manager->default_agent_id(), row.agent) << row.name;
    EXPECT_EQ(manager->active_agent_id(), row.agent) << row.name;
    EXPECT_EQ(manager->default_model("codex"), row.codex_model) << row.name;
  }
}

// A refused file leaves the built-in defaults in force, and the next save would overwrite it. The
// original text must therefore survive in a sibling file first.
TEST_F(AgentManagerTest, UnreadableFileIsKeptBeforeTheFirstSave) {
  // Every file the manager cannot take as it stands: broken JSON, or a
  // default agent it ignores.
  for (const std::string original :
       {"{not json", R"({"defaultAgent":"","defaultModels":{"codex":"m"},"defaultModelProviders":{}})",
        R"({"defaultAgent":7})"}) {
    SCOPED_TRACE(original);
    std::filesystem::remove_all(dir());
    test::write_text(dir() / "config.json", original);
    AgentDiscovery discovery(installed({}));
    auto manager = make(discovery);
    // This change is what triggers the save, and with it the copy.
    manager->switch_active_agent("pi");
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(dir())) {
      std::string name = e.path().filename().string();
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The rest of the copy's name is left open.
      if (name.rfind("config.json.corrupt-", 0) == 0) kept.push_back(test::read_text(e.path()));
    }
    // Comparing the whole list demands exactly one copy, with its content unchanged byte for byte.
    EXPECT_EQ(kept, std::vector<std::string>{original});
    EXPECT_EQ(config()["defaultAgent"], "pi");
  }
}

// Here the file is usable except for one entry: "pi" has the number 5 as its model. The text
// entries load, the number is dropped, and the save would lose it for good without the copy.
TEST_F(AgentManagerTest, SkippedEntriesAreKeptInACopyBeforeTheFirstSave) {
  const std::string original =
      R"({"defaultAgent":"pi","defaultModels":{"codex":"gpt-5","pi":5},"defaultModelProviders":{"codex":"acme"}})";
  test::write_text(dir() / "config.json", original);
  AgentDiscovery discovery(installed({}));
  auto manager = make(discovery);
  EXPECT_FALSE(manager->default_model("pi"));
  EXPECT_EQ(manager->default_model_provider("codex"), "acme");
  manager->set_default_model("m2", std::nullopt, "claude-code");
  std::vector<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(dir())) {
    std::string name = e.path().filename().string();
    if (name.rfind("config.json.corrupt-", 0) == 0) kept.push_back(test::read_text(e.path()));
  }
  EXPECT_EQ(kept, std::vector<std::string>{original});
  EXPECT_EQ(config()["defaultAgent"], "pi");
  // The map holds the loaded "codex" entry and the new "claude-code" one. The skipped "pi" entry
  // is not written back, so it remains only in the copy.
  EXPECT_EQ(config()["defaultModels"], (Json{{"codex", "gpt-5"}, {"claude-code", "m2"}}));
  EXPECT_EQ(config()["defaultModelProviders"], (Json{{"codex", "acme"}}));

  // Only the first save keeps a copy.
  manager->switch_active_agent("codex");
  // Counts after a second save by the same manager; the file it replaces by then is one it wrote
  // itself.
  std::size_t copies = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir())) {
    if (e.path().filename().string().rfind("config.json.corrupt-", 0) == 0) ++copies;
  }
  EXPECT_EQ(copies, 1u);
}

TEST_F(AgentManagerTest, RegistryHoldsInstalledAgentsAndTheirOutputs) {
  AgentDiscovery discovery(installed({"pi", "claude-code"}));
  auto manager = make(discovery);
  // The comparison fixes the order as well as the content: "claude-code" comes before "pi", and
  // both start idle.
  EXPECT_EQ(manager->registered_agents(), (std::vector<AgentInfo>{{"claude-code", "Claude Code", AgentStatus::idle},
                                                                  {"pi", "pi", AgentStatus::idle}}));
  auto pi = manager->terminal_state("pi");
  ASSERT_TRUE(pi);
  EXPECT_EQ(pi->agent_id(), "pi");
  EXPECT_EQ(manager->terminal_state("codex"), nullptr);
  // The session agent gets no terminal state either when detection does not report it.
  EXPECT_EQ(manager->terminal_state("opencode"), nullptr);
  pi->append_line("kept", OutputType::normal);
  manager->refresh_agents();
  // Compares pointers, not content: after a refresh the holder of the old pointer must still see
  // the same object that new callers get.
  EXPECT_EQ(manager->terminal_state("pi"), pi) << "existing outputs are never replaced";
  EXPECT_EQ(manager->terminal_states().size(), 2u);
}

// The rows run in order against one manager, so each expected default builds on the row before.
// The two refused ids leave "opencode" in place, then "pi" is accepted, then "opencode" again.
TEST_F(AgentManagerTest, SetDefaultAgent) {
  AgentDiscovery discovery(installed({"pi"}));
  auto manager = make(discovery);
  std::vector<std::string> published;
  // Subscribing does not deliver the current value: the list expected below starts with "pi", not
  // with the initial "opencode".
  Subscription s = manager->defaultAgentID.subscribe([&](const std::string& id) { published.push_back(id); });
  struct Row {
    std::string id;
    std::optional<std::string> error;
    std::string after;
  };
  const std::vector<Row> rows = {
      {"cursor", "Unknown agent: cursor", "opencode"},
      {"codex", "Agent codex is not installed on this Mac.", "opencode"},
      {"pi", std::nullopt, "pi"},
      {"opencode", std::nullopt, "opencode"},  // no installation check for the session agent
  };
  for (const auto& row : rows) {
    auto error = manager->set_default_agent(row.id);
    // Turns the error into an optional message, so that an accepted id compares equal to a row
    // without one.
    EXPECT_EQ(error ? std::optional<std::string>(error->message()) : std::nullopt, row.error) << row.id;
    EXPECT_EQ(manager->default_agent_id(), row.after) << row.id;
    EXPECT_EQ(manager->defaultAgentID.get(), row.after) << row.id;
  }
  EXPECT_EQ(published, (std::vector<std::string>{"pi", "opencode"})) << "each accepted change, on this thread";
  EXPECT_EQ(config()["defaultAgent"], "opencode");
  EXPECT_EQ(executor_->pending(), 0u) << "setting the default posts nothing";
}

// Unlike setting the default, switching takes any text as an id, known or not, and stores it as
// the default too.
TEST_F(AgentManagerTest, SwitchSavesAndPublishes) {
  AgentDiscovery discovery(installed({}));
  auto manager = make(discovery);
  std::vector<std::string> received;
  Subscription s = manager->defaultAgentID.subscribe([&](const std::string& id) { received.push_back(id); });
  manager->switch_active_agent("anything at all");
  EXPECT_EQ(manager->active_agent_id(), "anything at all");
  EXPECT_EQ(config()["defaultAgent"], "anything at all");
  EXPECT_EQ(received, std::vector<std::string>{"anything at all"}) << "published on the switching thread";
  EXPECT_EQ(executor_->pending(), 0u);

  AgentDiscovery again(installed({}));
  // The second manager shares only the folder with the first, so the value it publishes must have
  // come from the file.
  EXPECT_EQ(make(again)->defaultAgentID.get(), "anything at all") << "a new registry publishes the stored default";
}

// Follows one file through setting, replacing and removing entries. An empty provider removes the
// stored provider, an empty model is kept as a value, and a missing model removes the entry.
TEST_F(AgentManagerTest, DefaultModelsAndTheFileShape) {
  AgentDiscovery discovery(installed({}));
  auto manager = make(discovery);
  manager->set_default_model("gpt-5", "acme", "codex");
  // Compares the whole object, so an extra or missing key would fail as well as a wrong value.
  EXPECT_EQ(config(), Json::parse(R"({"defaultAgent":"opencode","defaultModels":{"codex":"gpt-5"},
                                      "defaultModelProviders":{"codex":"acme"}})"));
  manager->set_default_model("gpt-5-mini", "", "codex");
  EXPECT_EQ(manager->default_model("codex"), "gpt-5-mini");
  EXPECT_EQ(manager->default_model_provider("codex"), std::nullopt);
  manager->set_default_model("", std::nullopt, "pi");
  EXPECT_EQ(manager->default_model("pi"), "") << "an empty model is stored";
  // Without a model the given provider is not stored either: the provider map is empty in the
  // check below.
  manager->set_default_model(std::nullopt, "acme", "codex");
  manager->set_default_model(std::nullopt, std::nullopt, "pi");
  EXPECT_EQ(manager->default_model("codex"), std::nullopt);
  // Emptied maps stay in the file as empty objects instead of disappearing.
  EXPECT_EQ(config(), Json::parse(R"({"defaultAgent":"opencode","defaultModels":{},"defaultModelProviders":{}})"));

  manager->set_default_model("o3", "p", "codex");
  AgentDiscovery again(installed({}));
  auto reloaded = make(again);
  EXPECT_EQ(reloaded->default_model("codex"), "o3");
  EXPECT_EQ(reloaded->default_model_provider("codex"), "p");
}

// The model of a headless agent is chosen in this order: the one passed in, the stored default,
// then the one configured for the tool itself. Nothing is installed here, so building an agent
// needs no installation.
TEST_F(AgentManagerTest, BuildsHeadlessAgents) {
  // Must be in place before the first provider is built, which is expected to pick up this model.
  test::write_text(home_.path() / ".claude/settings.json",
                   R"({"env": {"ANTHROPIC_DEFAULT_SONNET_MODEL": "configured-sonnet"}})");
  AgentDiscovery discovery(installed({}));
  auto manager = make(discovery);

  auto claude = manager->provider("claude-code");
  ASSERT_TRUE(claude);
  EXPECT_NE(dynamic_cast<ClaudeCodeAgent*>(claude.get()), nullptr);
  EXPECT_EQ(claude->model_id(), "configured-sonnet") << "the tool's own active model";
  manager->set_default_model("stored", std::nullopt, "claude-code");
  EXPECT_EQ(manager->provider("claude-code")->model_id(), "stored");
  EXPECT_EQ(manager->provider("claude-code", "given")->model_id(), "given");
  EXPECT_EQ(manager->resolved_model("claude-code"), "stored");

  EXPECT_NE(dynamic_cast<CodexAgent*>(manager->provider("codex").get()), nullptr);
  EXPECT_NE(dynamic_cast<PiAgent*>(manager->provider("pi").get()), nullptr);
  EXPECT_EQ(manager->provider("codex")->model_id(), std::nullopt) << "no stored and no configured model";
  // No headless agent exists for the session agent or for an unknown id; callers must handle the
  // null result.
  EXPECT_EQ(manager->provider("opencode"), nullptr);
  EXPECT_EQ(manager->provider("cursor"), nullptr);
}

// An id without a display name is returned unchanged, as "cursor" shows.
TEST(AgentManagerNames, AgentName) {
  EXPECT_EQ(AgentManager::agent_name("opencode"), "OpenCode");
  EXPECT_EQ(AgentManager::agent_name("codex"), "Codex CLI");
  EXPECT_EQ(AgentManager::agent_name("claude-code"), "Claude Code");
  EXPECT_EQ(AgentManager::agent_name("cursor"), "cursor");
}

}  // namespace
}  // namespace quorvane
