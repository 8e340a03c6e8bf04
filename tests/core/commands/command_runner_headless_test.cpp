// The headless road of the command runner with stand-in agent tools run as
// real child processes: records, models, classified failures, the
// conversation report and stopping a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "agents/agent_discovery.hpp"
#include "agents/headless_cli_agent.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"
#include "commands/command_runner.hpp"
#include "core/agents/fake_tools.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::eventually;

class CommandRunnerHeadlessTest : public ::testing::Test {
 protected:
  CommandRunnerHeadlessTest() {
    CommandRunner::Options o;
    o.session_manager = &manager_;
    o.store = &store_;
    o.conversations = &conversations_;
    o.default_agent_id = [] { return std::string("codex"); };
    // Looks the model up at the moment of the call, so a test can change default_models_ after the
    // runner has been built.
    o.resolved_model = [this](const std::string& agent) -> std::optional<std::string> {
      auto it = default_models_.find(agent);
      if (it == default_models_.end()) return std::nullopt;
      return it->second;
    };
    // An id other than these three gives null, which is the case "cursor" meets in the refusal
    // test.
    o.make_agent = [this](const std::string& agent,
                          const std::optional<std::string>& model) -> std::shared_ptr<const CodingAgent> {
      if (agent == "claude-code") return std::make_shared<ClaudeCodeAgent>(model, discovery_);
      if (agent == "codex") return std::make_shared<CodexAgent>(model, discovery_);
      if (agent == "pi") return std::make_shared<PiAgent>(model, discovery_);
      return nullptr;
    };
    // Takes the lock because the runner may report while the test's own thread reads the list.
    o.on_agent_idle = [this](const std::string& agent) {
      std::lock_guard lock(idle_mu_);
      idle_agents_.push_back(agent);
    };
    runner_ = std::make_unique<CommandRunner>(std::move(o));
  }

  // Polls until the record is no longer open. Running out of time is reported but does not end the
  // test: the last state seen, or an empty record, is returned, and the caller's expectations then
  // fail on it.
  CommandInfo wait_final(const std::string& id) {
    std::optional<CommandInfo> info;
    EXPECT_TRUE(eventually([&] {
      info = store_.get(id);
      return info && !is_open(info->status);
    })) << id;
    return info.value_or(CommandInfo{});
  }
  // Needed even after wait_final(), since the runner writes the conversation's entry only after
  // the record has its end. The conversation must exist, as the result of get() is used unchecked.
  ConversationRecord wait_messages(const std::string& id, std::size_t count) {
    EXPECT_TRUE(eventually([&] { return conversations_.get(id)->messages.size() >= count; })) << id;
    return *conversations_.get(id);
  }
  // Expects the command to be accepted as "queued" at once, under a session id made from the
  // agent's name, and returns its command id. A refusal is reported here, with the runner's own
  // error.
  std::string submit(const std::string& text, const std::string& agent, CommandContext context = {}) {
    AgentResponse r = runner_->submit(text, context, agent);
    EXPECT_TRUE(r.ok) << r.error.value_or("");
    EXPECT_EQ(r.status, "queued");
    EXPECT_EQ(r.session_id, "headless-" + agent);
    return r.command_id.value_or("");
  }

  // Declared first because the manager and both stores build their paths from its home; ptys_ must
  // likewise come before manager_, which is constructed with it.
  test::FakeTools tools_;
  AgentDiscovery discovery_;
  PTYManager ptys_;
  SessionManager manager_{ptys_, SessionManager::Options{tools_.home() / ".quorvane", {}}};
  CommandStore store_{tools_.home() / "commands"};
  ConversationStore conversations_{
      ConversationStore::Options{.directory = tools_.home() / "conversations", .command_running = {}, .now_ms = {}}};
  // Returns a copy made under the lock, so a test can compare it while reports still come in.
  std::vector<std::string> idle_agents() {
    std::lock_guard lock(idle_mu_);
    return idle_agents_;
  }

  // Has no lock of its own, so tests change it only while no command is open.
  std::map<std::string, std::string> default_models_;
  std::mutex idle_mu_;
  std::vector<std::string> idle_agents_;  // guarded by idle_mu_
  // Declared last and so destroyed first, while the stores, the mutex and the maps that its
  // options point to still exist.
  std::unique_ptr<CommandRunner> runner_;
};

TEST_F(CommandRunnerHeadlessTest, CompletedRunRecordsModelAnswerAndDuration) {
  tools_.install("codex");
  tools_.set("codex", "stdout", "All done.\n");
  fs::path workdir = tools_.home() / "project";
  fs::create_directories(workdir);
  auto conversation = conversations_.create("codex").value();
  CommandContext context;
  context.conversationID = conversation.id;
  context.workdir = workdir.string();
  context.modelID = "gpt-5";
  std::string id = submit("fix the bug", "codex", context);

  CommandInfo done = wait_final(id);
  EXPECT_EQ(done.status, CommandStatus::completed);
  // The newline that ended the tool's output is not part of the recorded answer.
  EXPECT_EQ(done.response, "All done.");
  EXPECT_EQ(done.model_id, "gpt-5");
  EXPECT_EQ(done.session_id, "headless-codex");
  ASSERT_TRUE(done.duration);
  EXPECT_GT(*done.duration, 0.0);
  EXPECT_FALSE(done.failure_reason);
  // The model is handed to the tool as the last argument of its command line.
  EXPECT_EQ(tools_.argv("codex").back(), "gpt-5");
  // A process reports its working directory with links resolved, and the temporary home may lie
  // behind one, so the expected path is made canonical as well.
  EXPECT_EQ(unicode::trim(tools_.get("codex", "cwd")), fs::canonical(workdir).string());

  // This submit adds no user message to the conversation, so the answer is its first entry.
  auto record = wait_messages(conversation.id, 1);
  EXPECT_EQ(record.messages[0].role, "assistant");
  EXPECT_EQ(record.messages[0].text, "All done.");
  EXPECT_EQ(record.messages[0].command_id, id);
}

TEST_F(CommandRunnerHeadlessTest, ModelComesFromContextThenRegistry) {
  tools_.install("pi");
  default_models_["pi"] = "registry-model";
  CommandContext empty_model;
  // An empty model differs from none: it is recorded as given and keeps the registry's model out,
  // as the second row shows.
  empty_model.modelID = "";
  struct Row {
    CommandContext context;
    bool registry;
    std::optional<std::string> model;
  };
  const Row rows[] = {
      {CommandContext{}, true, "registry-model"},
      {empty_model, true, ""},
      {CommandContext{}, false, std::nullopt},
  };
  for (const auto& row : rows) {
    // The map is never filled again, so rows that count on the registry have to stand before the
    // one that clears it.
    if (!row.registry) default_models_.clear();
    CommandInfo done = wait_final(submit("x", "pi", row.context));
    EXPECT_EQ(done.model_id, row.model) << row.model.value_or("<none>");
  }
}

TEST_F(CommandRunnerHeadlessTest, FailuresAreClassified) {
  tools_.install("claude");
  struct Row {
    std::string output;
    int exit;
    std::string reason;
    std::string error;
  };
  // Covers three sources of the error text: a recognised failure gets a fixed sentence, other
  // output gives its first non-blank line, trimmed, and a silent tool gives a sentence with its
  // exit code.
  const Row rows[] = {
      {"HTTP 429 from upstream\n", 1, "rate_limited", "Too many requests. Please wait and retry."},
      {"  \n  something odd happened  \nmore\n", 2, "unknown", "something odd happened"},
      {"", 3, "unknown", "Claude Code exited with code 3."},
  };
  for (const auto& row : rows) {
    tools_.set("claude", "stdout", row.output);
    tools_.set("claude", "exit", std::to_string(row.exit));
    // A new conversation for each row makes element 0 this row's entry and not one from an earlier
    // row.
    auto conversation = conversations_.create("claude-code").value();
    CommandContext context;
    context.conversationID = conversation.id;
    CommandInfo done = wait_final(submit("go", "claude-code", context));
    EXPECT_EQ(done.status, CommandStatus::failed) << row.output;
    EXPECT_EQ(done.failure_reason, row.reason) << row.output;
    EXPECT_EQ(done.error, row.error) << row.output;
    auto record = wait_messages(conversation.id, 1);
    EXPECT_EQ(record.messages[0].role, "error");
    EXPECT_EQ(record.messages[0].text, row.error);
  }
}

TEST_F(CommandRunnerHeadlessTest, RefusalsWriteNoRecord) {
  // No tool was installed in this test, so a known agent is refused as missing, while an unknown
  // id gets a different message.
  AgentResponse missing = runner_->submit("x", std::nullopt, std::string("claude-code"));
  EXPECT_EQ(missing, AgentResponse::failure("Agent Claude Code is not installed on this Mac."));
  AgentResponse unknown = runner_->submit("x", std::nullopt, std::string("cursor"));
  EXPECT_EQ(unknown, AgentResponse::failure("Unknown agent: cursor"));
  EXPECT_TRUE(store_.all().empty());
}

TEST_F(CommandRunnerHeadlessTest, StopEndsAToolThatIgnoresTerm) {
  tools_.install("codex");
  tools_.set("codex", "sleep", "120");
  tools_.set("codex", "ignore_term", "");
  auto conversation = conversations_.create("codex").value();
  CommandContext context;
  context.conversationID = conversation.id;
  std::string id = submit("long job", "codex", context);
  // Waits for the process to exist, so that the stop has to end a running tool and not a command
  // still in the queue.
  ASSERT_TRUE(eventually([&] { return tools_.has("codex", "pid"); }));
  ASSERT_TRUE(runner_->requestStop(id));
  CommandInfo done = wait_final(id);
  EXPECT_EQ(done.status, CommandStatus::failed);
  EXPECT_EQ(done.error, "Stopped by user.");
  // A stop ends the record as failed but is not classified, so there is no failure reason.
  EXPECT_FALSE(done.failure_reason);
  EXPECT_EQ(wait_messages(conversation.id, 1).messages[0].text, "Stopped by user.");
  // Finished and unknown commands have nothing to stop.
  EXPECT_FALSE(runner_->requestStop(id));
  EXPECT_FALSE(runner_->requestStop("cmd_unknown"));
}

TEST_F(CommandRunnerHeadlessTest, HeadlessCommandsRunOneAtATimeAndAnEarlyStopIsRemembered) {
  tools_.install("codex");
  tools_.install("pi");
  tools_.set("codex", "sleep", "120");
  tools_.set("pi", "exit", "1");
  std::string first = submit("first", "codex");
  std::string second = submit("second", "pi");
  ASSERT_TRUE(eventually([&] { return tools_.has("codex", "pid"); }));
  // The queue is shared between agents: pi waits although only codex is busy.
  EXPECT_EQ(store_.get(second)->status, CommandStatus::queued);
  // False means that there was no run to stop yet; the request is still kept and takes effect when
  // the command's turn comes.
  EXPECT_FALSE(runner_->requestStop(second));
  // The first tool would sleep for 120 s, so it has to be stopped before the second command can
  // get its turn.
  ASSERT_TRUE(runner_->requestStop(first));
  EXPECT_EQ(wait_final(first).error, "Stopped by user.");
  CommandInfo later = wait_final(second);
  EXPECT_EQ(later.status, CommandStatus::failed);
  EXPECT_EQ(later.error, "Stopped by user.");
  // Left to run, pi would have exited with code 1 and been given a reason. The missing reason,
  // with the error above, shows that the early stop decided the end.
  EXPECT_FALSE(later.failure_reason);
}

TEST_F(CommandRunnerHeadlessTest, AnAgentIsIdleOnceItsLastCommandHasEnded) {
  tools_.install("codex");
  tools_.install("pi");
  tools_.set("codex", "sleep", "120");
  std::string first = submit("first", "codex");
  std::string second = submit("second", "codex");
  ASSERT_TRUE(eventually([&] { return tools_.has("codex", "pid"); }));
  ASSERT_TRUE(runner_->requestStop(first));
  EXPECT_EQ(wait_final(first).error, "Stopped by user.");
  // The second is still waiting or running: the agent is not idle yet.
  EXPECT_TRUE(idle_agents().empty());
  // The result is left unchecked because it depends on whether the second process is already
  // running.
  runner_->requestStop(second);  // remembered even before its process starts
  EXPECT_EQ(wait_final(second).error, "Stopped by user.");
  ASSERT_TRUE(eventually([&] { return !idle_agents().empty(); }));
  // Two commands ended but the agent is listed once: the end of the first did not count, as the
  // second was still open.
  EXPECT_EQ(idle_agents(), std::vector<std::string>{"codex"});

  // A command that completes on its own also ends in idle.
  wait_final(submit("quick", "pi"));
  ASSERT_TRUE(eventually([&] { return idle_agents().size() == 2; }));
  EXPECT_EQ(idle_agents().back(), "pi");
}

// A run shows its command's end first and writes the conversation's entry
// after it: a crash between the two leaves the end on disk without the
// entry. The next start puts back the very entry the run wrote (role, text,
// command), whether the command failed, was stopped or answered; a command
// that an earlier run left open and the start ended gets none, as no run
// wrote one.
TEST_F(CommandRunnerHeadlessTest, AnEndWhoseEntryACrashLostComesBackAsTheRunWroteIt) {
  tools_.install("claude");
  tools_.install("codex");
  tools_.install("pi");
  struct Row {
    const char* name;
    std::string agent;
    std::map<std::string, std::string> tool;
    bool stop;
  };
  const std::vector<Row> rows = {
      {"a failed run", "claude-code", {{"stdout", "HTTP 429 from upstream\n"}, {"exit", "1"}}, false},
      {"a stopped run", "codex", {{"sleep", "120"}}, true},
      {"an answered run", "pi", {{"stdout", "All done.\n"}}, false},
  };
  const fs::path conversations_dir = tools_.home() / "conversations";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Of the agents used here, only Claude Code has a tool whose name differs from the agent's id.
    const std::string tool = row.agent == "claude-code" ? "claude" : row.agent;
    for (const auto& [what, content] : row.tool) tools_.set(tool, what, content);
    const std::string conv = conversations_.create(row.agent).value().id;
    CommandContext context;
    context.conversationID = conv;
    const SharedText text("go");
    // The callback receives the new command's id and stores the user's message under it. The
    // conversation therefore holds two entries after the run: the user's at 0 and the run's at 1.
    AgentResponse r = runner_->submit(
        text, context, row.agent, [&](const std::string& id, const ConversationStore::CommandKeeping& keeping) {
          return conversations_.append_command_message(conv, "user", text, std::string("desktop"), id, keeping)
              .status();
        });
    ASSERT_TRUE(r.ok) << r.error.value_or("");
    const std::string id = *r.command_id;
    if (row.stop) {
      ASSERT_TRUE(eventually([&] { return tools_.has("codex", "pid"); }));
      ASSERT_TRUE(runner_->requestStop(id));
    }
    wait_final(id);
    const ConversationRecord written = wait_messages(conv, 2);
    ASSERT_EQ(written.messages.size(), 2u);
    const ConversationTranscriptEntry& entry = written.messages[1];
    ASSERT_EQ(entry.command_id, id);

    // What the crash leaves: the end on disk, the conversation without its entry.
    ConversationRecord crashed = written;
    // Takes back the run's last step: the entry goes, and the conversation again names the command
    // as its latest.
    crashed.messages.pop_back();
    crashed.latest_command_id = id;
    test::write_text(conversations_dir / (conv + ".json"), json::dump(to_json(crashed)));

    // Opened anew on the same folder, so it knows only the ends that reached the disk. It stands
    // before `restarted`, whose callbacks refer to it, and so outlives it.
    CommandStore commands(tools_.home() / "commands");
    ConversationStore restarted(ConversationStore::Options{
        .directory = conversations_dir,
        .command_running = [&](const std::string& c) { return commands.get(c) && is_open(commands.get(c)->status); },
        .now_ms = nullptr,
        .log = nullptr,
        .command_answer = [&](const std::string& c) -> std::optional<ConversationStore::EndingEntry> {
          // A command with no record gives no entry; otherwise the entry is worked out from the
          // stored end alone, since the run itself is gone.
          std::optional<CommandInfo> ended = commands.get(c);
          return ended ? CommandRunner::ending_entry(*ended) : std::nullopt;
        }});
    const ConversationRecord restored = *restarted.get(conv);
    ASSERT_EQ(restored.messages.size(), 2u);
    EXPECT_EQ(restored.messages[1].role, entry.role);
    EXPECT_EQ(restored.messages[1].text, entry.text);
    EXPECT_EQ(restored.messages[1].command_id, id);
    // With the entry back, the conversation no longer names a latest command, so nothing appears
    // to be still awaited.
    EXPECT_FALSE(restored.latest_command_id);
  }
  // An end the start gave a command left open: no run wrote an entry for it.
  ASSERT_FALSE(store_.all().empty());
  // Changes a copy of a real record. A failed status alone does not rule an entry out, as the
  // failed and the stopped run above show; here the error is the one given to interrupted
  // commands.
  CommandInfo interrupted = store_.all().front();
  interrupted.status = CommandStatus::failed;
  interrupted.error = std::string(CommandStore::kInterruptedError);
  EXPECT_FALSE(CommandRunner::ending_entry(interrupted));
}

}  // namespace
}  // namespace quorvane
