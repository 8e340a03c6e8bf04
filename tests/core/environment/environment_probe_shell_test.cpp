// The probe script in the real login shell, with stand-in tools on PATH and a
// stand-in NVM in the temporary home folder.
#include <gtest/gtest.h>

#include "agents/system_command.hpp"
#include "environment/environment_probe.hpp"
#include "environment_fixture.hpp"

namespace quorvane::EnvironmentSetup {
namespace {

// The report lists agents in this order, so index 0 is opencode and index 1 claude-code in the
// checks below.
const std::vector<AgentCatalogRow> kCatalog = {
    {"opencode", "OpenCode"}, {"claude-code", "Claude Code"}, {"codex", "Codex CLI"}, {"pi", "pi"}};

class ProbeShellTest : public test::EnvironmentTest {};

TEST_F(ProbeShellTest, ReportsTheStandInTools) {
  install_fake_nvm("0.40.6");
  write_tool("node", "echo v22.12.0");
  write_tool("npm", "echo 10.9.0");
  write_tool("python3", "echo 'Python 3.12.1'");
  ProbeValues v = probe_environment();
  EXPECT_EQ(v["NODE_PATH"], (bin() / "node").string());
  EXPECT_EQ(v["NODE_VER"], "v22.12.0");
  EXPECT_EQ(v["NPM_PATH"], (bin() / "npm").string());
  EXPECT_EQ(v["NPM_VER"], "10.9.0");
  EXPECT_EQ(v["NVM_VER"], "0.40.6");
  EXPECT_EQ(v["NVM_PATH"], "nvm");
  EXPECT_EQ(v["NVM_DIR"], (home() / ".nvm").string());
  EXPECT_EQ(v["PY_PATH"], (bin() / "python3").string());
  EXPECT_EQ(v["PY_VER"], "Python 3.12.1");
  // The default version is activated before anything is asked.
  EXPECT_EQ(nvm_calls(), std::vector<std::string>{"use|--silent|default"});

  // No detections are passed, so the checks below rest on the probe values alone.
  auto r = build_report(v, kCatalog, {});
  EXPECT_TRUE(r.node.compatible);
  EXPECT_EQ(r.node.source, "system");
  EXPECT_TRUE(r.nvm.installed);
  EXPECT_TRUE(r.python.installed);
}

TEST_F(ProbeShellTest, SilentNvmIsNotInstalledAndNvmDirIsAlwaysThere) {
  install_fake_nvm("");
  write_tool("node", "exit 1");  // found, but its version command fails
  ProbeValues v = probe_environment();
  // Uses count because operator[] on a map would insert the missing key.
  EXPECT_EQ(v.count("NVM_VER"), 0u);
  EXPECT_EQ(v["NVM_PATH"], "nvm");
  EXPECT_EQ(v["NVM_DIR"], (home() / ".nvm").string());
  auto r = build_report(v, kCatalog, {});
  EXPECT_FALSE(r.nvm.installed);
  EXPECT_EQ(r.nvm.root, (home() / ".nvm").string());
  // Being found on PATH is enough for installed; compatible also needs a version that could be
  // read.
  EXPECT_TRUE(r.node.installed);
  EXPECT_FALSE(r.node.version);
  EXPECT_FALSE(r.node.compatible);
}

TEST_F(ProbeShellTest, LoginProfileChatterIsIgnored) {
  write_tool("node", "echo v22.1.0");
  // A zsh login shell reads .zprofile before it runs the script, so this text comes ahead of the
  // probe's own lines. The first line has no "=" and is dropped, while the second passes for a key
  // and value.
  test::write_text(home() / ".zprofile", "echo 'Welcome back'\necho 'MOTD=hello'\n");
  ProbeValues v = probe_environment();
  EXPECT_EQ(v["NODE_VER"], "v22.1.0");
  EXPECT_EQ(v["MOTD"], "hello");  // an extra key nothing reads
  EXPECT_EQ(v.count("Welcome back"), 0u);
}

TEST_F(ProbeShellTest, MachineNodeTwentyNeedsANewerNode) {
  // The machine's own Node.js (v20 here) is the one found: no stand-in node.
  auto real = SystemCommand::run("/usr/bin/node", {"--version"}, Millis(8000));
  // The test depends on the machine, so it is skipped when Node.js is absent, cannot be run or
  // exits with an error.
  if (!real || real->exit_code != 0) GTEST_SKIP() << "no working /usr/bin/node";
  auto major = node_major(real->output);
  ASSERT_TRUE(major);
  if (*major >= kMinNodeMajor) GTEST_SKIP() << "the machine's Node.js is already new enough";

  ProbeValues v = probe_environment();
  EXPECT_EQ(v["NODE_PATH"], "/usr/bin/node");
  auto r = build_report(v, kCatalog, {});
  EXPECT_EQ(r.node.major, major);
  EXPECT_FALSE(r.node.compatible);
  ASSERT_EQ(r.agents.size(), 4u);
  const auto& claude = r.agents[1].methods;
  // Stops here if a method is missing, as the lines below index both. The native installer needs
  // no Node.js, while the npm one asks for 22.
  ASSERT_EQ(claude.size(), 2u);
  EXPECT_FALSE(claude[0].blocked);
  EXPECT_EQ(claude[1].blocked, "node-version");
  EXPECT_FALSE(r.agents[0].methods[0].blocked) << "opencode needs 16";
}

}  // namespace
}  // namespace quorvane::EnvironmentSetup
