/*
 * Drives the desktop's conversation commands against a real store in a temporary home and checks
 * the returned value or error text, the state left in the store, and the events published. The
 * fixture wires one store, one discovery and one recorded event bus into DesktopCommands. Changes
 * that succeed publish an event, while refused ones publish nothing and leave the record alone.
 * Reading names or taking events from the recorder empties it, so each check sees just what
 * happened since the previous one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agents/agent_discovery.hpp"
#include "desktop/desktop_commands.hpp"
#include "desktop_events_recorder.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class ConversationCommandsTest : public ::testing::Test {
 protected:
  test::TempHome home;
  test::DesktopEventRecorder events;
  ConversationStore store{ConversationStore::Options{home.path() / "conversations", {}, {}}};
  AgentDiscovery discovery;
  // The lambda runs at once and hands out pointers to the store, the discovery and the bus, so
  // those members have to be declared before commands and outlive it.
  DesktopCommands commands{[this] {
    DesktopCommands::Services s;
    s.conversations = &store;
    s.discovery = &discovery;
    s.events = &events.bus();
    return s;
  }()};

  // Goes straight to the store and not through the commands, so it publishes no event that a test
  // would have to count. The new conversation already holds one user message.
  std::string make(const std::string& text = "hello") {
    ConversationRecord r = store.create("opencode").value();
    store.append(r.id, "user", text, "desktop", "cmd_1");
    return r.id;
  }
};

TEST_F(ConversationCommandsTest, DetailCarriesTheTranscriptWithoutEntryIds) {
  std::string id = make("one");
  store.append(id, "assistant", "two", std::nullopt, "cmd_1");
  store.append(id, "error", "three");
  Expected<ConversationDetail, DesktopCommands::CommandError> detail = commands.chat().getConversation(id);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->messageCount, 3);
  ASSERT_EQ(detail->messages.size(), 3u);
  EXPECT_EQ(detail->messages[0].text, "one");
  EXPECT_EQ(detail->messages[0].source, "desktop");
  EXPECT_EQ(detail->messages[1].role, "assistant");
  EXPECT_EQ(detail->messages[2].role, "error");
  // The search includes the quotes, so it looks for the key itself and does not trip over text
  // that merely contains those letters.
  EXPECT_EQ(json::dump(detail->messages[0].to_json()).find("\"id\""), std::string::npos);

  Expected<ConversationDetail, DesktopCommands::CommandError> missing = commands.chat().getConversation("conv_nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(describe(missing.error()), "conversation not found");
}

TEST_F(ConversationCommandsTest, ArchivingDeletingAndTheActiveConversation) {
  std::string a = make();
  std::string b = make();
  commands.chat().activateConversation(a);
  auto activated = events.take();
  ASSERT_EQ(activated.size(), 1u);
  EXPECT_EQ(activated[0].name, "active-conversation-changed");
  EXPECT_EQ(activated[0].payload, DesktopEventPayload(ConversationRef{a}));

  // Archiving another conversation keeps the active id.
  ASSERT_TRUE(commands.chat().setConversationArchived(b, true));
  EXPECT_EQ(store.active_conversation(), a);
  EXPECT_EQ(events.names(), (Names{"conversations-changed"}));
  // Passing false lists the open conversations, which leaves only a; passing true adds the
  // archived b.
  EXPECT_EQ(commands.chat().listConversations(false).size(), 1u);
  EXPECT_EQ(commands.chat().listConversations(true).size(), 2u);

  // Deleting an open conversation fails and changes nothing.
  auto refused = commands.chat().deleteConversation(a);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "conversation must be archived before deletion");
  EXPECT_TRUE(events.names().empty());

  // Archiving the active one clears the active id; deleting it then works.
  ASSERT_TRUE(commands.chat().setConversationArchived(a, true));
  EXPECT_FALSE(store.active_conversation());
  ASSERT_TRUE(commands.chat().deleteConversation(a));
  EXPECT_FALSE(store.get(a));
  EXPECT_EQ(events.names(), (Names{"conversations-changed", "conversations-changed"}));

  // An id that names nothing still becomes active.
  commands.chat().activateConversation("conv_ghost");
  EXPECT_EQ(store.active_conversation(), "conv_ghost");
  EXPECT_EQ(events.names(), (Names{"active-conversation-changed"}));
}

TEST_F(ConversationCommandsTest, MissingConversationFailsWithoutEvents) {
  EXPECT_EQ(commands.chat().setConversationArchived("conv_x", true).error().message(), "conversation not found");
  EXPECT_EQ(commands.chat().togglePinConversation("conv_x", true).error().message(), "conversation not found");
  EXPECT_EQ(commands.chat().setConversationApprovalMode("conv_x", "auto").error().message(), "conversation not found");
  EXPECT_EQ(commands.chat().setConversationModel("conv_x", "m", "p").error().message(), "conversation not found");
  EXPECT_EQ(commands.chat().deleteConversation("conv_x").error().message(), "conversation not found");
  EXPECT_TRUE(events.names().empty());
}

TEST_F(ConversationCommandsTest, SettingsOfOneConversation) {
  std::string id = make();
  struct Row {
    std::optional<std::string> mode;
    std::optional<std::string> stored;
  };
  // The mode is trimmed and then matched exactly, so AUTO in capitals does not count as auto. A
  // text that matches no mode clears the stored one, and the command still succeeds.
  const std::vector<Row> rows = {
      {"  auto \n", "auto"}, {"AUTO", std::nullopt}, {"askAll", "askAll"}, {"", std::nullopt},
      {"safe", "safe"},      {std::nullopt, std::nullopt}, {"sometimes", std::nullopt},
      {"\u00A0auto\u2028", "auto"},  // Unicode spaces and line separators are trimmed too
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(commands.chat().setConversationApprovalMode(id, row.mode));
    EXPECT_EQ(store.get(id)->approval_mode, row.stored) << row.mode.value_or("<none>");
  }

  // The second call with true leaves the conversation pinned: the argument is the wanted state,
  // not a request to flip it.
  ASSERT_TRUE(commands.chat().togglePinConversation(id, true));
  ASSERT_TRUE(commands.chat().togglePinConversation(id, true));
  EXPECT_TRUE(store.get(id)->is_pinned);

  // An empty provider is stored as no override, while the model itself is kept.
  ASSERT_TRUE(commands.chat().setConversationModel(id, "gpt-x", ""));
  EXPECT_EQ(store.get(id)->model_override, "gpt-x");
  EXPECT_FALSE(store.get(id)->model_provider_override);

  fs::path folder = home.path() / "project";
  fs::create_directories(folder);
  ASSERT_TRUE(commands.chat().setConversationWorkdir(id, folder.string()));
  // The error names the full path, and the folder accepted before stays in place.
  auto bad = commands.chat().setConversationWorkdir(id, (home.path() / "nowhere").string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "workdir does not exist or is not a directory: " + (home.path() / "nowhere").string());
  EXPECT_EQ(store.get(id)->workdir_override, folder.string());
  ASSERT_TRUE(commands.chat().setConversationWorkdir(id, "   "));
  EXPECT_FALSE(store.get(id)->workdir_override);

  // Restoring a conversation whose folder vanished succeeds.
  ASSERT_TRUE(commands.chat().setConversationWorkdir(id, folder.string()));
  ASSERT_TRUE(commands.chat().setConversationArchived(id, true));
  fs::remove(folder);
  ASSERT_TRUE(commands.chat().setConversationArchived(id, false));
  EXPECT_FALSE(store.get(id)->archived);
  // Eight modes, two pins, one model, three accepted folder changes and two archive changes make
  // 16 events. The refused folder adds none, while setting a pin or a mode to the value it already
  // has still adds one.
  EXPECT_EQ(events.names().size(), rows.size() + 2 + 1 + 1 + 1 + 1 + 2);
}

}  // namespace
}  // namespace quorvane
