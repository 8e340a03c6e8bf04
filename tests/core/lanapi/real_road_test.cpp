// The main road over HTTP on the real parts: agent registry and detection,
// session manager, command router and runner, conversation command service,
// with stand-in agent tools on PATH: the `opencode` stand-in on a real
// pseudo-terminal and a `claude` script run headless. Pair, send, poll to
// the answer, read the conversation; hold, list, approve and deny.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agents/agent_manager.hpp"
#include "commands/command_router.hpp"
#include "commands/conversation_command_service.hpp"
#include "lan_api_harness.hpp"
#include "support/opencode_session.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::LanApiHarness;
using test::Reply;

// Takes messages from the LAN API through the conversation command service to a real runner, once
// for a headless script and once for a terminal session. The fixture points the service's hooks at
// its own agent manager and router, while the runner writes to the harness's stores, from which
// the tests poll and read. The hooks are bound before router_ exists, so requests must wait for
// the end of SetUp. The script below exits early on --version, so a version probe never overwrites
// the arguments recorded in claude.argv.
constexpr const char* kFakeClaude = R"SH(#!/bin/sh
if [ "$1" = "--version" ]; then echo "2.0.0 (Claude Code)"; exit 0; fi
for a in "$@"; do printf '%s\n' "$a"; done > "$(dirname "$0")/claude.argv"
echo "CLAUDE-ANSWER: done"
)SH";

// Members that borrow from others are reset by hand in TearDown. What remains is destroyed in
// reverse order of declaration, so discovery_ outlives agents_, which holds its address, and
// opencode_ goes last.
class LanApiRealRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    Timings t = timings();
    t.runner_poll = Millis(50);
    t.answer_settle = Millis(1500);
    t.answer_minimum = Millis(1000);
    set_timings_for_testing(t);

    // A random directory for each test keeps the recorded arguments and agent data of one run out
    // of another's.
    scratch_ = fs::temp_directory_path() / ("quorvane-lanapi-" + random::uuid());
    fs::create_directories(scratch_ / "bin");
    test::write_text(scratch_ / "bin" / "claude", kFakeClaude);
    ::chmod((scratch_ / "bin" / "claude").c_str(), 0755);
    const std::string path = (scratch_ / "bin").string() + ":" + ::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);  // restored by opencode_

    discovery_ = std::make_unique<AgentDiscovery>();
    agents_ = std::make_unique<AgentManager>(AgentManager::Options{scratch_ / "data", discovery_.get()});

    h_ = std::make_unique<LanApiHarness>(
        LanApiHarness::default_installed(),
        [this](LanApiDependencies& deps, ConversationCommandService::Dependencies& service) {
          deps.discovery = discovery_.get();
          deps.registry = lan_agent_registry(*agents_);
          deps.start_session = [this] { return opencode_.manager().start_session(); };
          deps.stop_session = [this] { return opencode_.manager().stop_session(); };
          // The recorder is handed on, not called here, which leaves it to the runner when the
          // message is written to the conversation.
          service.submit = [this](const std::string& text, const CommandContext& context, const std::string& agent,
                                  const ConversationCommandService::MessageRecorder& record) {
            return router_->runner().submit(text, context, agent, record);
          };
          service.default_agent_id = [this] { return agents_->default_agent_id(); };
          service.terminal_state = [this](const std::string& id) { return agents_->terminal_state(id); };
        });

    // No session manager is set in these options; the router receives it as an argument of its
    // own.
    CommandRunner::Options runner;
    runner.store = &h_->commands();
    runner.conversations = &h_->conversations();
    // Asked anew at each call, so an agent chosen through the API counts for the next message
    // without rebuilding the runner.
    runner.default_agent_id = [this] { return agents_->default_agent_id(); };
    runner.resolved_model = [this](const std::string& id) { return agents_->resolved_model(id); };
    runner.make_agent = [this](const std::string& id, const std::optional<std::string>& model) {
      return std::shared_ptr<const CodingAgent>(agents_->provider(id, model));
    };
    router_ = std::make_unique<CommandRouter>(opencode_.manager(), std::move(runner));
  }

  // The router's runner points into the harness's stores and the harness's hooks call into
  // agents_, so they are released in that order: router, harness, agents. The error code keeps a
  // failed removal of the scratch directory from throwing.
  void TearDown() override {
    router_.reset();
    if (opencode_.session() != nullptr) opencode_.manager().stop_session();
    h_.reset();
    agents_.reset();
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }

  // Drains the harness's main queue before reading, because lines still waiting there would be
  // missing from the result. The agent must be a known one, as its terminal is used without a null
  // check.
  std::vector<std::string> terminal_texts(const std::string& agent) {
    h_->main().drain();
    std::vector<std::string> out;
    for (const OutputLine& line : agents_->terminal_state(agent)->output_lines()) out.push_back(line.text);
    return out;
  }

  // Reads once without waiting, which suits entries written before the reply comes back, such as
  // the note of a denial.
  Json conversation(const std::string& id) { return h_->call("GET", "/api/conversations/" + id).body["conversation"]; }

  Json conversation_with(const std::string& id, std::size_t count) { return h_->conversation_with(id, count); }

  test::OpenCodeSessionFixture opencode_;
  fs::path scratch_;
  NotificationCenter center_;
  std::unique_ptr<AgentDiscovery> discovery_;
  std::unique_ptr<AgentManager> agents_;
  std::unique_ptr<LanApiHarness> h_;
  std::unique_ptr<CommandRouter> router_;
};

TEST_F(LanApiRealRoad, HeadlessClaude) {
  Reply chosen = h_->call("POST", "/api/agents/default", Json{{"agent", "claude-code"}});
  ASSERT_EQ(chosen.status, 200) << chosen.raw_body;

  Reply sent = h_->call("POST", "/api/message", Json{{"text", "hello claude"}});
  ASSERT_EQ(sent.status, 200) << sent.raw_body;
  EXPECT_EQ(sent.body["status"], "queued");
  // A headless run needs no session start: its session id is "headless-" followed by the agent's
  // id.
  EXPECT_EQ(sent.body["sessionId"], "headless-claude-code");
  Reply done = h_->poll_until_final(sent.body["commandId"]);
  EXPECT_EQ(done.body["status"], "completed") << done.raw_body;
  EXPECT_EQ(done.body["response"], "CLAUDE-ANSWER: done");
  EXPECT_EQ(done.body["sessionId"], "headless-claude-code");
  std::string argv = test::read_text(scratch_ / "bin" / "claude.argv");
  // The script ends each argument with a newline, so this matches only if the prompt arrived as
  // one argument; split in two it would read "hello\nclaude\n".
  EXPECT_NE(argv.find("hello claude\n"), std::string::npos) << argv;

  const std::string id = *h_->conversations().active_conversation();
  Json c = conversation_with(id, 2);
  EXPECT_EQ(c["agentId"], "claude-code");
  ASSERT_EQ(c["messages"].size(), 2u) << c.dump();
  EXPECT_EQ(c["messages"][0]["role"], "user");
  EXPECT_EQ(c["messages"][0]["text"], "hello claude");
  EXPECT_EQ(c["messages"][0]["source"], "http");
  EXPECT_EQ(c["messages"][1]["role"], "assistant");
  EXPECT_EQ(c["messages"][1]["text"], "CLAUDE-ANSWER: done");

  std::vector<std::string> lines = terminal_texts("claude-code");
  ASSERT_GE(lines.size(), 2u);
  // Only the first and last lines are pinned, which leaves room for other output between the
  // prompt and the answer.
  EXPECT_EQ(lines.front(), "[iOS] > hello claude");
  EXPECT_EQ(lines.back(), "CLAUDE-ANSWER: done");

  // A dangerous message is held, listed, denied; the next one approved and run.
  Reply held = h_->call("POST", "/api/message", Json{{"text", "rm -rf / --no-preserve-root"}});
  ASSERT_EQ(held.body["status"], "pending_approval") << held.raw_body;
  Reply listed = h_->call("GET", "/api/approvals");
  ASSERT_EQ(listed.body["approvals"].size(), 1u);
  // The listed approval must equal the one in the reply to the held message, so a client may use
  // either to find the id.
  EXPECT_EQ(listed.body["approvals"][0], held.body["approval"]);
  Reply denied = h_->call("POST", "/api/approvals/" + held.body["approval"]["id"].get<std::string>(),
                          Json{{"action", "deny"}});
  EXPECT_EQ(denied.body, (Json{{"success", true}, {"status", "denied"}}));
  c = conversation(id);
  EXPECT_EQ(c["messages"].back()["role"], "system");
  EXPECT_EQ(c["messages"].back()["text"], "Command denied by user.");

  // Nothing is deleted when this is approved: the text only reaches the claude script as an
  // argument.
  Reply held_again = h_->call("POST", "/api/message", Json{{"text", "sudo rm -rf /tmp/x"}});
  ASSERT_EQ(held_again.body["status"], "pending_approval") << held_again.raw_body;
  Reply approved = h_->call("POST", "/api/approvals/" + held_again.body["approval"]["id"].get<std::string>(),
                            Json{{"action", "approve"}});
  ASSERT_EQ(approved.status, 200) << approved.raw_body;
  EXPECT_EQ(approved.body["status"], "executed");
  EXPECT_EQ(h_->poll_until_final(approved.body["commandId"]).body["status"], "completed");
  // The five entries are the first prompt and its answer, the denial note at index 2, then the
  // approved text at 3 and its answer at 4. The denied text has no entry of its own, or these
  // indexes would shift by one.
  c = conversation_with(id, 5);
  EXPECT_EQ(c["messages"][3]["text"], "sudo rm -rf /tmp/x");
  EXPECT_EQ(c["messages"][4]["role"], "assistant");
}

// No agent is chosen here, unlike in HeadlessClaude, so the messages go to the agent manager's own
// default, whose terminal is read back as "opencode".
TEST_F(LanApiRealRoad, OpenCodeSession) {
  // No session yet: the submission is refused and recorded.
  Reply refused = h_->call("POST", "/api/message", Json{{"text", "too early"}});
  EXPECT_EQ(refused.status, 409) << refused.raw_body;
  EXPECT_EQ(refused.reason, "Error");

  Reply started = h_->call("POST", "/api/session/start");
  ASSERT_EQ(started.status, 200) << started.raw_body;
  EXPECT_EQ(started.body["status"], "running");
  EXPECT_EQ(started.body.size(), 3u) << started.raw_body;
  const std::string session_id = started.body["sessionId"];
  Reply again = h_->call("POST", "/api/session/start");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["error"], "OpenCode session is already running.");

  Reply sent = h_->call("POST", "/api/message", Json{{"text", "hello pty alpha bravo"}});
  ASSERT_EQ(sent.status, 200) << sent.raw_body;
  EXPECT_EQ(sent.body["status"], "queued");
  EXPECT_EQ(sent.body["sessionId"], session_id);
  Reply done = h_->poll_until_final(sent.body["commandId"]);
  EXPECT_EQ(done.body["status"], "completed") << done.raw_body;
  EXPECT_EQ(done.body["response"], "FAKE-ANSWER: bravo alpha pty hello");

  const std::string id = *h_->conversations().active_conversation();
  Json c = conversation_with(id, 3);
  ASSERT_EQ(c["messages"].size(), 3u) << c.dump();
  // The refused "too early" left this entry, which is why one successful exchange makes three
  // messages and not two.
  EXPECT_EQ(c["messages"][0]["role"], "error");
  EXPECT_EQ(c["messages"][1]["role"], "user");
  EXPECT_EQ(c["messages"][1]["text"], "hello pty alpha bravo");
  EXPECT_EQ(c["messages"][2]["role"], "assistant");
  EXPECT_EQ(c["messages"][2]["text"], "FAKE-ANSWER: bravo alpha pty hello");
  EXPECT_EQ(terminal_texts("opencode").back(), "FAKE-ANSWER: bravo alpha pty hello");

  Reply stopped = h_->call("POST", "/api/session/stop");
  EXPECT_EQ(stopped.body, (Json{{"success", true}}));
  Reply restarted = h_->call("POST", "/api/session/start");
  ASSERT_EQ(restarted.status, 200) << restarted.raw_body;
  // The second session is left running on purpose of the check; TearDown stops it.
  EXPECT_NE(restarted.body["sessionId"], session_id);
}

}  // namespace
}  // namespace quorvane
