#include "service/process_core.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/main_executor.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

/// Finds no tool and counts the look-ups.
AgentDiscovery::Detector counting_detector(std::atomic<int>& lookups) {
  return [&lookups](const AgentDefinition& d) {
    ++lookups;
    return DetectedAgent{d.id, d.name, d.command, false, std::nullopt, std::nullopt};
  };
}

TEST(ProcessCore, EveryPartKeepsItsFilesInTheGivenFolderAndNoneInHome) {
  test::TempHome home;
  const fs::path data = home.path() / "elsewhere";
  std::atomic<int> lookups{0};
  {
    ProcessCore core(ProcessCore::Options{data, counting_detector(lookups)});
    EXPECT_EQ(core.data_directory(), data);
    core.approvals().setMode(ApprovalMode::auto_);
    ASSERT_TRUE(core.workdirs().set("codex", home.path().string()));
    ASSERT_TRUE(core.conversations().create("codex"));
    core.pairing().issue_pairing_code();
    core.agents().set_default_model(std::string("m"), std::nullopt, "codex");
  }
  for (const char* name :
       {"approval.json", "workdirs.json", "conversations", "commands", "intake.log", "pairing.json", "config.json"}) {
    EXPECT_TRUE(fs::exists(data / name)) << name;
  }
  EXPECT_FALSE(fs::exists(home.path() / ".quorvane")) << "a part fell back to the default data folder";
}

TEST(ProcessCore, TheRegistryScansOnlyOnFirstUse) {
  test::TempHome home;
  std::atomic<int> lookups{0};
  ProcessCore core(ProcessCore::Options{home.path() / ".quorvane", counting_detector(lookups)});
  core.router();
  core.command_service();
  EXPECT_EQ(lookups.load(), 0) << "building the graph scans for no agent";
  AgentManager& first = core.agents();
  EXPECT_EQ(lookups.load(), static_cast<int>(AgentDiscovery::catalog().size()));
  EXPECT_EQ(&core.agents(), &first);
  EXPECT_EQ(first.default_agent_id(), "opencode");
}

TEST(ProcessCore, TwoCoresShareNoStoreAndNoBus) {
  test::TempHome home;
  auto executor = std::make_shared<ManualExecutor>();
  auto previous = set_main_executor(executor);
  std::atomic<int> lookups{0};
  {
    ProcessCore a(ProcessCore::Options{home.path() / "a", counting_detector(lookups)});
    ProcessCore b(ProcessCore::Options{home.path() / "b", counting_detector(lookups)});
    std::vector<DesktopEvent> heard_by_b;
    Subscription observer = b.events().subscribe([&](const DesktopEventRecord& e) { heard_by_b.push_back(e.event); });

    ConversationRecord made = a.conversations().create("codex").value();
    a.command_service_dependencies().post_event(DesktopEvent::conversationsChanged, ConversationRef{made.id});
    executor->drain();

    EXPECT_EQ(a.conversations().list(true).size(), 1u);
    EXPECT_TRUE(b.conversations().list(true).empty());
    EXPECT_TRUE(heard_by_b.empty());
    b.events().post(DesktopEvent::refreshAgents);
    executor->drain();
    EXPECT_EQ(heard_by_b, std::vector<DesktopEvent>{DesktopEvent::refreshAgents});
  }
  set_main_executor(previous);
}

}  // namespace
}  // namespace quorvane
