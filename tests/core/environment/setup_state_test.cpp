/*
 * Checks how the setup wizard's state is stored and judged: the launch flags, the saved snapshot
 * of an environment report, the phase a report leads to, and the install command offered for an
 * agent. The SetupStateTest cases write through SetupState into a defaults file in a temporary
 * home, then read back through the same object or a second one opened on that file. The other
 * tests touch no storage and pass hand-built values straight to static functions.
 */
#include "environment/setup_state.hpp"

#include <gtest/gtest.h>

#include "environment/setup_wizard_model.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

using EnvironmentSetup::AgentCliStatus;
using EnvironmentSetup::EnvironmentStatus;
using EnvironmentSetup::InstallMethod;

// GoogleTest builds a new fixture for each test, so no flag or snapshot carries over. home must
// stay declared before defaults, whose initializer calls home.path().
class SetupStateTest : public ::testing::Test {
 protected:
  test::TempHome home;
  UserDefaults defaults{home.path() / "defaults.json"};
};

TEST_F(SetupStateTest, FlagsOnAFreshAccountAndAfterSkipping) {
  EXPECT_FALSE(SetupState::is_completed(defaults));
  EXPECT_FALSE(SetupState::is_skipped(defaults));
  EXPECT_TRUE(SetupState::should_show_on_launch(defaults));
  // Skipping is enough to keep the wizard away at launch, yet it must not count as completion: the
  // two flags are separate.
  SetupState::mark_skipped(defaults);
  EXPECT_FALSE(SetupState::should_show_on_launch(defaults));
  EXPECT_FALSE(SetupState::is_completed(defaults));
  SetupState::mark_completed(defaults);
  // Both flags stay; they survive a fresh read of the file.
  UserDefaults again(home.path() / "defaults.json");
  EXPECT_TRUE(SetupState::is_completed(again));
  EXPECT_TRUE(SetupState::is_skipped(again));
}

EnvironmentStatus sample_report() {
  EnvironmentStatus r;
  r.node.installed = false;
  r.node.version = "v18.0.0";  // a version text without an installed Node.js is not kept
  r.node.path = "/usr/bin/node";
  r.npm.installed = true;
  r.npm.version = "10.1.0";
  r.nvm.installed = true;
  r.agents = {{"opencode", "OpenCode", false, {}, {}, {}},
              {"codex", "Codex CLI", true, {}, {}, {}},
              {"pi", "pi", true, {}, {}, {}}};
  return r;
}

TEST_F(SetupStateTest, SnapshotKeepsOnlyWhatIsInstalled) {
  SetupState::save_snapshot(sample_report(), defaults);
  auto s = SetupState::snapshot(defaults);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->nodeVersion);
  EXPECT_FALSE(s->nodePath);
  EXPECT_EQ(s->npmVersion, "10.1.0");
  EXPECT_TRUE(s->nvmDetected);
  EXPECT_EQ(s->installedAgents, (std::vector<std::string>{"codex", "pi"}));
  // The time is in milliseconds: a current Unix time in seconds, about 1.7e9, would fail here.
  EXPECT_GT(s->checkedAtMs, 1.7e12);

  auto stored = defaults.get_data(SetupState::kSnapshotKey);
  ASSERT_TRUE(stored);
  // Reading the snapshot back can't tell a null from a missing key, so the raw text is searched:
  // absent values must leave no key at all.
  EXPECT_EQ(stored->find("null"), std::string::npos) << *stored;
  EXPECT_EQ(stored->find("nodeVersion"), std::string::npos) << *stored;
}

TEST_F(SetupStateTest, UndecodableSnapshotReadsAsNone) {
  EXPECT_FALSE(SetupState::snapshot(defaults));
  (void)defaults.set_data(SetupState::kSnapshotKey, "not json");
  EXPECT_FALSE(SetupState::snapshot(defaults));
  (void)defaults.set_data(SetupState::kSnapshotKey, R"({"installedAgents":[],"checkedAtMs":1})");
  // This text is valid JSON but lacks nvmDetected, and that alone makes the whole snapshot
  // unreadable.
  EXPECT_FALSE(SetupState::snapshot(defaults));
  (void)defaults.set_data(SetupState::kSnapshotKey, R"({"nvmDetected":false,"installedAgents":[],"checkedAtMs":1.5})");
  auto s = SetupState::snapshot(defaults);
  // The version and path keys may be missing, unlike nvmDetected. The time keeps its fraction,
  // 1.5.
  ASSERT_TRUE(s);
  EXPECT_EQ(s->checkedAtMs, 1.5);
}

// Node.js is judged before the agents: an installed but incompatible one gives needNode although
// codex is there, and in the last step a missing one gives needNode even with compatible still
// true.
TEST(SetupWizardModel, Phases) {
  EnvironmentStatus r;
  r.node.installed = true;
  r.node.compatible = false;
  r.agents = {{"codex", "Codex CLI", true, {}, {}, {}}};
  EXPECT_EQ(SetupWizardModel::evaluate(r), SetupWizardModel::Phase::needNode);
  r.node.compatible = true;
  EXPECT_EQ(SetupWizardModel::evaluate(r), SetupWizardModel::Phase::ready);
  r.agents[0].installed = false;
  EXPECT_EQ(SetupWizardModel::evaluate(r), SetupWizardModel::Phase::needAgents);
  r.node.installed = false;
  EXPECT_EQ(SetupWizardModel::evaluate(r), SetupWizardModel::Phase::needNode);
}

TEST(AgentInstallInfo, Table) {
  EXPECT_EQ(AgentInstallInfo::table().size(), 4u);
  EXPECT_EQ(AgentInstallInfo::get("claude-code")->name, "Claude Code");
  EXPECT_EQ(AgentInstallInfo::get("codex")->name, "Codex CLI");
  EXPECT_EQ(AgentInstallInfo::get("pi")->name, "pi");
  // Lookup goes by the exact id, so a display name finds nothing.
  EXPECT_FALSE(AgentInstallInfo::get("Claude Code"));
  EXPECT_FALSE(AgentInstallInfo::get(""));
}

TEST(AgentInstallInfo, RecommendedCommand) {
  InstallMethod npm{"npm", true, 22, false, std::nullopt, "npm i", false};
  InstallMethod native{"native", false, 0, false, "python", "curl", true};
  AgentCliStatus s{"claude-code", "Claude Code", false, {}, {}, {npm, native}};
  EXPECT_EQ(AgentInstallInfo::recommended_command(s), "curl") << "blocked does not matter";
  native.recommended = false;
  // The status holds copies of the methods, so the list is assigned again after the flag changes.
  // With none recommended, the choice falls to npm, the first in the list.
  s.methods = {npm, native};
  EXPECT_EQ(AgentInstallInfo::recommended_command(s), "npm i");
  s.methods.clear();
  EXPECT_FALSE(AgentInstallInfo::recommended_command(s));
}

}  // namespace
}  // namespace quorvane
