// The main road over HTTP with OpenCode: the stand-in `opencode` program on
// a real pseudo-terminal, the real session manager and command runner, and
// the LAN API in front: pair, start and stop the session, send a message,
// poll it to its answer and read the conversation.
#include <gtest/gtest.h>

#include "commands/command_runner.hpp"
#include "core/terminal/fake_opencode_env.hpp"
#include "lan_api_harness.hpp"
#include "session/session_manager.hpp"
#include "terminal/opencode_agent.hpp"
#include "terminal/pty_manager.hpp"

namespace quorvane {
namespace {

using test::LanApiHarness;
using test::Reply;

// Runs one OpenCode conversation from HTTP request to stored answer. Each request reaches the
// session manager or command runner through callbacks this fixture binds, and the runner writes to
// the harness's own command and conversation stores, so later polls and reads see its results. The
// harness is built first because the runner takes the addresses of those stores; its callbacks
// look up manager_ and runner_ only when called, so no request may be sent before SetUp has
// finished.
class LanApiOpenCodeRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    Timings t = timings();
    t.runner_poll = Millis(50);
    t.answer_settle = Millis(1500);
    t.answer_minimum = Millis(1000);
    set_timings_for_testing(t);

    h_ = std::make_unique<LanApiHarness>(LanApiHarness::default_installed(), [this](LanApiDependencies& deps) {
      deps.command_service.execute = [this](const std::string& text, const std::string& conversation) {
        return execute(text, conversation);
      };
      deps.start_session = [this] { return manager_->start_session(); };
      deps.stop_session = [this] { return manager_->stop_session(); };
    });
    h_->registry().set_default_agent("opencode");

    SessionManager::Options o;
    o.directory = h_->home() / ".quorvane";
    // Every agent made here borrows the same holder_, which is how TearDown can tell from holder_
    // alone whether a session is still open.
    o.make_agent = [this] {
      OpenCodeAgent::Options a;
      a.manager = &holder_;
      a.data_directory = h_->home() / ".quorvane";
      return std::make_shared<OpenCodeAgent>(std::move(a));
    };
    manager_ = std::make_unique<SessionManager>(std::move(o));
    // The runner borrows the manager and both stores as raw pointers, so all three must outlive
    // it. The default agent is left empty because execute passes the conversation's agent with
    // each submission.
    runner_ = std::make_unique<CommandRunner>(CommandRunner::Options{.session_manager = manager_.get(),
                                                                     .store = &h_->commands(),
                                                                     .conversations = &h_->conversations(),
                                                                     .default_agent_id = {}});
  }

  void TearDown() override {
    // The runner goes first, as it points into the manager and the harness. An open session is
    // then stopped while its manager still exists; the test ends with a restarted session, so this
    // branch is its normal way out.
    runner_.reset();
    if (holder_.session() != nullptr) manager_->stop_session();
    manager_.reset();
    h_.reset();
  }

  /// The LAN submission on the real runner: the command goes to the
  /// conversation's agent, then the user's entry is appended.
  Expected<SubmitSuccess, SubmitFailure> execute(const std::string& text, const std::string& conversation) {
    std::optional<ConversationRecord> record = h_->conversations().get(conversation);
    // An unknown conversation is turned away before the runner sees the text, and nothing is
    // appended.
    if (!record) return SubmitFailure{SubmitErrorKind::conversationNotFound, {}};
    CommandContext context;
    context.conversationID = conversation;
    AgentResponse r = runner_->submit(text, context, record->agent_id);
    if (!r.ok) {
      // A refused text is kept as an "error" entry in place of a "user" one, so a failed send
      // still adds one message to the conversation.
      h_->conversations().append(conversation, "error", r.error.value_or("send failed"));
      return SubmitFailure{SubmitErrorKind::sendFailed, r.error.value_or("")};
    }
    h_->conversations().append(conversation, "user", text, std::string("http"), r.command_id);
    h_->conversations().set_latest_command(conversation, r.command_id);
    return SubmitSuccess{*r.command_id, r.session_id, r.status, conversation};
  }

  test::FakeOpenCodeEnv env_;
  // Declared before manager_ so that it is destroyed after it: the agents hold this object's
  // address.
  PTYManager holder_;
  std::unique_ptr<LanApiHarness> h_;
  std::unique_ptr<SessionManager> manager_;
  std::unique_ptr<CommandRunner> runner_;
};

TEST_F(LanApiOpenCodeRoad, StartSendPollReadStop) {
  // No session yet: sending fails as the runner refuses it.
  Reply refused = h_->call("POST", "/api/message", Json{{"text", "too early"}});
  EXPECT_EQ(refused.status, 409) << refused.raw_body;
  EXPECT_EQ(refused.reason, "Error");

  Reply started = h_->call("POST", "/api/session/start");
  ASSERT_EQ(started.status, 200) << started.raw_body;
  EXPECT_EQ(started.body["status"], "running");
  const std::string session_id = started.body["sessionId"];
  EXPECT_EQ(started.body.size(), 3u) << started.raw_body;
  Reply again = h_->call("POST", "/api/session/start");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["error"], "OpenCode session is already running.");

  Reply sent = h_->call("POST", "/api/message", Json{{"text", "hello pty alpha bravo"}});
  ASSERT_EQ(sent.status, 200) << sent.raw_body;
  EXPECT_EQ(sent.body["status"], "queued");
  EXPECT_EQ(sent.body["sessionId"], session_id);
  const std::string command_id = sent.body["commandId"];

  Reply done = h_->poll_until_final(command_id);
  EXPECT_EQ(done.body["status"], "completed") << done.raw_body;
  EXPECT_EQ(done.body["response"], "FAKE-ANSWER: bravo alpha pty hello");
  EXPECT_EQ(done.body["sessionId"], session_id);

  // The first final poll echoed the answer into the default agent's terminal.
  h_->main().drain();
  std::vector<OutputLine> lines = h_->registry().terminal("opencode").output_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text, "FAKE-ANSWER: bravo alpha pty hello");

  const std::string conversation = *h_->conversations().active_conversation();
  // Waits for the assistant's entry, which need not be stored yet when the poll turns final. The
  // three entries are the error from "too early" at index 0, the user's text at 1 and the answer
  // at 2.
  ASSERT_TRUE(test::eventually([&] { return h_->conversations().get(conversation)->messages.size() >= 3; }));
  Reply detail = h_->call("GET", "/api/conversations/" + conversation);
  const Json& messages = detail.body["conversation"]["messages"];
  ASSERT_EQ(messages.size(), 3u) << detail.raw_body;
  EXPECT_EQ(messages[1]["role"], "user");
  EXPECT_EQ(messages[1]["text"], "hello pty alpha bravo");
  EXPECT_EQ(messages[1]["source"], "http");
  EXPECT_EQ(messages[2]["role"], "assistant");
  EXPECT_EQ(messages[2]["text"], "FAKE-ANSWER: bravo alpha pty hello");

  Reply stopped = h_->call("POST", "/api/session/stop");
  EXPECT_EQ(stopped.status, 200) << stopped.raw_body;
  EXPECT_EQ(stopped.body, (Json{{"success", true}}));
  Reply restarted = h_->call("POST", "/api/session/start");
  ASSERT_EQ(restarted.status, 200) << restarted.raw_body;
  // A new id shows that the stop ended the first session and the start did not hand it back.
  EXPECT_NE(restarted.body["sessionId"], session_id);
}

}  // namespace
}  // namespace quorvane
