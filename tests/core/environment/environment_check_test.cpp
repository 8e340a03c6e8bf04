// The whole report: the probe in the real login shell plus a forced scan of
// a discovery whose detector answers from a table.
#include <gtest/gtest.h>

#include <atomic>

#include "agents/agent_discovery.hpp"
#include "environment/environment_probe.hpp"
#include "environment_fixture.hpp"

namespace quorvane::EnvironmentSetup {
namespace {

class CheckTest : public test::EnvironmentTest {};

TEST_F(CheckTest, ReportsProbeAndForcedDetectionInCatalogOrder) {
  install_fake_nvm("0.40.6");
  write_tool("node", "echo v20.11.1");
  write_tool("npm", "echo 10.2.4");
  std::atomic<int> scans{0};
  AgentDiscovery discovery([&](const AgentDefinition& def) {
    ++scans;
    DetectedAgent d{def.id, def.name, def.command, false, std::nullopt, std::nullopt};
    if (def.id == "codex") {
      d.installed = true;
      d.version = "codex-cli 0.5.0";
      d.path = "/opt/codex";
    }
    return d;
  });
  (void)discovery.discover(false);  // a cached scan must not be reused
  int before = scans.load();
  EnvironmentStatus r = check(discovery);
  EXPECT_EQ(scans.load(), before + 4) << "the check forces a new scan";

  EXPECT_EQ(r.node.major, 20);
  EXPECT_FALSE(r.node.compatible);
  EXPECT_TRUE(r.nvm.installed);
  EXPECT_EQ(r.npm.version, "10.2.4");
  ASSERT_EQ(r.agents.size(), 4u);
  EXPECT_EQ(r.agents[0].id, "opencode");
  EXPECT_EQ(r.agents[1].name, "Claude Code");
  EXPECT_TRUE(r.agents[2].installed);
  EXPECT_EQ(r.agents[2].path, "/opt/codex");
  EXPECT_EQ(r.agents[1].methods.at(1).blocked, "node-version");
  EXPECT_FALSE(r.agents[3].methods.at(0).blocked);
}

}  // namespace
}  // namespace quorvane::EnvironmentSetup
