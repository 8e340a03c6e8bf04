#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/desktop_commands.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "agents/agent_discovery.hpp"
#include "lan/lan_address.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class SettingsCommandsTest : public ::testing::Test {
 protected:
  test::TempHome home;
  ApprovalGate gate{ApprovalGate::Options{home.path() / "approval.json", {}}};
  WorkdirPrefs workdirs{home.path() / "workdirs.json"};
  AgentDiscovery discovery;
  DesktopEventBus events;
  DesktopCommands commands{[this] {
    DesktopCommands::Services s;
    s.discovery = &discovery;
    s.events = &events;
    s.approvals = &gate;
    s.workdirs = &workdirs;
    s.lan = std::make_shared<FixedLANAddressProvider>(std::nullopt);
    s.data_directory = home.path();
    return s;
  }()};
};

TEST_F(SettingsCommandsTest, PortAndAddress) {
  EXPECT_EQ(commands.status().getPort(), 8787);
  const std::string head =
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","pid":1,"agentPID":2,"cwd":"/","status":"running","createdAt":0)";
  test::write_text(home.path() / "session.json", head + R"(,"httpPort":70000})");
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
  EXPECT_EQ(commands.status().setApprovalMode("askall"), "askAll");
  EXPECT_EQ(commands.status().setApprovalMode(" auto"), "askAll");
  EXPECT_EQ(commands.status().setApprovalMode("auto"), "auto");
  EXPECT_TRUE(fs::exists(home.path() / "approval.json"));
}

TEST_F(SettingsCommandsTest, AgentWorkdirs) {
  fs::path folder = home.path() / "src";
  fs::create_directories(folder);
  EXPECT_FALSE(commands.chat().getAgentWorkdir("codex"));
  EXPECT_EQ(commands.chat().setAgentWorkdir("codex", folder.string()), fs::canonical(folder).string());
  EXPECT_EQ(commands.chat().getAgentWorkdir("codex"), fs::canonical(folder).string());
  EXPECT_FALSE(commands.chat().setAgentWorkdir("codex", (home.path() / "missing").string()));
  EXPECT_FALSE(commands.chat().getAgentWorkdir("codex"));

  auto listing = commands.chat().browseFolder(home.path().string());
  ASSERT_TRUE(listing);
  auto not_dir = commands.chat().browseFolder((home.path() / "approval-none").string());
  EXPECT_FALSE(not_dir);
}

}  // namespace
}  // namespace quorvane
