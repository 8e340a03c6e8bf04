#include "commands/intake_log.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/date.hpp"
#include "base/files.hpp"
#include "base/json_writer.hpp"
#include "base/random.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_store.hpp"
#include "support/file_size_limit.hpp"
#include "support/folder_snapshot.hpp"
#include "support/line_child.hpp"
#include "support/small_tmpfs.hpp"
#include "support/sync_ledger.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "support/test_paths.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempHome;
using test::write_text;

/// The stores of one data folder over one intake log, as a process has them.
struct Stores {
  explicit Stores(const fs::path& dir, ConversationStore::CommandRunningCheck running = nullptr,
                  IntakeLog::Access access = IntakeLog::Access::owner)
      : log(dir / "intake.log", access),
        commands(dir / "commands", &log),
        conversations(ConversationStore::Options{
            .directory = dir / "conversations",
            .command_running = std::move(running),
            .now_ms = nullptr,
            .log = &log,
            .command_answer = nullptr,
            .command_refused = [this](const std::string& id) { return commands.message_refused(id); }}) {}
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

/// A conversation with one message, written without a log.
std::string seed_conversation(const fs::path& dir) {
  ConversationStore store(
      ConversationStore::Options{.directory = dir / "conversations", .command_running = nullptr, .now_ms = nullptr});
  std::string id = store.create("claude-code").value().id;
  store.append(id, "user", "hello", std::string("http"));
  return id;
}

/// Puts a folder in the place of the conversations' index: the log's writer
/// cannot replace the index, so it never empties the log.
void block_index(const fs::path& dir) {
  fs::remove(dir / "conversations" / "index.json");
  fs::create_directories(dir / "conversations" / "index.json" / "blocked");
}

ConversationRecord conversation_on_disk(const fs::path& dir, const std::string& id) {
  auto r = parse_conversation_record(read_text(dir / "conversations" / (id + ".json")));
  EXPECT_TRUE(r) << r.error();
  return r ? *r : ConversationRecord{};
}

std::vector<std::string> message_commands(const ConversationRecord& r) {
  std::vector<std::string> out;
  for (const auto& m : r.messages) out.push_back(m.command_id.value_or("-"));
  return out;
}

std::vector<std::string> corrupt_copies(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("intake.log.corrupt-", 0) == 0) out.push_back(read_text(e.path()));
  }
  return out;
}

TEST(IntakeLogTest, TakenMessagesAreSeenAtOnceAndReachTheFilesInOneMerge) {
  TempHome home;
  const fs::path dir = home.path() / "data";
  const std::string conv = seed_conversation(dir);
  Stores s(dir);
  ASSERT_TRUE(s.log.is_open());
  struct stat st {};
  ASSERT_EQ(::stat(s.log.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(take_message(s, conv, "message " + std::to_string(i)));

  // Readers see memory whatever the writer has done so far.
  auto record = s.conversations.get(conv);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->messages.size(), 6u);
  EXPECT_EQ(record->latest_command_id, ids.back());
  EXPECT_EQ(s.conversations.summary(conv)->message_count, 6);
  for (const auto& id : ids) EXPECT_EQ(s.commands.get(id)->status, CommandStatus::queued) << id;

  ASSERT_TRUE(s.log.flush(test::kWaitLimit));
  EXPECT_EQ(s.log.size(), 0u);
  ConversationRecord disk = conversation_on_disk(dir, conv);
  EXPECT_EQ(disk, *s.conversations.get(conv));
  for (const auto& id : ids) {
    auto c = parse_command(read_text(dir / "commands" / (id + ".json")));
    ASSERT_TRUE(c) << id;
    EXPECT_EQ(c->conversation_id, conv);
  }
  auto index = decode_conversation_index(*json::parse(read_text(dir / "conversations" / "index.json")));
  ASSERT_TRUE(index);
  ASSERT_EQ(index->conversations.size(), 1u);
  EXPECT_EQ(index->conversations[0].message_count, 6);
  EXPECT_EQ(index->conversations[0].latest_command_id, ids.back());
}

TEST(IntakeLogTest, AcknowledgedMessagesSurviveAKilledProcess) {
  TempHome home;
  const fs::path dir = home.path() / "data";
  const std::string conv = seed_conversation(dir);
  // The child's writer never empties its log: every record must come back from it.
  block_index(dir);

  int out[2];
  int in[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(in), 0);
  const int count = 25;
  const std::string child = quorvane::test::binary_dir() + "/tests/core/commands/intake_child";
  const std::string count_arg = std::to_string(count);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execl(child.c_str(), "intake_child", dir.c_str(), conv.c_str(), count_arg.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);

  std::vector<std::string> acknowledged;
  std::string buffer;
  const auto deadline = test::wait_deadline();
  while (static_cast<int>(acknowledged.size()) < count && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1)) {
      std::string line = buffer.substr(0, nl);
      if (line.rfind("queued ", 0) == 0) acknowledged.push_back(line.substr(7));
    }
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  ::close(in[1]);
  ASSERT_EQ(static_cast<int>(acknowledged.size()), count);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_GT(fs::file_size(dir / "intake.log"), 0u);

  // Whatever command files the child's writer managed, the log alone must do.
  for (const auto& id : acknowledged) fs::remove(dir / "commands" / (id + ".json"));
  fs::remove_all(dir / "conversations" / "index.json");

  std::vector<std::string> expected{"-"};
  expected.insert(expected.end(), acknowledged.begin(), acknowledged.end());
  {
    Stores s(dir, [](const std::string&) { return false; });
    for (const auto& id : acknowledged) {
      auto c = s.commands.get(id);
      ASSERT_TRUE(c) << id;
      // Nothing can resume a command of a dead process.
      EXPECT_EQ(c->status, CommandStatus::failed);
      EXPECT_EQ(c->error, std::string(CommandStore::kInterruptedError));
    }
    auto record = s.conversations.get(conv);
    ASSERT_TRUE(record);
    EXPECT_EQ(message_commands(*record), expected);
    EXPECT_EQ(record->messages.back().text, "message " + std::to_string(count - 1));
    EXPECT_EQ(record->messages.back().source, "http");
    EXPECT_FALSE(record->latest_command_id) << "its command is not running any more";
    ASSERT_TRUE(s.log.flush(test::kWaitLimit));
    EXPECT_EQ(s.log.size(), 0u);
    EXPECT_EQ(conversation_on_disk(dir, conv), *record);
  }
  // Replaying is done once: a second start finds the same, not twice as much.
  Stores again(dir);
  EXPECT_EQ(message_commands(*again.conversations.get(conv)), expected);
  EXPECT_EQ(again.commands.all().size(), acknowledged.size());
}

TEST(IntakeLogTest, ACommandsEndingIsOneLoggedChange) {
  TempHome home;
  const fs::path dir = home.path() / "data";
  const std::string conv = seed_conversation(dir);
  const fs::path file = dir / "conversations" / (conv + ".json");
  const std::string before = read_text(file);
  block_index(dir);
  const auto running = [](const std::string&) { return true; };

  std::string command;
  {
    Stores s(dir, running);
    command = take_message(s, conv, "question");
    auto answer = s.conversations.append_ending_command(conv, "assistant", "answer", std::nullopt, command);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->command_id, command);
    EXPECT_FALSE(s.conversations.append_ending_command("conv_unknown", "assistant", "answer"));
    auto record = s.conversations.get(conv);
    ASSERT_TRUE(record);
    EXPECT_EQ(message_commands(*record), (std::vector<std::string>{"-", command, command}));
    EXPECT_EQ(record->messages.back().role, "assistant");
    EXPECT_FALSE(record->latest_command_id);
  }
  EXPECT_GT(fs::file_size(dir / "intake.log"), 0u);

  // The conversation's file as it was before both messages: the log alone
  // brings back the answer and the cleared latest command.
  write_text(file, before);
  fs::remove_all(dir / "conversations" / "index.json");
  Stores again(dir, running);
  auto record = again.conversations.get(conv);
  ASSERT_TRUE(record);
  EXPECT_EQ(message_commands(*record), (std::vector<std::string>{"-", command, command}));
  EXPECT_EQ(record->messages.back().text, "answer");
  EXPECT_FALSE(record->latest_command_id);
  ASSERT_TRUE(again.log.flush(test::kWaitLimit));
  EXPECT_EQ(again.log.size(), 0u);
  EXPECT_EQ(conversation_on_disk(dir, conv), *record);
}

// A start after many commands were left open ends them all with one synced
// write to the log, which alone carries those ends until the log's writer
// has written the files: a second crash before that loses none of them.
TEST(IntakeLogTest, CommandsLeftOpenEndInOneSyncedWrite) {
  TempHome home;
  const fs::path dir = home.path() / "data";
  const fs::path folder = dir / "commands";
  fs::create_directories(folder);
  // Enough that one sync for each would show; the log's writer then writes
  // every one of their files (each synced), so no more than that.
  constexpr int kOpen = 30;
  const CommandStatus open_statuses[] = {CommandStatus::queued, CommandStatus::sent, CommandStatus::working};
  std::map<std::string, std::string> open_files;
  for (int i = 0; i < kOpen; ++i) {
    CommandInfo c = new_command("conv_x", "message " + std::to_string(i));
    c.status = open_statuses[i % 3];
    if (c.status == CommandStatus::working) c.duration = 1.5;
    open_files[c.command_id] = encode_command(c);
  }
  // One of them reached the log only: its file was never written.
  const std::string log_only = open_files.begin()->first;
  {
    // A command alone: one of a conversation comes back only with its entry.
    auto alone = parse_command(open_files.at(log_only));
    ASSERT_TRUE(alone);
    alone->conversation_id.reset();
    open_files[log_only] = encode_command(*alone);
  }
  CommandInfo done = new_command("conv_x", "finished before the crash");
  done.status = CommandStatus::completed;
  done.response = "ok";
  for (const auto& [id, text] : open_files) {
    if (id != log_only) write_text(folder / (id + ".json"), text);
  }
  write_text(folder / (done.command_id + ".json"), encode_command(done));
  // A record of a conversation store that never attaches here keeps the log
  // from being emptied, so it still holds what the start writes.
  const std::string earlier_log = "{\"kind\":\"conversation\",\"record\":{\"kept\":true}}\n"
                                  "{\"kind\":\"command\",\"record\":" + open_files.at(log_only) + "}\n";
  write_text(dir / "intake.log", earlier_log);

  std::map<std::string, CommandInfo> ended;
  std::string log_after_start;
  {
    test::SyncLedger ledger;
    IntakeLog log(dir / "intake.log");
    ASSERT_TRUE(log.is_open());
    CommandStore store(folder, &log);
    EXPECT_EQ(ledger.syncs(dir / "intake.log"), 1) << "one durable write for every open command";
    // The log as a power cut right after the start would leave it.
    log_after_start = ledger.synced(dir / "intake.log").value_or("");
    for (const auto& [id, text] : open_files) {
      auto c = store.get(id);
      ASSERT_TRUE(c) << id;
      EXPECT_EQ(c->status, CommandStatus::failed) << id;
      EXPECT_EQ(c->error, std::string(CommandStore::kInterruptedError)) << id;
      EXPECT_TRUE(c->completed_at.has_value()) << id;
      EXPECT_EQ(c->text.str(), parse_command(text)->text.str()) << id;
      ended[id] = *c;
    }
    EXPECT_EQ(store.get(done.command_id), done);
    // The writer then brings the files up to date.
    ASSERT_TRUE(log.flush(test::kWaitLimit));
    for (const auto& [id, c] : ended) EXPECT_EQ(read_text(folder / (id + ".json")), encode_command(c)) << id;
  }

  // As if the process had died before its writer wrote any file: the files
  // as the earlier run left them, the log as this start left it.
  for (const auto& [id, text] : open_files) {
    if (id == log_only) {
      fs::remove(folder / (id + ".json"));
    } else {
      write_text(folder / (id + ".json"), text);
    }
  }
  write_text(dir / "intake.log", log_after_start);
  {
    IntakeLog log(dir / "intake.log");
    CommandStore store(folder, &log);
    EXPECT_EQ(log.syncs(), 0u) << "nothing was left open";
    EXPECT_EQ(store.all().size(), ended.size() + 1);
    for (const auto& [id, c] : ended) {
      auto again = store.get(id);
      ASSERT_TRUE(again) << id;
      EXPECT_EQ(encode_command(*again), encode_command(c)) << id;
    }
    EXPECT_EQ(store.get(done.command_id), done);
  }
}

TEST(IntakeLogTest, DamagedLogKeepsItsGoodRecords) {
  TempHome home;
  const fs::path dir = home.path() / "data";
  const std::string conv = seed_conversation(dir);
  const ConversationRecord seeded = conversation_on_disk(dir, conv);
  const std::string& seeded_message = *seeded.messages[0].id;

  CommandInfo command = new_command(conv, "from the log");
  auto line = [](const std::string& kind, const OrderedJson& record) {
    return "{\"kind\":\"" + kind + "\",\"record\":" + json::dump(record) + "}\n";
  };
  auto entry = [&](const std::string& id, const std::string& text, const std::string& command_id) {
    OrderedJson r;
    r["conversationId"] = conv;
    r["entry"] = to_json(ConversationTranscriptEntry{.id = id, .role = "user", .text = text, .source = "http",
                                                     .command_id = command_id, .created_at_ms = 5e12});
    r["latestCommandId"] = command_id;
    return r;
  };
  const std::string good = line("command", to_json(command)) +
                           // Already in the conversation's file: not added twice.
                           line("conversation", entry(seeded_message, "hello", "cmd_old")) +
                           line("conversation", entry("msg_0000000a", "from the log", command.command_id));

  struct Row {
    std::string name;
    std::string bytes;
    bool corrupt;  // a copy of the old bytes is kept aside
  };
  // Lines a failed write or sync dropped, which the file could not be cut
  // back from: the mark after them takes them back.
  CommandInfo dropped = new_command(conv, "dropped");
  dropped.conversation_id.reset();
  const std::string taken_back = line("command", to_json(dropped)) + "{\"kind\":\"comm";
  const std::string void_mark = "\n{\"kind\":\"void\",\"from\":" + std::to_string(good.size()) + "}\n";
  const std::vector<Row> rows = {
      {"clean", good, false},
      {"torn last record", good + "{\"kind\":\"conversation\",\"rec", false},
      {"records taken back by a mark after them", good + taken_back + void_mark, false},
      {"records taken back, then a torn one", good + taken_back + void_mark + "{\"kind\":\"comm", false},
      {"unreadable line in the middle", line("command", to_json(command)) + "{not json\n" +
                                            "{\"kind\":\"other\",\"record\":{}}\n" + good.substr(good.find('\n') + 1),
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir / "commands");
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().rfind("intake.log", 0) == 0) fs::remove(e.path());
    }
    write_text(dir / "conversations" / (conv + ".json"), json::dump(to_json(seeded)));
    write_text(dir / "intake.log", row.bytes);
    {
      // Opened alone, nothing can be merged: the file shows what was kept,
      // and what follows will be appended after a whole line.
      IntakeLog alone(dir / "intake.log");
      EXPECT_EQ(read_text(dir / "intake.log"), good);
    }
    EXPECT_EQ(corrupt_copies(dir), row.corrupt ? std::vector<std::string>{row.bytes} : std::vector<std::string>{});

    {
      Stores s(dir);
      ASSERT_TRUE(s.log.is_open());
      auto record = s.conversations.get(conv);
      ASSERT_TRUE(record);
      EXPECT_EQ(message_commands(*record), (std::vector<std::string>{"-", command.command_id}));
      EXPECT_EQ(record->latest_command_id, command.command_id);
      EXPECT_EQ(s.commands.get(command.command_id)->text, "from the log");
      EXPECT_FALSE(s.commands.get(dropped.command_id));
      take_message(s, conv, "after the damage");
    }
    Stores next(dir);
    auto record = next.conversations.get(conv);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->messages.size(), 3u);
    EXPECT_EQ(record->messages.back().text, "after the damage");
  }
}

TEST(IntakeLogTest, AMessagesTextIsLoggedOnceAndComesBackWhole) {
  TempHome home;
  const fs::path dir = home.path() / "data";
  const std::string conv = seed_conversation(dir);
  const std::string seeded_file = read_text(dir / "conversations" / (conv + ".json"));
  block_index(dir);
  const std::string text = "a pasted \"log\"\n" + std::string(200000, 'x') + "\tend \xc3\xa9";

  std::string id;
  {
    Stores s(dir);
    CommandInfo command = new_command(conv, text);
    s.commands.save(command);
    ASSERT_TRUE(s.conversations.append_command_message(conv, "user", command.text, std::string("http"),
                                                       command.command_id)
                    .value());
    ASSERT_TRUE(s.commands.make_durable(command.command_id));
    id = command.command_id;
    EXPECT_TRUE(s.conversations.get(conv)->messages.back().text.shares_with(s.commands.get(id)->text));
    const std::string logged = read_text(s.log.file());
    EXPECT_GT(logged.size(), text.size());
    EXPECT_LT(logged.size(), text.size() + 4096) << "the text is in the log once";
  }
  // As if the process had died before its writer ran: only the log has the message.
  fs::remove(dir / "commands" / (id + ".json"));
  write_text(dir / "conversations" / (conv + ".json"), seeded_file);
  fs::remove_all(dir / "conversations" / "index.json");

  Stores s(dir, [](const std::string&) { return false; });
  auto record = s.conversations.get(conv);
  ASSERT_TRUE(record);
  EXPECT_EQ(message_commands(*record), (std::vector<std::string>{"-", id}));
  EXPECT_EQ(record->messages.back().text, text);
  EXPECT_EQ(record->messages.back().source, "http");
  ASSERT_TRUE(s.commands.get(id));
  EXPECT_EQ(s.commands.get(id)->text, text);
  ASSERT_TRUE(s.log.flush(test::kWaitLimit));
  EXPECT_EQ(conversation_on_disk(dir, conv), *s.conversations.get(conv));
}

TEST(IntakeLogTest, ALineNamingATextKeepsTheLineHoldingItWhenTheLogIsCompacted) {
  TempHome home;
  const fs::path file = home.path() / "intake.log";
  using Kind = IntakeLog::Kind;
  auto command = [](const std::string& id, const std::string& text) {
    return [id, text](std::string& out) {
      CommandInfo c = new_command("conv_X", text);
      c.command_id = id;
      append_command(out, c);
    };
  };
  const SharedText text(std::string(IntakeLog::kCompactSize / 4, 'b'));
  const ConversationTranscriptEntry entry{.id = "msg_0000000b", .role = "user", .text = text, .source = "http",
                                          .command_id = "cmd_2", .created_at_ms = 5e12};
  std::atomic<bool> armed{false};
  bool named = false;
  {
    IntakeLog log(file);
    // Until armed nothing may leave the log; then the entry naming the
    // second command's text arrives while a pass writes the files.
    log.attach(Kind::command, [&] {
      if (!armed) return false;
      if (!named) {
        named = true;
        Status st = log.append_sharing(
            Kind::conversation, "cmd_2", text,
            [&](std::string& out, bool by_reference) {
              EXPECT_TRUE(by_reference);
              json::ObjectWriter w(out);
              w.string("conversationId", "conv_X");
              append_entry(w.value("entry"), entry, !by_reference);
              w.string("latestCommandId", "cmd_2");
              if (by_reference) w.string("textOfCommand", "cmd_2");
              w.close();
            },
            false).status();
        EXPECT_TRUE(st) << st.message();
      }
      return true;
    });
    ASSERT_TRUE(log.append(Kind::command, command("cmd_1", std::string(IntakeLog::kCompactSize + 1000, 'a')), false));
    ASSERT_TRUE(log.append_holding(Kind::command, "cmd_2", text, command("cmd_2", text), false));
    armed = true;
    ASSERT_TRUE(log.flush(test::kWaitLimit));
    armed = false;  // the log is kept as it is now
    ASSERT_TRUE(named);
    // The first record left the log; the second stays for the entry that
    // names it, and the text is there once.
    const std::string bytes = read_text(file);
    EXPECT_EQ(bytes.find("cmd_1"), std::string::npos);
    EXPECT_NE(bytes.find("\"commandId\":\"cmd_2\""), std::string::npos);
    EXPECT_LT(bytes.size(), text.size() + 4096);
  }
  IntakeLog reopened(file);
  std::vector<Json> conversations = reopened.replay(Kind::conversation);
  ASSERT_EQ(conversations.size(), 1u);
  EXPECT_FALSE(conversations[0].contains("textOfCommand"));
  auto back = decode_transcript_entry(conversations[0]["entry"]);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, entry);
  EXPECT_EQ(reopened.replay(Kind::command).size(), 1u);
}

// Stores made beside the folder's owner (whose log is open) delete nothing
// (not even a conversation that looks empty, whose first messages may wait
// in the owner's log), end no command, clear no temporary file, and what
// they are given reaches no file.
TEST(IntakeLogTest, AStartBesideTheOwnerChangesNoFile) {
  TempHome home;
  const fs::path dir = home.path() / "data";
  const std::string conv = seed_conversation(dir);
  std::string empty_conv;
  std::string open_id;
  {
    Stores owner(dir);
    empty_conv = owner.conversations.create("claude-code").value().id;
    open_id = take_message(owner, conv, "still running");
    ASSERT_TRUE(owner.log.flush(test::kWaitLimit));
  }
  write_text(dir / "conversations" / ("." + empty_conv + ".json.tmp-Ab12Cd"), "{\"partial");
  IntakeLog first(dir / "intake.log");
  ASSERT_TRUE(first.is_open());
  const auto before = test::folder_snapshot(dir);
  {
    Stores second(dir, nullptr, IntakeLog::Access::reader);
    EXPECT_FALSE(second.log.is_open());
    EXPECT_TRUE(second.log.beside_owner());
    EXPECT_TRUE(second.conversations.get(empty_conv));
    ASSERT_TRUE(second.commands.get(open_id));
    EXPECT_EQ(second.commands.get(open_id)->status, CommandStatus::queued);
    // Kept in memory only.
    std::string id = take_message(second, conv, "beside");
    EXPECT_EQ(second.commands.get(id)->status, CommandStatus::queued);
    EXPECT_TRUE(second.commands.finish(id, CommandStatus::completed, std::string("answer")));
    EXPECT_EQ(second.commands.get(id)->status, CommandStatus::completed);
  }
  EXPECT_EQ(test::folder_snapshot(dir), before);
  EXPECT_EQ(first.size(), 0u);
}

/// Holds `file` locked (flock) from another process until it is destroyed.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& file)
      : child_("/usr/bin/flock", {"-x", file.string(), "-c", "echo held; exec cat"}) {}
  bool held() { return child_.read_line() == std::optional<std::string>("held"); }
  ~LockHolder() {
    child_.close_input();
    child_.wait();
  }

 private:
  test::LineChild child_;
};

// The owner of the folder passes by a log that another program holds locked
// at its start: it takes in what an earlier run left there and writes each
// record's own file, on disk before the message is acknowledged and before
// an end or an answer is shown; the held file is left as it is.
TEST(IntakeLogTest, TheOwnerPassesByALogAnotherProgramHolds) {
  TempHome home;
  const fs::path dir = home.path() / "data";
  const std::string conv = seed_conversation(dir);
  const fs::path conv_file = dir / "conversations" / (conv + ".json");
  std::string earlier;
  {
    // The log keeps what it holds (the index cannot be written).
    block_index(dir);
    Stores s(dir);
    earlier = take_message(s, conv, "before");
  }
  fs::remove_all(dir / "conversations" / "index.json");
  // The earlier run's command is in the log only.
  fs::remove(dir / "commands" / (earlier + ".json"));
  const std::string log_bytes = read_text(dir / "intake.log");
  ASSERT_FALSE(log_bytes.empty());

  auto holder = std::make_unique<LockHolder>(dir / "intake.log");
  ASSERT_TRUE(holder->held());
  test::SyncLedger ledger;
  std::string id;
  {
    Stores s(dir);
    EXPECT_FALSE(s.log.is_open());
    EXPECT_FALSE(s.log.beside_owner());
    auto taken_in = s.commands.get(earlier);
    ASSERT_TRUE(taken_in);
    EXPECT_EQ(taken_in->error, std::string(CommandStore::kInterruptedError));

    id = take_message(s, conv, "while the log is held");
    const fs::path command_file = dir / "commands" / (id + ".json");
    auto synced_command = [&] { return parse_command(ledger.synced(command_file).value_or("")); };
    auto synced_conversation = [&] { return parse_conversation_record(ledger.synced(conv_file).value_or("")); };
    ASSERT_TRUE(synced_command()) << "acknowledged, but its record is not on disk";
    EXPECT_EQ(synced_command()->status, CommandStatus::queued);
    ASSERT_TRUE(synced_conversation());
    EXPECT_EQ(message_commands(*synced_conversation()).back(), id);

    ASSERT_TRUE(s.commands.finish(id, CommandStatus::completed, std::string("answer")));
    EXPECT_EQ(s.commands.get(id)->status, CommandStatus::completed);
    EXPECT_EQ(synced_command()->response, "answer");
    ASSERT_TRUE(s.conversations.append_ending_command(conv, "assistant", "answer", std::nullopt, id));
    EXPECT_EQ(s.conversations.get(conv)->messages.back().role, "assistant");
    EXPECT_EQ(synced_conversation()->messages.back().role, "assistant");
    EXPECT_FALSE(synced_conversation()->latest_command_id);
    ASSERT_TRUE(s.log.flush(test::kWaitLimit));
    EXPECT_TRUE(fs::exists(dir / "commands" / (earlier + ".json")));
  }
  EXPECT_EQ(read_text(dir / "intake.log"), log_bytes) << "the held log was changed";

  // Once the log is free again, a start finds everything, once.
  holder.reset();
  Stores again(dir, [](const std::string&) { return false; });
  ASSERT_TRUE(again.log.is_open());
  EXPECT_EQ(message_commands(*again.conversations.get(conv)), (std::vector<std::string>{"-", earlier, id, id}));
  EXPECT_EQ(again.commands.get(id)->response, "answer");
  EXPECT_EQ(again.commands.all().size(), 2u);
  ASSERT_TRUE(again.log.flush(test::kWaitLimit));
  EXPECT_EQ(again.log.size(), 0u);
}

// A command's end is on disk before anyone can read it, at the cost of one
// sync of the log: its file follows with the writer.
TEST(IntakeLogTest, AnEndIsOneSyncedLineBeforeItIsShown) {
  TempHome home;
  const fs::path dir = home.path() / "data";
  const std::string conv = seed_conversation(dir);
  // The log can be read as a crash would leave it.
  block_index(dir);
  std::string id;
  test::SyncLedger ledger;
  {
    Stores s(dir);
    id = take_message(s, conv, "question");
    const std::uint64_t syncs = s.log.syncs();
    auto ended = s.commands.finish(id, CommandStatus::completed, std::string("answer"));
    ASSERT_TRUE(ended);
    EXPECT_EQ(s.log.syncs(), syncs + 1);
    EXPECT_EQ(s.commands.get(id)->response, "answer");
    // Read back from what the log's last sync made durable, as after a
    // power cut right now.
    write_text(dir / "copied.log", ledger.synced(dir / "intake.log").value_or(""));
    IntakeLog reopened(dir / "copied.log");
    std::vector<Json> records = reopened.replay(IntakeLog::Kind::command);
    ASSERT_EQ(records.size(), 2u);
    auto logged = decode_command(records.back());
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->status, CommandStatus::completed);
    EXPECT_EQ(logged->response, "answer");
    // The file follows with the writer.
    EXPECT_TRUE(test::eventually([&] {
      auto on_disk = parse_command(read_text(dir / "commands" / (id + ".json")));
      return on_disk && on_disk->status == CommandStatus::completed && on_disk->response == "answer";
    }));
  }
}

// A reader never sees a conversation entry whose log line is not yet synced:
// what the log's last sync made durable holds it whole the moment the entry
// shows. A long text keeps the line's write open long enough for a reader to
// look in.
TEST(IntakeLogTest, AnEntryIsShownOnlyOnceItsLineIsSynced) {
  struct Road {
    const char* name;
    const char* role;
  };
  for (const Road road : {Road{"message taken", "user"}, Road{"answer", "assistant"}}) {
    SCOPED_TRACE(road.name);
    TempHome home;
    const fs::path dir = home.path() / "data";
    const std::string conv = seed_conversation(dir);
    block_index(dir);
    test::SyncLedger ledger;
    Stores s(dir);
    const std::string text(8 << 20, 'x');
    const std::size_t before = s.conversations.get(conv)->messages.size();

    std::atomic<bool> stop = false;
    std::string seen_id;
    bool in_log = false;
    std::int64_t listed_count = -1;
    std::thread reader([&] {
      while (!stop.load()) {
        auto record = s.conversations.get(conv);
        if (!record || record->messages.size() == before) continue;
        seen_id = record->messages.back().id.value_or("");
        // What a power cut now would leave of the log.
        write_text(dir / "copied.log", ledger.synced(dir / "intake.log").value_or(""));
        IntakeLog copied(dir / "copied.log");
        for (const Json& line : copied.replay(IntakeLog::Kind::conversation)) {
          const Json& entry = line.value("entry", Json::object());
          if (entry.value("id", "") == seen_id && entry.value("text", "").size() == text.size()) in_log = true;
        }
        for (const ConversationSummary& listed : s.conversations.list(true)) {
          if (listed.id == conv) listed_count = listed.message_count;
        }
        return;
      }
    });
    const std::string command_id = "cmd_" + random::uuid();
    std::optional<ConversationTranscriptEntry> added;
    if (std::string(road.role) == "user") {
      CommandInfo c = new_command(conv, text);
      c.command_id = command_id;
      s.commands.save(c);
      added = s.conversations.append_command_message(conv, road.role, text, std::string("http"), command_id).value();
    } else {
      added = s.conversations.append_ending_command(conv, road.role, text, std::nullopt, command_id);
    }
    if (!added) stop = true;
    reader.join();
    ASSERT_TRUE(added);
    EXPECT_EQ(seen_id, added->id.value_or("-"));
    EXPECT_TRUE(in_log) << "the entry was shown before its line was synced";
    EXPECT_EQ(listed_count, static_cast<std::int64_t>(before + 1));
  }
}


// A log that cannot take an entry's line (here a file-size limit that the log
// has reached, while smaller files can still be written) is passed by for
// that entry: the conversation's file takes it, the entry is shown, and the
// message is acknowledged.
TEST(IntakeLogTest, AnEntryTheLogCannotTakeGoesToTheConversationsFile) {
  TempHome home;
  const fs::path dir = home.path() / "data";
  const std::string conv = seed_conversation(dir);
  block_index(dir);
  Stores s(dir);
  // A long record first: the log is then far larger than the conversation's file.
  CommandInfo long_one = new_command(conv, std::string(64 << 10, 'l'));
  long_one.conversation_id.reset();
  ASSERT_TRUE(s.commands.save(long_one));

  struct Road {
    const char* name;
    const char* role;
  };
  for (const Road road : {Road{"message taken", "user"}, Road{"answer", "assistant"}}) {
    SCOPED_TRACE(road.name);
    CommandInfo c = new_command(conv, "question");
    ASSERT_TRUE(s.commands.save(c));
    std::optional<ConversationTranscriptEntry> added;
    {
      test::FileSizeLimit limit(s.log.size() + 1);
      if (std::string(road.role) == "user") {
        auto taken = s.conversations.append_command_message(conv, road.role, c.text, std::string("http"), c.command_id);
        ASSERT_TRUE(taken) << taken.message();
        added = *taken;
      } else {
        added = s.conversations.append_ending_command(conv, road.role, "answer", std::nullopt, c.command_id);
      }
    }
    ASSERT_TRUE(added);
    EXPECT_TRUE(s.commands.make_durable(c.command_id));
    auto record = s.conversations.get(conv);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->messages.back().id, added->id) << "the entry is not shown";
    const ConversationRecord disk = conversation_on_disk(dir, conv);
    EXPECT_EQ(disk.messages.back().id, added->id) << "the entry is not in the conversation's file";
    EXPECT_EQ(disk.latest_command_id, record->latest_command_id);
  }
}

// On a full disk (a small tmpfs, filled up) a message is refused and nothing
// of it is kept; an end or an entry that reaches neither the log nor its file
// is not shown (readers keep what is on disk) and is written, and shown, once
// there is room again.
TEST(IntakeLogTest, AFullDiskRefusesMessagesAndHoldsBackWhatItCannotWrite) {
  TempHome home;
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home.path() / "disk", 2 << 20, why);
  if (!disk) GTEST_SKIP() << why;
  const fs::path dir = disk->folder() / "data";
  const std::string conv = seed_conversation(dir);
  const fs::path conv_file = dir / "conversations" / (conv + ".json");
  // Texts longer than any room left in a page the files have begun.
  const std::string long_text(24 << 10, 'q');
  const std::string answer(24 << 10, 'a');

  std::string open_id;
  std::string refused_id;
  {
    Stores s(dir);
    open_id = take_message(s, conv, "before the disk filled");
    ASSERT_TRUE(s.log.flush(test::kWaitLimit));
    const ConversationRecord shown_before = *s.conversations.get(conv);
    disk->fill();

    // A message alone, and one of a conversation: refused, nothing kept.
    CommandInfo alone = new_command(conv, long_text);
    alone.conversation_id.reset();
    EXPECT_FALSE(s.commands.save(alone));
    EXPECT_FALSE(s.commands.get(alone.command_id));
    CommandInfo message = new_command(conv, long_text);
    refused_id = message.command_id;
    EXPECT_FALSE(s.commands.save(message));
    auto taken = s.conversations.append_command_message(conv, "user", std::string(long_text), std::string("http"),
                                                        message.command_id);
    EXPECT_FALSE(taken) << "a message that nothing holds was taken";
    EXPECT_EQ(*s.conversations.get(conv), shown_before);

    // The end and the answer, and a note: none of them is shown.
    ASSERT_TRUE(s.commands.finish(open_id, CommandStatus::completed, answer));
    EXPECT_EQ(s.commands.get(open_id)->status, CommandStatus::queued);
    ASSERT_TRUE(s.conversations.append_ending_command(conv, "assistant", answer, std::nullopt, open_id));
    ASSERT_TRUE(s.conversations.append(conv, "system", std::string(long_text)));
    EXPECT_EQ(*s.conversations.get(conv), shown_before);
    EXPECT_EQ(s.conversations.summary(conv)->message_count, static_cast<std::int64_t>(shown_before.messages.size()));
    EXPECT_EQ(parse_command(read_text(dir / "commands" / (open_id + ".json")))->status, CommandStatus::queued);

    // Room again: the log's writer writes them, and they show.
    disk->free();
    EXPECT_TRUE(test::eventually([&] { return s.commands.get(open_id)->status == CommandStatus::completed; }));
    EXPECT_TRUE(
        test::eventually([&] { return s.conversations.get(conv)->messages.size() == shown_before.messages.size() + 2; }));
    auto record = s.conversations.get(conv);
    EXPECT_EQ(record->messages.back().role, "system");
    EXPECT_FALSE(record->latest_command_id);
    ASSERT_TRUE(s.log.flush(test::kWaitLimit));
  }
  // All of it is on disk, and only that.
  Stores again(dir, [](const std::string&) { return false; });
  EXPECT_EQ(again.commands.get(open_id)->response, answer);
  EXPECT_FALSE(again.commands.get(refused_id));
  EXPECT_EQ(again.commands.all().size(), 1u);
  auto record = again.conversations.get(conv);
  ASSERT_TRUE(record);
  std::vector<std::string> roles;
  for (const auto& m : record->messages) roles.push_back(m.role);
  EXPECT_EQ(roles, (std::vector<std::string>{"user", "user", "assistant", "system"}));
}


// A message refused after its command's line was made durable by another
// message's sync: the command does not come back at the next start, even
// when the process dies before the log is trimmed.
TEST(IntakeLogTest, ACommandRefusedAfterItsLineWasSyncedDoesNotComeBack) {
  TempHome home;
  const fs::path dir = home.path() / "data";
  const std::string conv = seed_conversation(dir);
  std::string left;
  CommandInfo c = new_command(conv, "refused after all");
  {
    Stores s(dir);
    ASSERT_TRUE(s.commands.save(c));
    ASSERT_TRUE(s.log.sync());  // another message's sync covers the line
    s.commands.discard(c.command_id);
    left = read_text(dir / "intake.log");  // what a kill right now leaves
  }
  write_text(dir / "intake.log", left);
  Stores again(dir);
  EXPECT_FALSE(again.commands.get(c.command_id));
  EXPECT_TRUE(again.commands.all().empty());
  EXPECT_FALSE(fs::exists(dir / "commands" / (c.command_id + ".json")));
  std::optional<ConversationRecord> record = again.conversations.get(conv);
  ASSERT_TRUE(record);
  for (const auto& m : record->messages) EXPECT_NE(m.command_id, c.command_id);
}

// Nothing reads a new command before it is on disk: while the log's sync
// that makes it durable runs, `get` and `all` do not show it, whether it is
// a message of a conversation (shown by `make_durable`) or a command alone.
TEST(IntakeLogTest, ANewCommandIsReadOnlyOnceItIsDurable) {
  TempHome home;
  const fs::path dir = home.path() / "data";
  const std::string conv = seed_conversation(dir);
  Stores s(dir);
  struct stat log_file {};
  ASSERT_EQ(::stat(s.log.file().c_str(), &log_file), 0);
  std::mutex mu;
  std::string watched;  // guarded by mu
  int log_syncs = 0;    // guarded by mu
  int seen_early = 0;   // guarded by mu
  files::set_sync_observer([&](int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_ino != log_file.st_ino || st.st_dev != log_file.st_dev) return;
    std::lock_guard lock(mu);
    if (watched.empty()) return;
    ++log_syncs;
    bool listed = false;
    for (const CommandInfo& c : s.commands.all()) listed = listed || c.command_id == watched;
    if (s.commands.get(watched) || listed) ++seen_early;
  });
  for (const bool of_conversation : {true, false}) {
    SCOPED_TRACE(of_conversation ? "a message of a conversation" : "a command alone");
    CommandInfo c = new_command(conv, "question");
    if (!of_conversation) c.conversation_id.reset();
    {
      std::lock_guard lock(mu);
      watched = c.command_id;
      log_syncs = 0;
      seen_early = 0;
    }
    ASSERT_TRUE(s.commands.save(c));
    if (of_conversation) {
      EXPECT_FALSE(s.commands.get(c.command_id)) << "shown before its message was taken";
      auto entry = s.conversations.append_command_message(conv, "user", c.text, std::string("http"), c.command_id);
      ASSERT_TRUE(entry && *entry);
      ASSERT_TRUE(s.commands.make_durable(c.command_id));
    }
    {
      std::lock_guard lock(mu);
      watched.clear();
      EXPECT_EQ(log_syncs, 1);
      EXPECT_EQ(seen_early, 0) << "the command was readable while its line was being synced";
    }
    EXPECT_TRUE(s.commands.get(c.command_id));
  }
  files::set_sync_observer(nullptr);
}

/// An intake log as an earlier run left it, with nothing merged: `build`
/// appends its records.
void leave_log(const fs::path& dir, const std::function<void(IntakeLog&)>& build) {
  IntakeLog log(dir / "intake.log");
  // No store takes its records: nothing leaves the file.
  log.attach(IntakeLog::Kind::command, [] { return false; });
  log.attach(IntakeLog::Kind::conversation, [] { return false; });
  build(log);
}

void log_command(IntakeLog& log, const CommandInfo& c) {
  ASSERT_TRUE(log.append(IntakeLog::Kind::command, [&c](std::string& out) { append_command(out, c); }, true));
}

void log_message(IntakeLog& log, const std::string& conv, const CommandInfo& c) {
  ConversationTranscriptEntry entry{.id = "msg_" + random::hex(8),
                                    .role = "user",
                                    .text = c.text,
                                    .source = std::string("http"),
                                    .command_id = c.command_id,
                                    .created_at_ms = Date::now().unix_seconds() * 1000.0};
  ASSERT_TRUE(log.append(
      IntakeLog::Kind::conversation,
      [&](std::string& out) {
        json::ObjectWriter w(out);
        w.string("conversationId", conv);
        append_entry(w.value("entry"), entry);
        w.string("latestCommandId", c.command_id);
        w.close();
      },
      true));
}

bool names_command(const ConversationRecord& record, const std::string& command_id) {
  for (const auto& m : record.messages) {
    if (m.command_id == command_id) return true;
  }
  return record.latest_command_id == command_id;
}

// A message into a conversation is taken only once its entry is durable
// too: a start does not bring back a command that only the log holds and
// that no conversation took (no record of the log, nor the conversation's
// file, names it), as when its message was refused and the mark of the
// refusal could not be written. Every command that was taken comes back.
TEST(IntakeLogTest, AStartBringsBackNoCommandThatNoConversationTook) {
  enum class Entry { none, in_log, in_file };
  struct Row {
    const char* name;
    bool of_conversation;  // the command belongs to a conversation
    Entry entry;           // where its message's entry is
    bool conversation_file_unreadable;
    bool conversation_removed;  // the conversation's file is gone
    bool command_file;          // a file of the command is there (written before the log existed)
    bool comes_back;
  };
  const std::vector<Row> rows = {
      {"only the command's line", true, Entry::none, false, false, false, false},
      {"only the command's line, the conversation gone", true, Entry::none, false, true, false, false},
      {"the command's line and its entry's", true, Entry::in_log, false, false, false, true},
      {"the entry's line of a conversation removed since", true, Entry::in_log, false, true, false, true},
      {"the entry already in the conversation's file", true, Entry::in_file, false, false, false, true},
      {"a conversation's file that cannot be read", true, Entry::none, true, false, false, true},
      {"a command without a conversation", false, Entry::none, false, false, false, true},
      {"a command's file that no conversation names", true, Entry::none, false, false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    const fs::path dir = home.path() / "data";
    const std::string conv = seed_conversation(dir);
    CommandInfo c = new_command(conv, "the question");
    c.status = CommandStatus::completed;
    c.response = "the answer";
    c.completed_at = Date::now();
    if (!row.of_conversation) c.conversation_id.reset();
    if (row.entry == Entry::in_file) {
      ConversationStore files_only(
          ConversationStore::Options{.directory = dir / "conversations", .command_running = nullptr, .now_ms = nullptr});
      ASSERT_TRUE(files_only.append(conv, "user", c.text, std::string("http"), c.command_id));
    }
    if (row.command_file) {
      CommandStore files_only(dir / "commands");
      ASSERT_TRUE(files_only.save(c));
    } else {
      leave_log(dir, [&](IntakeLog& log) {
        log_command(log, c);
        if (row.entry == Entry::in_log) log_message(log, conv, c);
      });
    }
    const fs::path conversation_file = dir / "conversations" / (conv + ".json");
    if (row.conversation_removed) fs::remove(conversation_file);
    if (row.conversation_file_unreadable) {
      fs::remove(conversation_file);
      fs::create_directories(conversation_file);
    }
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start == 0 ? "the first start" : "the next start");
      Stores s(dir, [](const std::string&) { return false; });
      std::optional<CommandInfo> served = s.commands.get(c.command_id);
      EXPECT_EQ(served.has_value(), row.comes_back);
      EXPECT_EQ(s.commands.all().size(), row.comes_back ? 1u : 0u);
      if (served) {
        EXPECT_EQ(served->response, std::optional<std::string>("the answer"));
      }
      ASSERT_TRUE(s.log.flush(test::kWaitLimit));
      EXPECT_EQ(fs::exists(dir / "commands" / (c.command_id + ".json")), row.comes_back);
      if (std::optional<ConversationRecord> record = s.conversations.get(conv); record && !row.comes_back) {
        EXPECT_FALSE(names_command(*record, c.command_id));
      }
    }
  }
}

void log_refusal(IntakeLog& log, const std::string& command_id) {
  ASSERT_TRUE(log.append(
      IntakeLog::Kind::command,
      [&](std::string& out) {
        json::ObjectWriter w(out);
        w.string("commandId", command_id);
        w.boolean("discarded", true);
        w.close();
      },
      true));
}

// The other side of the same rule: a message's entry that the log holds is
// taken at start only with its command. When the command's start finds the
// message refused (the log marks it so, or nothing of the command is
// anywhere, as when its line went with the failure that refused it and the
// mark could not be written), the entry does not come back either, so
// neither store shows a refused message. Where the command may still be
// somewhere (its file is there, damaged, or its folder cannot be listed),
// the entry is kept.
TEST(IntakeLogTest, AStartBringsBackNoEntryOfAMessageThatWasRefused) {
  enum class Command { line, file, line_and_refusal, file_and_refusal, nothing, damaged_file, folder_unreadable };
  struct Row {
    const char* name;
    Command command;
    bool entry_comes_back;
    bool command_comes_back;
  };
  const std::vector<Row> rows = {
      {"the command's line", Command::line, true, true},
      {"the command's file, its line merged", Command::file, true, true},
      {"the command's line and the mark of its refusal", Command::line_and_refusal, false, false},
      {"a file of the command and the mark of its refusal", Command::file_and_refusal, false, false},
      {"nothing of the command", Command::nothing, false, false},
      {"a damaged file at the command's place", Command::damaged_file, true, false},
      {"a commands folder that cannot be listed", Command::folder_unreadable, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    const fs::path dir = home.path() / "data";
    const std::string conv = seed_conversation(dir);
    CommandInfo c = new_command(conv, "the question");
    // One message taken before: whatever else happens, it stays.
    CommandInfo before = new_command(conv, "taken before");
    {
      CommandStore files_only(dir / "commands");
      ASSERT_TRUE(files_only.save(before));
      if (row.command == Command::file || row.command == Command::file_and_refusal) {
        ASSERT_TRUE(files_only.save(c));
      }
    }
    if (row.command == Command::damaged_file) write_text(dir / "commands" / (c.command_id + ".json"), "{\"comm");
    leave_log(dir, [&](IntakeLog& log) {
      log_message(log, conv, before);
      if (row.command == Command::line || row.command == Command::line_and_refusal) log_command(log, c);
      log_message(log, conv, c);
      if (row.command == Command::line_and_refusal || row.command == Command::file_and_refusal) {
        log_refusal(log, c.command_id);
      }
    });
    if (row.command == Command::folder_unreadable) {
      fs::remove_all(dir / "commands");
      write_text(dir / "commands", "not a folder");
    }
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start == 0 ? "the first start" : "the next start");
      Stores s(dir, [](const std::string&) { return false; });
      std::optional<ConversationRecord> record = s.conversations.get(conv);
      ASSERT_TRUE(record);
      EXPECT_EQ(names_command(*record, c.command_id), row.entry_comes_back);
      EXPECT_TRUE(names_command(*record, before.command_id));
      EXPECT_EQ(s.commands.get(c.command_id).has_value(), row.command_comes_back);
      if (row.command != Command::folder_unreadable) {
        EXPECT_TRUE(s.commands.get(before.command_id));
      }
      ASSERT_TRUE(s.log.flush(test::kWaitLimit));
      if (!row.entry_comes_back) {
        EXPECT_FALSE(names_command(conversation_on_disk(dir, conv), c.command_id));
        EXPECT_FALSE(fs::exists(dir / "commands" / (c.command_id + ".json")));
      }
    }
  }
}

// The same with a real full disk: another message's sync made the command's
// line durable, then the disk filled, so its conversation's entry could not
// be written and no mark after the line would find room. The line is taken
// back where it is, which needs no room: what a kill leaves then holds
// nothing of the message and brings nothing of it back, and a message taken
// before stays.
TEST(IntakeLogTest, ARefusedMessageWhoseMarkCouldNotBeWrittenDoesNotComeBack) {
  TempHome home;
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home.path() / "disk", 2 << 20, why);
  if (!disk) GTEST_SKIP() << why;
  const fs::path dir = disk->folder() / "data";
  const std::string conv = seed_conversation(dir);
  block_index(dir);  // nothing leaves the log meanwhile: its size stays as measured
  std::string taken;
  CommandInfo refused = new_command(conv, "");
  std::string left;
  {
    Stores s(dir);
    taken = take_message(s, conv, "taken before");
    // The command's line ends the log at a page's end: on the full disk no
    // line after it finds room, however short.
    std::string record;
    append_command(record, refused);
    const std::size_t line = std::string("{\"kind\":\"command\",\"record\":").size() + record.size() + 2;
    constexpr std::size_t kPage = 4096;
    const std::size_t end = s.log.size() + line;
    refused.text = std::string(kPage - end % kPage + kPage, 'x');
    ASSERT_TRUE(s.commands.save(refused));
    ASSERT_TRUE(s.log.sync());  // another message's sync covers the line
    ASSERT_EQ(s.log.size() % kPage, 0u);

    disk->fill();
    auto entry = s.conversations.append_command_message(
        conv, "user", std::string(refused.text.view()), std::string("http"), refused.command_id,
        ConversationStore::CommandKeeping{.line = s.commands.unsynced_line(refused.command_id),
                                          .make_durable = [&] { return s.commands.make_durable(refused.command_id, false); }});
    ASSERT_FALSE(entry) << "the message was taken on a full disk";
    const std::size_t size_before = s.log.size();
    s.commands.discard(refused.command_id);
    left = read_text(dir / "intake.log");  // what a kill right now leaves
    EXPECT_EQ(left.find(refused.command_id), std::string::npos) << "the command's line is still in the log";
    EXPECT_EQ(left.find(refused.text.view().substr(0, 64)), std::string::npos) << "the message's text is in the log";
    ASSERT_EQ(left.find("\"discarded\""), std::string::npos) << "a mark found room on the full disk";
    EXPECT_EQ(left.size(), size_before) << "the line was not taken back in place";
    EXPECT_NE(left.find(taken), std::string::npos) << "the message taken before left the log";
  }
  disk->free();
  write_text(dir / "intake.log", left);
  fs::remove_all(dir / "conversations" / "index.json");
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "the first start" : "the next start");
    Stores again(dir, [](const std::string&) { return false; });
    EXPECT_FALSE(again.commands.get(refused.command_id)) << "the refused message came back";
    EXPECT_FALSE(fs::exists(dir / "commands" / (refused.command_id + ".json")));
    ASSERT_TRUE(again.commands.get(taken));
    std::optional<ConversationRecord> record = again.conversations.get(conv);
    ASSERT_TRUE(record);
    EXPECT_FALSE(names_command(*record, refused.command_id));
    EXPECT_TRUE(names_command(*record, taken));
    ASSERT_TRUE(again.log.flush(test::kWaitLimit));
  }
}

// Four writers at once on a disk that fills: between a message's command
// line (made durable by another message's sync) and its entry, another
// writer's line is lost with a write that found no room. That loss is not
// this message's: its two lines are durable, it is taken (its conversation's
// file, which the disk has no room for, is not needed), and a start finds
// it. Refused for the other's loss, it would leave both of its lines in the
// log, with no room for any mark after them.
TEST(IntakeLogTest, AnotherWritersLostLineDoesNotRefuseAMessage) {
  TempHome home;
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home.path() / "disk", 2 << 20, why);
  if (!disk) GTEST_SKIP() << why;
  const fs::path dir = disk->folder() / "data";
  const std::string conv = seed_conversation(dir);
  block_index(dir);  // nothing leaves the log meanwhile: its size stays as measured
  constexpr std::size_t kPage = 4096;
  // Room left in the command line's last page: enough for the entry, which
  // names the command's text instead of holding it.
  constexpr std::size_t kRoom = 1500;
  std::string taken;
  CommandInfo c = new_command(conv, "");
  {
    Stores s(dir);
    taken = take_message(s, conv, "taken before");
    std::string record;
    append_command(record, c);
    const std::size_t line = std::string("{\"kind\":\"command\",\"record\":").size() + record.size() + 2;
    const std::size_t end = (s.log.size() + line) % kPage;
    c.text = std::string((2 * kPage - kRoom - end) % kPage + kPage, 'x');
    ASSERT_TRUE(s.commands.save(c));
    ASSERT_TRUE(s.log.sync());  // another message's sync covers the line
    ASSERT_EQ(s.log.size() % kPage, kPage - kRoom);

    // Another writer's line, not synced yet; then one that finds no room,
    // which takes both back.
    auto other = [](std::size_t bytes) {
      CommandInfo o = new_command("", std::string(bytes, 'o'));
      o.conversation_id.reset();
      return [o](std::string& out) { append_command(out, o); };
    };
    ASSERT_TRUE(s.log.append(IntakeLog::Kind::command, other(3 * kPage), false));
    disk->fill();
    ASSERT_FALSE(s.log.append(IntakeLog::Kind::command, other(2 * kPage), false));
    disk->fill();  // the room the cut gave back is taken again
    ASSERT_EQ(s.log.size() % kPage, kPage - kRoom);

    auto entry = s.conversations.append_command_message(
        conv, "user", c.text, std::string("http"), c.command_id,
        ConversationStore::CommandKeeping{.line = s.commands.unsynced_line(c.command_id),
                                          .make_durable = [&] { return s.commands.make_durable(c.command_id, false); }});
    ASSERT_TRUE(entry && *entry) << "refused for another message's lost line: " << entry.message();
    ASSERT_TRUE(s.commands.make_durable(c.command_id));
    EXPECT_TRUE(s.commands.get(c.command_id));
    EXPECT_TRUE(names_command(*s.conversations.get(conv), c.command_id));
  }
  disk->free();
  fs::remove_all(dir / "conversations" / "index.json");
  Stores again(dir, [](const std::string&) { return false; });
  std::optional<ConversationRecord> record = again.conversations.get(conv);
  ASSERT_TRUE(record);
  EXPECT_TRUE(again.commands.get(c.command_id));
  EXPECT_TRUE(names_command(*record, c.command_id));
  EXPECT_TRUE(names_command(*record, taken));
}

// Lines taken back in place are blank lines: a start reads past them, keeps
// no copy of the file as damaged and need not rewrite it, so on a full disk
// the log opens and takes messages again once there is room; the lines
// around them come back as they were.
TEST(IntakeLogTest, LinesTakenBackInPlaceAreReadPastWithoutARewrite) {
  TempHome home;
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home.path() / "disk", 2 << 20, why);
  if (!disk) GTEST_SKIP() << why;
  const fs::path dir = disk->folder() / "data";
  const std::string conv = seed_conversation(dir);
  // Ended: a start appends nothing for them.
  auto ended = [&](const std::string& text) {
    CommandInfo c = new_command(conv, text);
    c.status = CommandStatus::completed;
    c.response = "done";
    c.completed_at = Date::now();
    return c;
  };
  CommandInfo before = ended("before");
  CommandInfo refused = new_command(conv, "refused");
  CommandInfo after = ended("after");
  std::string left;
  {
    IntakeLog log(dir / "intake.log");
    log.attach(IntakeLog::Kind::command, [] { return false; });
    log.attach(IntakeLog::Kind::conversation, [] { return false; });
    log_command(log, before);
    log_message(log, conv, before);
    const std::size_t start = log.size();
    Result<std::uint64_t> line = log.append_holding(
        IntakeLog::Kind::command, refused.command_id, refused.text,
        [&](std::string& out) { append_command(out, refused); }, true);
    ASSERT_TRUE(line);
    const std::size_t size = log.size();
    log_command(log, after);
    log_message(log, conv, after);
    disk->fill();
    Result<IntakeLog::TakenBack> back = log.take_back(line.value());
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(*back, IntakeLog::TakenBack::taken);
    left = read_text(dir / "intake.log");
    EXPECT_EQ(left.size(), log.size());
    EXPECT_EQ(left.substr(start, size - start), std::string(size - start, '\n'));
    EXPECT_EQ(left.find(refused.command_id), std::string::npos);
    EXPECT_NE(left.find(after.command_id), std::string::npos);
    // Once taken back, it is gone.
    back = log.take_back(line.value());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, IntakeLog::TakenBack::gone);
  }
  {
    // Still full: the file is read as it is and the log opens.
    Stores s(dir, [](const std::string&) { return false; });
    EXPECT_TRUE(s.log.is_open());
    EXPECT_EQ(read_text(dir / "intake.log"), left);
    EXPECT_TRUE(corrupt_copies(dir).empty());
    std::optional<ConversationRecord> record = s.conversations.get(conv);
    ASSERT_TRUE(record);
    EXPECT_TRUE(names_command(*record, before.command_id));
    EXPECT_TRUE(names_command(*record, after.command_id));
    EXPECT_FALSE(s.commands.get(refused.command_id));
    disk->free();
    take_message(s, conv, "once there is room");
    ASSERT_TRUE(s.log.flush(test::kWaitLimit));
  }
  Stores again(dir, [](const std::string&) { return false; });
  std::optional<ConversationRecord> record = again.conversations.get(conv);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->messages.back().text, "once there is room");
  EXPECT_TRUE(names_command(*record, after.command_id));
}

// The log is compacted while a message comes in, and keeps at its head the
// lines of a conversation whose file could not be written: the new command's
// line moves behind that head. Refused afterwards, it is taken back where it
// is now: the kept conversation's record is read whole at the next start,
// nothing of the refused command comes back, and nothing reads as damaged.
TEST(IntakeLogTest, ALineTakenBackAfterACompactionLeavesTheKeptHeadWhole) {
  TempHome home;
  const fs::path dir = home.path() / "data";
  fs::create_directories(dir);
  using Kind = IntakeLog::Kind;
  const std::string kept_conv = "conv_kept";
  CommandInfo kept_message = new_command(kept_conv, "kept in the log");
  CommandInfo late = new_command("conv_late", "refused after the pass");
  // Outlive the log, whose last pass still calls the merge below.
  std::atomic<bool> armed{false};
  bool came_in = false;
  {
    IntakeLog log(dir / "intake.log");
    CommandStore commands(dir / "commands", &log);
    // The conversations' files: the kept conversation's cannot be written,
    // so its records stay; until armed, nothing leaves the log. Once armed,
    // the late command comes in while the pass runs.
    log.attach(Kind::conversation, [&] {
      if (!armed) return IntakeLog::Merged{.written = true, .keep_all = true, .keep = {}};
      if (!came_in) {
        came_in = true;
        EXPECT_TRUE(commands.save(late));
      }
      return IntakeLog::Merged{.written = true, .keep_all = false, .keep = {kept_conv}};
    });
    log_message(log, kept_conv, kept_message);
    // Enough before it for the log to be rewritten with lines coming in.
    CommandInfo big = new_command("", std::string(IntakeLog::kCompactSize + 1000, 'a'));
    big.conversation_id.reset();
    ASSERT_TRUE(commands.save(big));
    armed = true;
    ASSERT_TRUE(log.flush(test::kWaitLimit));
    armed = false;
    ASSERT_TRUE(came_in);
    const std::string compacted = read_text(dir / "intake.log");
    ASSERT_LT(compacted.size(), IntakeLog::kCompactSize) << "the log was not compacted";
    ASSERT_LT(compacted.find(kept_message.command_id), compacted.find(late.command_id))
        << "the kept line is not before the new one";

    // Where the new command's line begins: the kept head is what precedes it.
    const std::size_t head = compacted.rfind('\n', compacted.find(late.command_id)) + 1;

    commands.discard(late.command_id);
    const std::string left = read_text(dir / "intake.log");
    EXPECT_EQ(left.find(late.command_id), std::string::npos) << "the refused line is still there";
    EXPECT_EQ(left.substr(0, head), compacted.substr(0, head)) << "the kept head was written over";
    log.detach(Kind::conversation);
  }
  IntakeLog reopened(dir / "intake.log");
  std::vector<Json> conversations = reopened.replay(Kind::conversation);
  ASSERT_EQ(conversations.size(), 1u);
  EXPECT_EQ(conversations[0].value("conversationId", ""), kept_conv);
  EXPECT_EQ(conversations[0].value("latestCommandId", ""), kept_message.command_id);
  for (const Json& record : reopened.replay(Kind::command)) {
    EXPECT_NE(record.value("commandId", ""), late.command_id) << "the refused command is back";
  }
  EXPECT_TRUE(corrupt_copies(dir).empty()) << "the log read as damaged";
}

// A log with a torn last line whose rewrite fails at start (the disk is
// full) is still read: its acknowledged messages are served, and a logged
// end is kept, whether the command's file still shows it open or was ended
// as interrupted by a start that could not read the log. The file is left as
// it is, and once there is room everything reaches the files.
TEST(IntakeLogTest, ATornLogThatCannotBeRewrittenIsReplayedAndServed) {
  TempHome home;
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home.path() / "disk", 2 << 20, why);
  if (!disk) GTEST_SKIP() << why;
  const fs::path dir = disk->folder() / "data";
  const std::string conv = seed_conversation(dir);

  // Two commands whose files lack the end the log holds.
  CommandInfo open_file = new_command(conv, "still working on disk");
  open_file.status = CommandStatus::working;
  CommandInfo interrupted_file = new_command(conv, "ended wrongly on disk");
  {
    CommandStore files_only(dir / "commands");
    ASSERT_TRUE(files_only.save(open_file));
    CommandInfo wrongly = interrupted_file;
    wrongly.status = CommandStatus::failed;
    wrongly.error = std::string(CommandStore::kInterruptedError);
    wrongly.completed_at = Date::now();
    ASSERT_TRUE(files_only.save(wrongly));
  }
  std::vector<std::string> messages;
  leave_log(dir, [&](IntakeLog& log) {
    for (CommandInfo ended : {open_file, interrupted_file}) {
      ended.status = CommandStatus::completed;
      ended.response = std::string("the answer");
      ended.completed_at = Date::now();
      log_command(log, ended);
    }
    for (int i = 0; i < 5; ++i) {
      CommandInfo c = new_command(conv, "message " + std::to_string(i));
      log_command(log, c);
      log_message(log, conv, c);
      messages.push_back(c.command_id);
    }
  });
  {
    std::ofstream torn(dir / "intake.log", std::ios::app | std::ios::binary);
    torn << "{\"kind\":\"command\",\"record\":{\"comm";
  }
  const std::string log_bytes = read_text(dir / "intake.log");
  disk->fill();

  auto check = [&](Stores& s) {
    for (const std::string& id : messages) EXPECT_TRUE(s.commands.get(id)) << id;
    auto record = s.conversations.get(conv);
    ASSERT_TRUE(record);
    for (const std::string& id : messages) {
      EXPECT_EQ(std::count_if(record->messages.begin(), record->messages.end(),
                              [&](const auto& m) { return m.command_id == id; }),
                1)
          << id;
    }
    for (const std::string& id : {open_file.command_id, interrupted_file.command_id}) {
      auto c = s.commands.get(id);
      ASSERT_TRUE(c) << id;
      EXPECT_EQ(c->status, CommandStatus::completed) << id;
      EXPECT_EQ(c->response, "the answer") << id;
    }
  };
  {
    Stores s(dir);
    EXPECT_FALSE(s.log.is_open());
    EXPECT_TRUE(s.log.records_read());
    check(s);
    EXPECT_EQ(read_text(dir / "intake.log"), log_bytes) << "the log was changed";
    disk->free();
    EXPECT_TRUE(s.log.flush(test::kWaitLimit));
  }
  Stores again(dir);
  check(again);
  for (const std::string& id : messages) {
    EXPECT_TRUE(fs::exists(dir / "commands" / (id + ".json"))) << id;
  }
}

// A start that cannot read the log's records (here the log is a folder)
// leaves open commands open: the log may hold how they really ended.
TEST(IntakeLogTest, OpenCommandsStayOpenWhenTheLogCannotBeRead) {
  TempHome home;
  const fs::path dir = home.path() / "data";
  const std::string conv = seed_conversation(dir);
  CommandInfo open = new_command(conv, "working");
  open.status = CommandStatus::working;
  {
    CommandStore files_only(dir / "commands");
    ASSERT_TRUE(files_only.save(open));
  }
  fs::create_directories(dir / "intake.log" / "unreadable");
  {
    Stores s(dir);
    EXPECT_FALSE(s.log.records_read());
    ASSERT_TRUE(s.commands.get(open.command_id));
    EXPECT_EQ(s.commands.get(open.command_id)->status, CommandStatus::working);
  }
  EXPECT_EQ(parse_command(read_text(dir / "commands" / (open.command_id + ".json")))->status, CommandStatus::working);
}

}  // namespace
}  // namespace quorvane
