/*
 * These tests build whole process cores over temporary folders, with a detector that finds no
 * tool, so no installed agent decides an outcome. They check that the stores stay inside the
 * folder they were given, that agent look-ups wait for first use, and that two cores do not hear
 * or see each other. The restart tests run one core in an inner scope, let it be destroyed, and
 * start another over the same folder. What the second one serves must then come from disk, with
 * entries and commands reconciled during its construction.
 */
#include "service/process_core.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/date.hpp"
#include "base/files.hpp"
#include "base/json_writer.hpp"
#include "base/main_executor.hpp"
#include "base/random.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

/// Finds no tool and counts the look-ups.
AgentDiscovery::Detector counting_detector(std::atomic<int>& lookups) {
  // The counter is captured by reference and the detector lives on in the core, so the counter
  // must be declared before the core, as every test here does.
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
    // Each part is made to change something, so that it has a reason to write. The files are
    // looked for only after this scope has destroyed the core, which covers writes made at once
    // and writes left to the end.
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
  // Both results are dropped on purpose: asking for them builds the graph, and the count must
  // still be zero afterwards.
  core.router();
  core.command_service();
  EXPECT_EQ(lookups.load(), 0) << "building the graph scans for no agent";
  AgentManager& first = core.agents();
  // One look-up for each catalog entry means exactly one full scan; a second scan would double the
  // number.
  EXPECT_EQ(lookups.load(), static_cast<int>(AgentDiscovery::catalog().size()));
  EXPECT_EQ(&core.agents(), &first);
  EXPECT_EQ(first.default_agent_id(), "opencode");
}

TEST(ProcessCore, TwoCoresShareNoStoreAndNoBus) {
  test::TempHome home;
  auto executor = std::make_shared<ManualExecutor>();
  // The executor is swapped before either core exists and put back after both are gone, so events
  // wait in it until the test drains it.
  auto previous = set_main_executor(executor);
  std::atomic<int> lookups{0};
  {
    ProcessCore a(ProcessCore::Options{home.path() / "a", counting_detector(lookups)});
    ProcessCore b(ProcessCore::Options{home.path() / "b", counting_detector(lookups)});
    std::vector<DesktopEvent> heard_by_b;
    // Declared after the vector its callback fills, so it is destroyed before that vector.
    Subscription observer = b.events().subscribe([&](const DesktopEventRecord& e) { heard_by_b.push_back(e.event); });

    ConversationRecord made = a.conversations().create("codex").value();
    a.command_service_dependencies().post_event(DesktopEvent::conversationsChanged, ConversationRef{made.id});
    // Without this drain the empty list checked below would prove nothing, since an event that had
    // crossed over could still be waiting.
    executor->drain();

    EXPECT_EQ(a.conversations().list(true).size(), 1u);
    EXPECT_TRUE(b.conversations().list(true).empty());
    EXPECT_TRUE(heard_by_b.empty());
    // The counter-check: the same observer does hear its own core's event, so the silence before
    // was not a dead subscription.
    b.events().post(DesktopEvent::refreshAgents);
    executor->drain();
    EXPECT_EQ(heard_by_b, std::vector<DesktopEvent>{DesktopEvent::refreshAgents});
  }
  set_main_executor(previous);
}

/// Takes a message into `conv` the way the message road does; its command's id.
std::string take_message(ProcessCore& core, const std::string& conv, const std::string& text) {
  CommandInfo c;
  c.command_id = "cmd_" + random::uuid();
  c.session_id = "headless-codex";
  c.text = text;
  c.created_at = Date::now();
  c.conversation_id = conv;
  // The command is saved first because the append below asks the command store for this id's line
  // and for its durability.
  EXPECT_TRUE(core.commands().save(c));
  const std::string& id = c.command_id;
  auto entry = core.conversations().append_command_message(
      conv, "user", c.text, std::string("http"), id,
      ConversationStore::CommandKeeping{.line = core.commands().unsynced_line(id),
                                        .make_durable = [&] { return core.commands().make_durable(id, false); }});
  // Two layers are tested: the outer result says whether the append failed, the inner one whether
  // it gave an entry.
  EXPECT_TRUE(entry && *entry);
  EXPECT_TRUE(core.commands().make_durable(id));
  return id;
}

// Reduces a transcript to role and text in order, so one comparison catches missing, extra and
// misplaced entries; ids and times differ between runs and are left out.
std::vector<std::pair<std::string, std::string>> entries(const ConversationRecord& record) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& m : record.messages) out.emplace_back(m.role, m.text.str());
  return out;
}

// A run shows its command's end and then writes the conversation's entry; a
// process that dies between the two leaves the end without the entry. The
// next start puts back the entry the run would have written, for a failed
// command as for an answered one; a command the start ends as interrupted
// gets none.
TEST(ProcessCore, AStartGivesAnEndTheEntryItsRunDidNotWrite) {
  test::TempHome home;
  const fs::path dir = home.path() / "data";
  std::atomic<int> lookups{0};
  std::string conv;
  std::string failed;
  std::string answered;
  std::string open;
  {
    ProcessCore core(ProcessCore::Options{dir, counting_detector(lookups)});
    conv = core.conversations().create("codex").value().id;
    failed = take_message(core, conv, "one");
    answered = take_message(core, conv, "two");
    open = take_message(core, conv, "three");
    // Finishing straight on the command store skips the conversation's entry, which leaves the
    // same state as a process that died between the two steps.
    ASSERT_TRUE(core.commands().finish(failed, CommandStatus::failed, std::nullopt, std::nullopt,
                                       std::string("the tool broke"), std::string("unknown")));
    ASSERT_TRUE(core.commands().finish(answered, CommandStatus::completed, std::string("the answer")));
    // The process ends here: the ends are on disk, their entries are not.
  }
  ProcessCore again(ProcessCore::Options{dir, counting_detector(lookups)});
  std::optional<ConversationRecord> record = again.conversations().get(conv);
  ASSERT_TRUE(record);
  // A restored entry belongs right after its own question, not at the end: the error sits at index
  // 1, before "two", although all three questions were stored before any command ended.
  EXPECT_EQ(entries(*record), (std::vector<std::pair<std::string, std::string>>{{"user", "one"},
                                                                                {"error", "the tool broke"},
                                                                                {"user", "two"},
                                                                                {"assistant", "the answer"},
                                                                                {"user", "three"}}));
  EXPECT_EQ(record->messages[1].command_id, failed);
  EXPECT_EQ(record->messages[3].command_id, answered);
  EXPECT_EQ(again.commands().get(open)->error, std::string(CommandStore::kInterruptedError));
}

// A message whose command's line went with the failure that refused it,
// and whose refusal could not be marked, leaves its entry's line in the log
// at most: the start shows it in neither store, and keeps the others.
TEST(ProcessCore, AStartTakesNoEntryOfARefusedMessage) {
  test::TempHome home;
  const fs::path dir = home.path() / "data";
  std::atomic<int> lookups{0};
  std::string conv;
  std::string taken;
  {
    ProcessCore core(ProcessCore::Options{dir, counting_detector(lookups)});
    conv = core.conversations().create("codex").value().id;
    taken = take_message(core, conv, "taken");
  }
  const std::string refused = "cmd_" + random::uuid();
  {
    // What the refusal left: the entry's line alone.
    std::string line = "{\"kind\":\"conversation\",\"record\":";
    // The writer fills only the inner record. The outer object was opened by hand above, so after
    // the writer closes the record one more brace and the newline complete the log line.
    json::ObjectWriter w(line);
    w.string("conversationId", conv);
    append_entry(w.value("entry"), ConversationTranscriptEntry{.id = "msg_" + random::hex(8),
                                                               .role = "user",
                                                               .text = SharedText("refused"),
                                                               .source = std::string("http"),
                                                               .command_id = refused,
                                                               .created_at_ms = 1.9e12});
    // The refused id stands both in the entry and as the latest command, so a start that took
    // either part of the line would be caught below.
    w.string("latestCommandId", refused);
    w.close();
    line += "}\n";
    ASSERT_TRUE(files::write_atomically(dir / "intake.log", line));
  }
  // The second start shows that the first did not carry the refused entry into a store, from where
  // it would come back later.
  for (int start = 0; start < 2; ++start) {
    ProcessCore core(ProcessCore::Options{dir, counting_detector(lookups)});
    std::optional<ConversationRecord> record = core.conversations().get(conv);
    ASSERT_TRUE(record);
    EXPECT_EQ(entries(*record), (std::vector<std::pair<std::string, std::string>>{{"user", "taken"}}));
    EXPECT_NE(record->latest_command_id, refused);
    EXPECT_FALSE(core.commands().get(refused));
    EXPECT_TRUE(core.commands().get(taken));
  }
}

}  // namespace
}  // namespace quorvane
