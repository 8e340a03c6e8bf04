// A start over a data folder that cannot be read whole: what the intake log
// holds is never dropped because a folder or a file could not be read or
// written, a damaged file keeps its bytes before a logged record replaces
// it, and a conversation kept once is kept on every start.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/date.hpp"
#include "base/json.hpp"
#include "base/random.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_store.hpp"
#include "commands/intake_log.hpp"
#include "support/folder_snapshot.hpp"
#include "support/small_tmpfs.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempHome;
using test::write_text;

/// The stores of one data folder over one intake log, as a process has them;
/// a conversation's latest command counts as running while it is open.
struct Stores {
  explicit Stores(const fs::path& dir)
      : log(dir / "intake.log"),
        commands(dir / "commands", &log),
        conversations(ConversationStore::Options{.directory = dir / "conversations",
                                                 .command_running =
                                                     [this](const std::string& id) {
                                                       auto c = commands.get(id);
                                                       return c && is_open(c->status);
                                                     },
                                                 .now_ms = nullptr,
                                                 .log = &log,
                                                 .command_answer = nullptr,
                                                 .command_refused =
                                                     [this](const std::string& id) {
                                                       return commands.message_refused(id);
                                                     }}) {}
  IntakeLog log;
  CommandStore commands;
  ConversationStore conversations;
};

CommandInfo new_command(const std::string& conversation, const std::string& text) {
  CommandInfo c;
  c.command_id = "cmd_" + random::uuid();
  c.session_id = "headless-claude-code";
  c.text = text;
  c.created_at = Date::now();
  c.status = CommandStatus::queued;
  c.conversation_id = conversation;
  return c;
}

/// Takes one message the way the message road does; the command's id.
std::string take_message(Stores& s, const std::string& conversation, const std::string& text) {
  CommandInfo c = new_command(conversation, text);
  EXPECT_TRUE(s.commands.save(c));
  auto entry = s.conversations.append_command_message(conversation, "user", text, std::string("http"), c.command_id);
  EXPECT_TRUE(entry && *entry) << entry.message();
  EXPECT_TRUE(s.commands.make_durable(c.command_id));
  return c.command_id;
}

/// A conversation with one message, written without a log; its id.
std::string seed_conversation(const fs::path& dir) {
  ConversationStore store(
      ConversationStore::Options{.directory = dir / "conversations", .command_running = nullptr, .now_ms = nullptr});
  std::string id = store.create("claude-code").value().id;
  store.append(id, "user", "hello", std::string("http"));
  return id;
}

/// A log line as the stores write it.
std::string line(const std::string& kind, const std::string& record) {
  return "{\"kind\":\"" + kind + "\",\"record\":" + record + "}\n";
}

/// The log's record of a message that started `command` in `conversation`.
std::string message_record(const std::string& conversation, const std::string& message_id, const CommandInfo& command) {
  OrderedJson r;
  r["conversationId"] = conversation;
  r["entry"] = to_json(ConversationTranscriptEntry{.id = message_id,
                                                   .role = "user",
                                                   .text = command.text,
                                                   .source = "http",
                                                   .command_id = command.command_id,
                                                   .created_at_ms = 5e12});
  r["latestCommandId"] = command.command_id;
  return json::dump(r);
}

/// The log of a crash right after one message was taken.
std::string logged_message(const std::string& conversation, const std::string& message_id,
                           const CommandInfo& command) {
  return line("command", encode_command(command)) +
         line("conversation", message_record(conversation, message_id, command));
}

std::vector<std::string> copies_of(const fs::path& file) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    if (e.path().filename().string().rfind(file.filename().string() + ".corrupt-", 0) == 0) {
      out.push_back(read_text(e.path()));
    }
  }
  return out;
}

bool holds_message(const std::optional<ConversationRecord>& record, const std::string& message_id) {
  if (!record) return false;
  for (const auto& m : record->messages) {
    if (m.id == message_id) return true;
  }
  return false;
}

TEST(StartupTest, RecordsOfAFolderThatCannotBeListedStayInTheLog) {
  // A plain file where the folder should be: the log's records of that
  // folder stay in the log through any number of starts, and come back
  // once the folder is there again.
  for (const std::string folder : {"commands", "conversations"}) {
    SCOPED_TRACE(folder);
    TempHome home;
    const fs::path dir = home.path() / "data";
    const std::string conv = seed_conversation(dir);
    const CommandInfo command = new_command(conv, "logged before the crash");
    write_text(dir / "intake.log", logged_message(conv, "msg_0000000a", command));
    fs::create_directories(dir / "commands");
    fs::rename(dir / folder, dir / (folder + ".aside"));
    write_text(dir / folder, "a file in the folder's place");

    for (int start = 0; start < 2; ++start) {
      Stores s(dir);
      ASSERT_TRUE(s.log.flush(test::kWaitLimit));
      // What the readable folder can place, it places.
      if (folder == "commands") {
        EXPECT_TRUE(holds_message(s.conversations.get(conv), "msg_0000000a"));
        EXPECT_FALSE(s.commands.get(command.command_id));
      } else {
        EXPECT_TRUE(s.commands.get(command.command_id));
        EXPECT_FALSE(s.conversations.get(conv));
      }
    }
    const std::string kept = read_text(dir / "intake.log");
    EXPECT_NE(kept.find(folder == "commands" ? command.command_id : "msg_0000000a"), std::string::npos) << kept;
    EXPECT_EQ(read_text(dir / folder), "a file in the folder's place");

    fs::remove(dir / folder);
    fs::rename(dir / (folder + ".aside"), dir / folder);
    {
      Stores s(dir);
      EXPECT_TRUE(holds_message(s.conversations.get(conv), "msg_0000000a"));
      auto c = s.commands.get(command.command_id);
      ASSERT_TRUE(c);
      EXPECT_EQ(c->text, "logged before the crash");
      ASSERT_TRUE(s.log.flush(test::kWaitLimit));
      EXPECT_EQ(s.log.size(), 0u) << "placed at last, the records leave the log";
    }
  }
}

TEST(StartupTest, RecordsOfAFileThatCannotBeReadStayInTheLogAndTheFileAsItIs) {
  struct Row {
    const char* name;
    // Makes the conversation's file unreadable; returns what it left there.
    void (*damage)(const fs::path& file);
  };
  const Row rows[] = {
      {"not JSON", [](const fs::path& file) { write_text(file, "{\"id\":\"conv_"); }},
      {"a folder in its place",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_directories(file / "inside");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    const fs::path dir = home.path() / "data";
    const std::string conv = seed_conversation(dir);
    const fs::path file = dir / "conversations" / (conv + ".json");
    const std::string good = read_text(file);
    const CommandInfo command = new_command(conv, "logged before the crash");
    write_text(dir / "intake.log", logged_message(conv, "msg_0000000a", command));
    row.damage(file);
    const std::string damaged = fs::is_regular_file(file) ? read_text(file) : "";

    for (int start = 0; start < 2; ++start) {
      Stores s(dir);
      EXPECT_FALSE(s.conversations.get(conv));
      EXPECT_TRUE(s.commands.get(command.command_id));
      ASSERT_TRUE(s.log.flush(test::kWaitLimit));
    }
    EXPECT_NE(read_text(dir / "intake.log").find("msg_0000000a"), std::string::npos);
    if (fs::is_regular_file(file)) {
      EXPECT_EQ(read_text(file), damaged);
    }
    EXPECT_TRUE(copies_of(file).empty());

    // Repaired by hand, the conversation gets its message.
    fs::remove_all(file);
    write_text(file, good);
    Stores s(dir);
    auto record = s.conversations.get(conv);
    ASSERT_TRUE(holds_message(record, "msg_0000000a"));
    EXPECT_EQ(record->messages.back().text, "logged before the crash");
  }
}

TEST(StartupTest, ADamagedCommandFileIsKeptBeforeTheLoggedRecordReplacesIt) {
  TempHome home;
  const fs::path dir = home.path() / "data";
  const std::string conv = seed_conversation(dir);
  const CommandInfo command = new_command(conv, "logged before the crash");
  const fs::path file = dir / "commands" / (command.command_id + ".json");
  const std::string damaged = encode_command(command).substr(0, 40);
  write_text(file, damaged);
  write_text(dir / "intake.log", logged_message(conv, "msg_0000000a", command));
  {
    Stores s(dir);
    ASSERT_TRUE(s.log.flush(test::kWaitLimit));
    EXPECT_EQ(s.commands.get(command.command_id)->status, CommandStatus::failed);
  }
  EXPECT_EQ(copies_of(file), std::vector<std::string>{damaged});
  EXPECT_EQ(parse_command(read_text(file))->error, std::string(CommandStore::kInterruptedError));
  // Written once: a later start keeps no second copy.
  Stores again(dir);
  ASSERT_TRUE(again.log.flush(test::kWaitLimit));
  EXPECT_EQ(copies_of(file).size(), 1u);
}

TEST(StartupTest, ADamagedFileIsNotReplacedWhileItsCopyCannotBeMade) {
  TempHome home;
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home.path() / "disk", 1 << 20, why);
  if (!disk) GTEST_SKIP() << why;
  const fs::path dir = disk->folder() / "data";
  const std::string conv = seed_conversation(dir);
  const CommandInfo command = new_command(conv, "logged before the crash");
  const fs::path file = dir / "commands" / (command.command_id + ".json");
  // Larger than any room left in a page the folder's files have begun.
  const std::string damaged = "{" + std::string(64 << 10, 'x');
  write_text(file, damaged);
  write_text(dir / "intake.log", logged_message(conv, "msg_0000000a", command));
  disk->fill();
  Stores s(dir);
  // A pass of the log's writer ran on the full disk (it cannot succeed there).
  ASSERT_TRUE(s.log.wait_for_pass(test::kWaitLimit));
  EXPECT_EQ(read_text(file), damaged) << "replaced without a copy";
  EXPECT_TRUE(copies_of(file).empty());
  EXPECT_NE(read_text(dir / "intake.log").find(command.command_id), std::string::npos);

  disk->free();
  EXPECT_TRUE(test::eventually([&] { return copies_of(file) == std::vector<std::string>{damaged}; }));
  EXPECT_TRUE(test::eventually([&] {
    auto on_disk = parse_command(read_text(file));
    return on_disk && on_disk->status == CommandStatus::failed;
  }));
}

TEST(StartupTest, AConversationKeptOnceIsKeptOnEveryStart) {
  // A busy conversation whose every message is unreadable: not an empty one.
  TempHome home;
  const fs::path dir = home.path() / "data";
  const std::string conv = seed_conversation(dir);
  const fs::path file = dir / "conversations" / (conv + ".json");
  Json record = *json::parse(read_text(file));
  record["latestCommandId"] = "cmd_" + random::uuid();
  record["messages"][0]["role"] = 7;
  const std::string damaged = json::dump(record);
  write_text(file, damaged);
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    Stores s(dir);
    ASSERT_TRUE(s.log.flush(test::kWaitLimit));
    auto kept = s.conversations.get(conv);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->messages.empty());
    EXPECT_FALSE(kept->latest_command_id);
    EXPECT_TRUE(fs::exists(file));
  }
  EXPECT_EQ(copies_of(file), std::vector<std::string>{damaged});
}

TEST(StartupTest, OneFileThatCannotBeWrittenKeepsOnlyItsOwnRecordsInTheLog) {
  TempHome home;
  const fs::path dir = home.path() / "data";
  const std::string blocked = seed_conversation(dir);
  const std::string open = seed_conversation(dir);
  const fs::path blocked_file = dir / "conversations" / (blocked + ".json");
  const std::string blocked_bytes = read_text(blocked_file);
  const std::string long_text = "a message for the blocked conversation " + std::string(4096, 'b');
  {
    Stores s(dir);
    // The conversation's file cannot be replaced while a folder holds its name.
    fs::remove(blocked_file);
    fs::create_directories(blocked_file / "inside");
    take_message(s, blocked, long_text);
    for (int i = 0; i < 3; ++i) take_message(s, open, "to the other conversation " + std::to_string(i));
    ASSERT_TRUE(test::eventually([&] {
      const std::string log = read_text(dir / "intake.log");
      return log.find("to the other conversation") == std::string::npos;
    })) << "the other records never left the log";
    const std::string log = read_text(dir / "intake.log");
    EXPECT_NE(log.find(blocked), std::string::npos);
    EXPECT_NE(log.find(long_text), std::string::npos);
    EXPECT_EQ(s.conversations.get(open)->messages.size(), 4u);
  }
  // After a crash, with the file back: the blocked message comes from the log, whole.
  fs::remove_all(blocked_file);
  write_text(blocked_file, blocked_bytes);
  Stores s(dir);
  auto record = s.conversations.get(blocked);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->messages.size(), 2u);
  EXPECT_EQ(record->messages.back().text, long_text);
  EXPECT_EQ(s.conversations.get(open)->messages.size(), 4u);
  ASSERT_TRUE(s.log.flush(test::kWaitLimit));
  EXPECT_EQ(s.log.size(), 0u);
}

/// Every entry under `dir` with its bytes (no times).
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& [name, state] : test::folder_snapshot(dir)) out[name] = state.bytes;
  return out;
}

// A command whose refusal the log marks is refused whatever its file's
// place holds (here a folder, which cannot be read): its lines leave the log
// with the first start, not a later one, so a second start changes nothing.
TEST(StartupTest, ARefusedCommandWithAFolderInItsPlaceLeavesTheLogAtTheFirstStart) {
  TempHome home;
  const fs::path dir = home.path() / "data";
  const std::string conv = seed_conversation(dir);
  CommandInfo refused = new_command(conv, "refused");
  write_text(dir / "intake.log",
             line("command", "{\"commandId\":\"" + refused.command_id + "\",\"discarded\":true}") +
                 line("command", encode_command(refused)));
  fs::create_directories(dir / "commands" / (refused.command_id + ".json"));
  {
    Stores first(dir);
    EXPECT_FALSE(first.commands.get(refused.command_id));
  }
  const auto after_first = contents(dir);
  EXPECT_EQ(after_first.at("intake.log"), "");
  Stores again(dir);
  EXPECT_FALSE(again.commands.get(refused.command_id));
  EXPECT_EQ(contents(dir), after_first);
}

TEST(StartupTest, ASecondStartOverAFolderItCannotReadWhollyChangesNothing) {
  // The stores end right after the start (before the log's writer ran a
  // pass): what they could place leaves the log then or never, so the next
  // start finds the folder as the first one left it.
  struct Row {
    const char* name;
    void (*damage)(const fs::path& dir);
  };
  const Row rows[] = {
      {"conversations a plain file",
       [](const fs::path& dir) {
         fs::remove_all(dir / "conversations");
         write_text(dir / "conversations", "a file");
       }},
      {"commands a plain file", [](const fs::path& dir) { write_text(dir / "commands", "a file"); }},
      {"the index a folder",
       [](const fs::path& dir) {
         fs::remove(dir / "conversations" / "index.json");
         fs::create_directories(dir / "conversations" / "index.json");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    const fs::path dir = home.path() / "data";
    const std::string conv = seed_conversation(dir);
    CommandInfo open_command = new_command(conv, "left open");
    open_command.status = CommandStatus::working;
    write_text(dir / "intake.log", logged_message(conv, "msg_0000000a", new_command(conv, "logged")) +
                                       line("command", encode_command(open_command)));
    row.damage(dir);
    { Stores first(dir); }
    const auto after_first = contents(dir);
    EXPECT_NE(after_first.at("intake.log"), "") << "nothing was kept";
    for (int start = 0; start < 2; ++start) {
      { Stores again(dir); }
      EXPECT_EQ(contents(dir), after_first);
    }
  }
}

}  // namespace
}  // namespace quorvane
