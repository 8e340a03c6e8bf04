#include <gtest/gtest.h>

#include "desktop/desktop_commands.hpp"
#include "desktop_events_recorder.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

TEST(EnvironmentCommands, RequestsWithoutAScriptStartNothing) {
  test::TempHome home;
  test::DesktopEventRecorder events;
  DesktopCommands commands{DesktopCommands::Services{}};
  EXPECT_FALSE(commands.installAgentCli("codex", "no-such-method").get());
  EXPECT_FALSE(commands.installAgentCli("no-such-agent", "npm").get());
  EXPECT_FALSE(commands.updateAgentCli("no-such-agent").get());
  EXPECT_EQ(commands.installNode("v1; rm -rf ~").get(), EnvironmentSetup::TaskStart::invalidVersion);
  EXPECT_FALSE(commands.switchNodeDefault("not a version").get());
  EXPECT_TRUE(events.names().empty());
}

}  // namespace
}  // namespace quorvane
