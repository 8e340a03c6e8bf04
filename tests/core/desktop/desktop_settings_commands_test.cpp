/*
 * Checks the settings side of the desktop commands: port and address, approval mode, agent folders
 * and the saved defaults. The commands act on real preference files in a temporary home, so each
 * test can prepare or spoil those files and then read the outcome through the same surface.
 * Setters answer with the value in force or with a message, which is how a refused or unsaved
 * change becomes visible. Most checks therefore pair a setter's answer with a later getter.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/desktop_commands.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "agents/agent_discovery.hpp"
#include "agents/agent_manager.hpp"
#include "base/main_executor.hpp"
#include "lan/lan_address.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// commands comes last among the members because its initialiser calls services(), which hands out
// pointers to the ones above. Moving it up would read them before they are constructed.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  test::TempHome home;
  ApprovalGate gate{ApprovalGate::Options{home.path() / "approval.json", {}}};
  WorkdirPrefs workdirs{home.path() / "workdirs.json"};
  AgentDiscovery discovery;
  DesktopEventBus events;
  DesktopCommands commands{services()};

  /// The fixture's services: no agent registry.
  DesktopCommands::Services services() {
    DesktopCommands::Services s;
    s.discovery = &discovery;
    s.events = &events;
    s.approvals = &gate;
    s.workdirs = &workdirs;
    // A provider without an address, which getLanIp() reports as an empty string.
    s.lan = std::make_shared<FixedLANAddressProvider>(std::nullopt);
    s.data_directory = home.path();
    return s;
  }
};

TEST_F(SettingsCommandsTest, PortAndAddress) {
  // No session file exists yet, so the answer is the default port.
  EXPECT_EQ(commands.status().getPort(), 8787);
  // The object is left open on purpose. Each case below closes it, with or without an httpPort.
  const std::string head =
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","pid":1,"agentPID":2,"cwd":"/","status":"running","createdAt":0)";
  test::write_text(home.path() / "session.json", head + R"(,"httpPort":70000})");
  // 70000 is above 65535, so the stored port is ignored and the default is used. A session without
  // a port ends the same way, while 8789 is taken as it stands.
  EXPECT_EQ(commands.status().getPort(), 8787);
  test::write_text(home.path() / "session.json", head + "}");
  EXPECT_EQ(commands.status().getPort(), 8787);
  test::write_text(home.path() / "session.json", head + R"(,"httpPort":8789})");
  EXPECT_EQ(commands.status().getPort(), 8789);
  EXPECT_EQ(commands.status().getLanIp(), "");
}

TEST_F(SettingsCommandsTest, ApprovalModeIsMatchedExactly) {
  EXPECT_EQ(commands.status().getApprovalMode(), "safe");
  EXPECT_EQ(commands.status().setApprovalMode("askAll"), "askAll");
  // A mode that does not match is ignored and the answer is the one still in force. "askall" fails
  // by its case and " auto" by the leading blank.
  EXPECT_EQ(commands.status().setApprovalMode("askall"), "askAll");
  EXPECT_EQ(commands.status().setApprovalMode(" auto"), "askAll");
  EXPECT_EQ(commands.status().setApprovalMode("auto"), "auto");
  EXPECT_TRUE(fs::exists(home.path() / "approval.json"));
}

TEST_F(SettingsCommandsTest, AgentWorkdirs) {
  fs::path folder = home.path() / "src";
  fs::create_directories(folder);
  EXPECT_FALSE(commands.chat().getAgentWorkdir("codex"));
  // The folder is stored and returned in canonical form, which can differ from the path passed in.
  EXPECT_EQ(commands.chat().setAgentWorkdir("codex", folder.string()), fs::canonical(folder).string());
  EXPECT_EQ(commands.chat().getAgentWorkdir("codex"), fs::canonical(folder).string());
  // A folder that does not exist gives no value and also clears the earlier choice, as the next
  // line shows.
  EXPECT_FALSE(commands.chat().setAgentWorkdir("codex", (home.path() / "missing").string()));
  EXPECT_FALSE(commands.chat().getAgentWorkdir("codex"));

  auto listing = commands.chat().browseFolder(home.path().string());
  ASSERT_TRUE(listing);
  auto not_dir = commands.chat().browseFolder((home.path() / "approval-none").string());
  EXPECT_FALSE(not_dir);
}

// A change that cannot be written (here a folder stands where each file
// would be replaced) is not taken: the surface answers with the setting in
// force or with the reason, which the window shows on its error line.
TEST_F(SettingsCommandsTest, ChangesThatCannotBeSavedKeepTheSettingsInForce) {
  auto executor = std::make_shared<ManualExecutor>();
  auto previous = set_main_executor(executor);
  // Answers from the definition alone, so the tools installed on the machine running the test have
  // no influence.
  AgentDiscovery found([](const AgentDefinition& d) {
    return DetectedAgent{d.id, d.name, d.command, false, std::nullopt, std::nullopt};
  });
  AgentManager agents(AgentManager::Options{home.path() / ".quorvane", &found});
  // The fixture's services have no agent manager, so this surface is built from a copy that adds
  // one.
  DesktopCommands surface{[&] {
    DesktopCommands::Services s = services();
    s.agents = &agents;
    return s;
  }()};
  fs::create_directories(home.path() / "src");
  const std::string folder = fs::canonical(home.path() / "src").string();
  // These four changes must succeed first. They give each setting a value that differs from the
  // one tried later, so keeping it can be told apart from falling back to a default.
  ASSERT_EQ(surface.status().setApprovalMode("askAll"), "askAll");
  ASSERT_EQ(surface.chat().setAgentWorkdir("codex", folder), folder);
  ASSERT_EQ(surface.status().switchActiveAgent("pi"), "");
  ASSERT_EQ(surface.status().setDefaultModel("codex", "gpt-5", std::nullopt), "");

  for (const fs::path& file :
       {home.path() / "approval.json", home.path() / "workdirs.json", home.path() / ".quorvane" / "config.json"}) {
    // The file has to go first, since a folder cannot be created under the same name. The inner
    // folder keeps the obstacle from being empty, so it cannot simply be replaced.
    fs::remove(file);
    fs::create_directories(file / "in-the-way");
  }
  EXPECT_EQ(surface.status().setApprovalMode("auto"), "askAll");
  EXPECT_EQ(surface.status().getApprovalMode(), "askAll");
  // Passing nullopt asks to clear the folder. As that cannot be saved, the answer is the old
  // folder.
  EXPECT_EQ(surface.chat().setAgentWorkdir("codex", std::nullopt), folder);
  EXPECT_EQ(surface.chat().getAgentWorkdir("codex"), folder);
  // Just the beginning is compared, because the rest of the message gives a reason that can vary
  // by system.
  EXPECT_TRUE(surface.status().switchActiveAgent("codex").starts_with("The default agent could not be saved: "));
  EXPECT_EQ(surface.status().getActiveAgentId(), "pi");
  EXPECT_TRUE(surface.status().setDefaultModel("codex", "o3", std::nullopt).starts_with(
      "The default model could not be saved: "));
  // Asked of the manager directly, to show that its state in memory did not move ahead of the
  // file.
  EXPECT_EQ(agents.default_model("codex"), "gpt-5");
  set_main_executor(previous);
}

}  // namespace
}  // namespace quorvane
