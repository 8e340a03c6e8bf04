// A desktop's process core whose data folder is moved away while a command
// runs, and a new folder made at the same path: the process lives on, and
// nothing of its background work (the command's end, the conversation's
// answer, the log's merges) may reach the new folder, while its own folder
// keeps everything that was acknowledged.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/main_executor.hpp"
#include "commands/command_info.hpp"
#include "core/agents/fake_tools.hpp"
#include "core/service/core_child_support.hpp"
#include "desktop/desktop_commands.hpp"
#include "desktop/desktop_core.hpp"
#include "desktop/desktop_process_wiring.hpp"
#include "service/process_core.hpp"
#include "support/folder_snapshot.hpp"
#include "support/temp_home.hpp"
#include "support/test_paths.hpp"
#include "support/wait.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::string lost_note(const fs::path& dir) {
  return "The data folder " + dir.string() +
         " was removed or replaced while Quorvane owned it; nothing more is written there. "
         "Quit Quorvane and start it again to use a new data folder.";
}

/// The test thread plays the main thread: posted work runs when it drains.
class LostFolder : public ::testing::Test {
 protected:
  void SetUp() override { old_executor_ = set_main_executor(executor_); }
  void TearDown() override {
    executor_->drain();
    set_main_executor(old_executor_);
  }

  template <typename Condition>
  bool settle(Condition condition) {
    return test::eventually(
        [&] {
          executor_->drain();
          return condition();
        },
        test::kWaitLimit, std::chrono::milliseconds(10));
  }

  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  std::shared_ptr<MainExecutor> old_executor_;
};

// The folder goes while the agent works on a message; a new owner's folder
// with "commands" and "conversations" appears at the path; then the agent
// answers. The new folder stays byte for byte as it was, the moved folder's
// intake log still holds the answer, and a start over the moved folder
// serves the command's end and the conversation's answer. Every client of
// the old process is refused as before.
TEST_F(LostFolder, BackgroundWritesNeverReachAFolderMadeAtThePathLater) {
  test::FakeTools tools;
  tools.install("codex");
  tools.set("codex", "stdout", "the answer\n");
  tools.set("codex", "hold", "");
  const fs::path dir = tools.home() / "data";
  const fs::path moved = tools.home() / "moved";
  std::string conv;
  std::string command_id;
  decltype(test::folder_snapshot(dir)) before;
  {
    ProcessCore core(ProcessCore::Options{dir});
    DesktopCore desktop(process_desktop_core_dependencies(core));
    DesktopCommands commands(process_desktop_services(core, desktop));
    conv = core.conversations().create("codex").value().id;
    auto sent = commands.chat().sendCommand("question", conv, std::nullopt, std::nullopt);
    ASSERT_TRUE(sent) << sent.error().message;
    ASSERT_TRUE(settle([&] { return tools.has("codex", "pid"); })) << "the agent never ran";
    std::optional<ConversationRecord> record = core.conversations().get(conv);
    ASSERT_TRUE(record && record->latest_command_id);
    command_id = *record->latest_command_id;
    ASSERT_TRUE(core.intake_log().flush(test::kWaitLimit));

    // The folder goes; another owner makes its own at the path.
    fs::rename(dir, moved);
    fs::create_directories(dir / "commands");
    fs::create_directories(dir / "conversations");
    test::write_text(dir / "conversations" / "index.json", "[]");
    before = test::folder_snapshot(dir);

    // The agent answers only now.
    fs::remove(tools.home() / "fake-control" / "codex.hold");
    ASSERT_TRUE(settle([&] {
      std::optional<CommandInfo> info = core.commands().get(command_id);
      return info && info->status == CommandStatus::completed;
    })) << "the command's end was not shown";
    ASSERT_TRUE(settle([&] { return core.conversations().get(conv)->messages.size() == 2; }))
        << "the answer was not shown";
    // The log's writer had its turns (and would have retried by now).
    ASSERT_TRUE(core.intake_log().flush(test::kWaitLimit));
    ASSERT_TRUE(core.intake_log().flush(test::kWaitLimit));

    EXPECT_EQ(test::folder_snapshot(dir), before) << "the lost owner wrote into the new folder";
    const std::string log = test::read_text(moved / "intake.log");
    EXPECT_NE(log.find(command_id), std::string::npos);
    EXPECT_NE(log.find("the answer"), std::string::npos) << "the end left the folder the process owned";

    // Every change is refused as the loss says, and nothing is written.
    EXPECT_EQ(core.refusal(), lost_note(dir));
    auto refused = commands.chat().sendCommand("another", conv, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, lost_note(dir));
    using StoreFailure = DesktopChatCommands::StoreFailure;
    auto archived = commands.chat().setConversationArchived(conv, true);
    ASSERT_FALSE(archived);
    EXPECT_EQ(archived.error(), StoreFailure::refused(lost_note(dir)));
    executor_->drain();
    EXPECT_EQ(test::folder_snapshot(dir), before);
  }
  // Ending the process wrote nothing there either.
  EXPECT_EQ(test::folder_snapshot(dir), before);

  // The moved folder holds all of it: a start over it serves the end.
  ProcessCore again(ProcessCore::Options{moved, test::no_tools()});
  ASSERT_FALSE(again.folder_owned_elsewhere());
  std::optional<CommandInfo> info = again.commands().get(command_id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, CommandStatus::completed);
  EXPECT_EQ(info->response, std::optional<std::string>("the answer"));
  std::optional<ConversationRecord> record = again.conversations().get(conv);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->messages.size(), 2u);
  EXPECT_EQ(record->messages[1].role, "assistant");
  EXPECT_EQ(record->messages[1].text.view(), "the answer");
}

}  // namespace
}  // namespace quorvane
