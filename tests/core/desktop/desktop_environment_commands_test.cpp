/*
 * Exercises the desktop commands that start environment tasks, first with requests that must be
 * refused, then with child processes. The static assertions pin the return types, so a change to
 * some other result type fails at compile time. The process tests install a shell script named
 * npm, wait for its printed line to know that it is running, and then follow the task through the
 * events posted under its key.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <type_traits>

#include "core/environment/environment_fixture.hpp"
#include "agents/agent_discovery.hpp"
#include "desktop/desktop_commands.hpp"
#include "desktop_events_recorder.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

using EnvironmentSetup::TaskStart;

// Every operation answers with its value, never with a handle whose
// destruction could wait for the work.
static_assert(std::is_same_v<decltype(std::declval<DesktopEnvironmentCommands&>().installNvm()), TaskStart>);
static_assert(std::is_same_v<decltype(std::declval<DesktopEnvironmentCommands&>().installAgentCli("", "")), TaskStart>);
static_assert(std::is_same_v<decltype(std::declval<DesktopEnvironmentCommands&>().updateAgentCli("")), TaskStart>);
static_assert(std::is_same_v<decltype(std::declval<DesktopEnvironmentCommands&>().switchNodeDefault("")), bool>);

// A known agent with an unknown method, an unknown agent and a version string carrying shell text
// are each refused by return value.
TEST(EnvironmentCommands, RequestsWithoutAScriptStartNothing) {
  test::TempHome home;
  test::DesktopEventRecorder events;
  AgentDiscovery discovery;
  DesktopCommands::Services services;
  services.discovery = &discovery;
  services.events = &events.bus();
  DesktopCommands commands{services};
  EXPECT_EQ(commands.environment().installAgentCli("codex", "no-such-method"), TaskStart::noScript);
  EXPECT_EQ(commands.environment().installAgentCli("no-such-agent", "npm"), TaskStart::noScript);
  EXPECT_EQ(commands.environment().updateAgentCli("no-such-agent"), TaskStart::noScript);
  EXPECT_EQ(commands.environment().installNode("v1; rm -rf ~"), TaskStart::invalidVersion);
  EXPECT_FALSE(commands.environment().switchNodeDefault("not a version"));
  // `names()` drains the main queue before it reads, so an event that was posted but not yet
  // delivered would fail this check too.
  EXPECT_TRUE(events.names().empty());
}

class EnvironmentInstallCommands : public test::EnvironmentTest {};

TEST_F(EnvironmentInstallCommands, AnInstallReturnsAtOnceAndASecondStartIsRefused) {
  // A stand-in npm that installs only once the test lets it.
  write_tool("npm",
             "if [ \"$1\" = prefix ]; then echo \"$HOME/npm-global\"; exit 0; fi\n"
             "echo waiting\n"
             "while [ ! -e \"$HOME/go\" ]; do sleep 0.05; done\n"
             "echo installed");
  std::filesystem::create_directories(home() / "npm-global");
  AgentDiscovery discovery;
  DesktopEnvironmentCommands environment(discovery, bus());

  ASSERT_EQ(environment.installAgentCli("codex", "npm"), TaskStart::started);
  ASSERT_TRUE(wait_line("cli:codex", "waiting"));
  // The first install is still running: the call returned before it ended.
  TaskStart second = environment.installAgentCli("codex", "npm");
  EXPECT_EQ(second, TaskStart::alreadyRunning);
  EXPECT_EQ(describe(second), "This task is already running.");

  // The script polls for this file every 0.05 s, leaves its loop and ends with exit code 0, hence
  // the `ok` below.
  test::write_text(home() / "go", "");
  EXPECT_TRUE(wait_done("cli:codex").ok);
  std::size_t done_events = 0;
  for (const test::SetupEvent& e : events_of("cli:codex")) done_events += e.event == "env-setup-done" ? 1 : 0;
  EXPECT_EQ(done_events, 1u) << "the refused start ran nothing";
}

TEST_F(EnvironmentInstallCommands, DestroyingTheCommandsEndsAndJoinsTheirTasks) {
  // `exec` replaces the shell with sleep, so ending the process ends the sleeper itself. At 300 s
  // it cannot finish by itself within the test.
  write_tool("npm",
             "if [ \"$1\" = prefix ]; then echo \"$HOME/npm-global\"; exit 0; fi\n"
             "echo waiting\n"
             "exec sleep 300");
  std::filesystem::create_directories(home() / "npm-global");
  AgentDiscovery discovery;
  auto environment = std::make_unique<DesktopEnvironmentCommands>(discovery, bus());
  ASSERT_EQ(environment->updateAgentCli("pi"), TaskStart::started);
  // An update posts under `cli-upd:`, while an install posts under `cli:`.
  ASSERT_TRUE(wait_line("cli-upd:pi", "waiting"));
  EXPECT_EQ(environment->taskThreadCount(), 1u);

  environment.reset();  // returns once the task has been ended and its thread joined
  // The bus belongs to the fixture, so the done event can still be received after the commands are
  // gone.
  test::SetupEvent done = wait_done("cli-upd:pi");
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.error, "exit code != 0");
}

}  // namespace
}  // namespace quorvane
