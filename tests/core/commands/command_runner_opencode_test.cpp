// The OpenCode road of the command runner against the stand-in program on a
// real pseudo-terminal: records go queued → sent → working → final, the
// answer or error lands in the conversation, and the watch loop waits for
// the screen to settle.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <thread>

#include "commands/command_router.hpp"
#include "commands/command_runner.hpp"
#include "support/line_child.hpp"
#include "support/opencode_session.hpp"
#include "support/temp_home.hpp"
#include "terminal/pty_session.hpp"
#include "support/test_paths.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::eventually;

class CommandRunnerOpenCodeTest : public ::testing::Test {
 protected:
  CommandRunnerOpenCodeTest() {
    Timings t = timings();
    t.runner_poll = Millis(50);
    t.answer_settle = Millis(1500);
    t.answer_minimum = Millis(1000);
    set_timings_for_testing(t);
  }
  ~CommandRunnerOpenCodeTest() override { runner_.reset(); }

  // Starts a session on `program` (the stand-in when empty).
  void start(const std::string& program = "") {
    opencode_.use_program(program.empty() ? std::nullopt : std::optional<std::string>(program));
    AgentResponse started = opencode_.manager().start_session();
    ASSERT_TRUE(started.ok) << started.error.value_or("");
    runner_ = std::make_unique<CommandRunner>(options(&opencode_.manager()));
  }

  CommandRunner::Options options(SessionManager* manager) {
    CommandRunner::Options o;
    o.session_manager = manager;
    o.store = &store_;
    o.conversations = &conversations_;
    return o;
  }

  CommandInfo wait_final(const std::string& id, std::chrono::milliseconds limit = test::kWaitLimit) {
    std::optional<CommandInfo> info;
    EXPECT_TRUE(eventually(
        [&] {
          info = store_.get(id);
          return info && !is_open(info->status);
        },
        limit))
        << id;
    return info.value_or(CommandInfo{});
  }

  // The conversation once it holds `count` messages (the runner reports
  // right after it has finished the record).
  ConversationRecord wait_messages(const std::string& id, std::size_t count) {
    EXPECT_TRUE(eventually([&] { return conversations_.get(id)->messages.size() >= count; })) << id;
    return *conversations_.get(id);
  }

  std::string submit(const std::string& text, const std::optional<std::string>& conversation = std::nullopt) {
    CommandContext context;
    context.conversationID = conversation;
    AgentResponse r = runner_->submit(text, context, std::string("opencode"));
    EXPECT_TRUE(r.ok) << r.error.value_or("");
    EXPECT_EQ(r.status, "queued");
    EXPECT_EQ(r.session_id, opencode_.manager().active_agent()->session_id());
    return r.command_id.value_or("");
  }

  test::OpenCodeSessionFixture opencode_;
  CommandStore store_{opencode_.home() / "commands"};
  ConversationStore conversations_{
      ConversationStore::Options{.directory = opencode_.home() / "conversations", .command_running = {}, .now_ms = {}}};
  std::unique_ptr<CommandRunner> runner_;
};

TEST_F(CommandRunnerOpenCodeTest, AnswerAndDurationReachTheRecordAndTheConversation) {
  opencode_.env().set("DURATION", "2.5s");
  start();
  auto conversation = conversations_.create("opencode").value();
  conversations_.append(conversation.id, "user", "hello pty alpha bravo");
  std::string id = submit("hello pty alpha bravo", conversation.id);
  conversations_.set_latest_command(conversation.id, id);

  CommandInfo done = wait_final(id);
  EXPECT_EQ(done.status, CommandStatus::completed);
  EXPECT_EQ(done.response, "FAKE-ANSWER: bravo alpha pty hello");
  EXPECT_EQ(done.duration, 2.5);
  EXPECT_EQ(done.conversation_id, conversation.id);
  EXPECT_FALSE(done.model_id);
  ASSERT_TRUE(done.completed_at);
  // Never taken before the screen has been quiet for the settle time.
  EXPECT_GE(done.completed_at->seconds_since(done.created_at), 1.5);

  auto record = wait_messages(conversation.id, 2);
  ASSERT_EQ(record.messages.size(), 2u);
  EXPECT_EQ(record.messages[1].role, "assistant");
  EXPECT_EQ(record.messages[1].text, "FAKE-ANSWER: bravo alpha pty hello");
  EXPECT_EQ(record.messages[1].command_id, id);
  EXPECT_FALSE(record.messages[1].source);
  EXPECT_TRUE(eventually([&] { return !conversations_.get(conversation.id)->latest_command_id; }));
}

// The stand-in keeps earlier turns on the screen, each with its footer: a
// command's duration is its own turn's, not the oldest footer's, read in
// whichever form it is written ("184ms", "1m 5s"), and a footer whose time
// is in no such form gives none. Enough turns to fill the screen,
// drawn whole each frame or, as OpenCode does, only in the cells that
// changed: a footer row begun by an earlier turn is the new turn's footer.
TEST_F(CommandRunnerOpenCodeTest, EachCommandGetsItsOwnTurnsDuration) {
  struct Turn {
    std::string text;
    std::optional<double> seconds;
  };
  const std::vector<Turn> turns = {
      {"first question here", 2.1}, {"second question here", 4.9}, {"third question here", 0.184},
      {"fourth question here", 65.0}, {"fifth question here", 2.1},  {"sixth question here", std::nullopt},
      {"seventh question here", 0.7}};
  for (const std::string mode : {"", "changed_cells"}) {
    SCOPED_TRACE(mode.empty() ? "whole frames" : mode);
    test::OpenCodeSessionFixture opencode;
    opencode.env().set("DURATION", "2.1s,4.9s,184ms,1m 5s,2.1s,5.5,0.7s");
    opencode.env().set("MODE", mode);
    opencode.env().set("FRAME_MS", "20");
    ASSERT_TRUE(opencode.manager().start_session().ok);
    CommandStore store{opencode.home() / "commands"};
    CommandRunner::Options o = options(&opencode.manager());
    o.store = &store;
    CommandRunner runner(std::move(o));
    for (const Turn& turn : turns) {
      SCOPED_TRACE(turn.text);
      AgentResponse queued = runner.submit(turn.text, std::nullopt, std::string("opencode"));
      ASSERT_TRUE(queued.ok) << queued.error.value_or("");
      std::optional<CommandInfo> done;
      ASSERT_TRUE(eventually([&] {
        done = store.get(queued.command_id.value_or(""));
        return done && !is_open(done->status);
      }));
      EXPECT_EQ(done->status, CommandStatus::completed) << done->raw_output.value_or("") << done->error.value_or("");
      EXPECT_EQ(done->response, "FAKE-ANSWER: here question " + turn.text.substr(0, turn.text.find(' ')));
      EXPECT_EQ(done->duration, turn.seconds);
    }
  }
}

// A command whose OpenCode ends while it is watched keeps the duration read
// from its own footer while it waited: none while OpenCode still thinks, the
// footer's seconds once the answer is there but the screen has not yet been
// quiet long enough to take it, and none again once the footer is gone (a
// duration the screen no longer shows is not kept).
TEST_F(CommandRunnerOpenCodeTest, AnExitWhileWatchingKeepsTheDurationSeen) {
  struct Row {
    std::string name;
    std::string spinner_frames;
    bool erase_footer;
    std::optional<double> duration;
  } rows[] = {{"still thinking", "100000", false, std::nullopt},
              {"answered, not yet taken", "1", false, 2.5},
              {"answered, its footer then erased", "1", true, std::nullopt}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Timings t = timings();
    t.answer_settle = Millis(600000);
    set_timings_for_testing(t);
    test::OpenCodeSessionFixture opencode;
    opencode.env().set("DURATION", "2.5s");
    opencode.env().set("SPINNER_FRAMES", row.spinner_frames);
    ASSERT_TRUE(opencode.manager().start_session().ok);
    CommandStore store{opencode.home() / "commands"};
    CommandRunner::Options o = options(&opencode.manager());
    o.store = &store;
    std::atomic<int> steps{0};
    o.on_watch_step = [&](const std::string&) { ++steps; };
    CommandRunner runner(std::move(o));
    AgentResponse queued = runner.submit("answer then leave", std::nullopt, std::string("opencode"));
    ASSERT_TRUE(queued.ok) << queued.error.value_or("");
    const std::shared_ptr<PTYSession> session = opencode.session();
    auto shows = [&](std::string_view text) {
      for (const std::string& line : session->screen().rows) {
        if (line.find(text) != std::string::npos) return true;
      }
      return false;
    };
    // What the screen shows by now, the watch has read: a step that began
    // after this look has ended.
    const bool answers = row.spinner_frames == "1";
    ASSERT_TRUE(eventually([&] { return shows(answers ? "· 2.5s" : "Thinking"); }));
    int seen = steps.load();
    ASSERT_TRUE(eventually([&] { return steps.load() >= seen + 2; }));
    if (row.erase_footer) {
      ::kill(session->child_pid(), SIGUSR1);
      ASSERT_TRUE(eventually([&] { return !shows("· 2.5s") && shows("FAKE-ANSWER"); }));
      seen = steps.load();
      ASSERT_TRUE(eventually([&] { return steps.load() >= seen + 2; }));
    }
    ::kill(session->child_pid(), SIGKILL);

    std::optional<CommandInfo> done;
    ASSERT_TRUE(eventually([&] {
      done = store.get(queued.command_id.value_or(""));
      return done && !is_open(done->status);
    }));
    EXPECT_EQ(done->status, CommandStatus::failed);
    EXPECT_EQ(done->error, "OpenCode session exited.");
    EXPECT_EQ(done->duration, row.duration);
  }
}

TEST_F(CommandRunnerOpenCodeTest, NeverTakenBeforeTheMinimumTime) {
  Timings t = timings();
  t.answer_settle = Millis(200);
  t.answer_minimum = Millis(2500);
  set_timings_for_testing(t);
  start();
  CommandInfo done = wait_final(submit("quick answer please"));
  EXPECT_EQ(done.status, CommandStatus::completed);
  ASSERT_TRUE(done.completed_at);
  EXPECT_GE(done.completed_at->seconds_since(done.created_at), 2.5);
}

// Chinese answers in turn after turn, drawn whole or, as OpenCode draws
// them, only in the cells that changed: once the screen is full, each answer
// is drawn over earlier messages and footers, and the cells that OpenCode
// leaves to its wide characters show nothing of them. Each record reads as
// the screen shows it.
TEST_F(CommandRunnerOpenCodeTest, CJKAnswersArriveIntact) {
  const std::vector<std::string> messages = {"你好世界 second", "第3行 mixed 文本", "alpha 混合mixed文本 bravo",
                                             "charlie delta echo", "你好 世界", "foxtrot golf 42"};
  for (const std::string mode : {"cjk", "cjk,changed_cells"}) {
    SCOPED_TRACE(mode);
    test::OpenCodeSessionFixture opencode;
    opencode.env().set("MODE", mode);
    opencode.env().set("FRAME_MS", "5");
    opencode.env().set("DURATION", "2.5s");
    ASSERT_TRUE(opencode.manager().start_session().ok);
    CommandStore store{opencode.home() / "commands"};
    CommandRunner::Options o = options(&opencode.manager());
    o.store = &store;
    CommandRunner runner(std::move(o));
    for (const std::string& message : messages) {
      SCOPED_TRACE(message);
      AgentResponse queued = runner.submit(message, std::nullopt, std::string("opencode"));
      ASSERT_TRUE(queued.ok) << queued.error.value_or("");
      std::optional<CommandInfo> done;
      ASSERT_TRUE(eventually([&] {
        done = store.get(queued.command_id.value_or(""));
        return done && !is_open(done->status);
      }));
      std::istringstream words(message);
      std::vector<std::string> list{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
      std::string reversed;
      for (auto it = list.rbegin(); it != list.rend(); ++it) reversed += (reversed.empty() ? "" : " ") + *it;
      EXPECT_EQ(done->status, CommandStatus::completed) << done->raw_output.value_or("");
      EXPECT_EQ(done->response, "答案：" + reversed + "你好世界\n第二行，中文回答。");
      EXPECT_EQ(done->duration, 2.5);
    }
  }
}

// OpenCode shows its footer under the message and the answer under the
// footer: nothing lies between the message and the footer, so the answer is
// taken from the lower screen, and the record keeps the seconds the footer
// showed.
TEST_F(CommandRunnerOpenCodeTest, AnAnswerTakenFromTheLowerScreenKeepsItsDuration) {
  opencode_.env().set("MODE", "answer_below_footer");
  opencode_.env().set("DURATION", "3.5s");
  start();
  CommandInfo done = wait_final(submit("hello pty alpha bravo"));
  EXPECT_EQ(done.status, CommandStatus::completedWithRaw) << done.response.value_or("");
  EXPECT_EQ(done.raw_output, "FAKE-ANSWER: bravo alpha pty hello");
  EXPECT_FALSE(done.response);
  EXPECT_EQ(done.duration, 3.5);
}

// Escapes and controls never reach the terminal: the answer is found under
// the text that was pasted.
TEST_F(CommandRunnerOpenCodeTest, AnswerUnderAMessageHoldingEscapesIsExtracted) {
  start();
  CommandInfo done = wait_final(submit("esc \x1b[31mred\x1b[0m and bell\x07 done"));
  EXPECT_EQ(done.status, CommandStatus::completed) << done.raw_output.value_or("");
  EXPECT_EQ(done.response, "FAKE-ANSWER: done bell and [31mred[0m esc");
  EXPECT_EQ(done.text, "esc \x1b[31mred\x1b[0m and bell\x07 done");
}

TEST_F(CommandRunnerOpenCodeTest, CommandsRunOneAfterAnother) {
  start();
  std::string first = submit("first message here");
  std::string second = submit("second message here");
  ASSERT_TRUE(eventually([&] { return store_.get(first)->status == CommandStatus::working; }));
  EXPECT_EQ(store_.get(second)->status, CommandStatus::queued);
  EXPECT_EQ(wait_final(first).status, CommandStatus::completed);
  CommandInfo done = wait_final(second);
  EXPECT_EQ(done.status, CommandStatus::completed);
  EXPECT_EQ(done.response, "FAKE-ANSWER: here message second");
}

TEST_F(CommandRunnerOpenCodeTest, AScreenThatNeverSettlesIsTakenAtTheCap) {
  opencode_.env().set("SPINNER_FRAMES", "100000");
  opencode_.env().set("FRAME_MS", "20");
  Timings t = timings();
  t.answer_maximum = Millis(2500);
  set_timings_for_testing(t);
  start();
  auto conversation = conversations_.create("opencode").value();
  std::string id = submit("keeps spinning", conversation.id);
  CommandInfo done = wait_final(id);
  ASSERT_TRUE(done.completed_at);
  EXPECT_GE(done.completed_at->seconds_since(done.created_at), 2.5);
  // The message box is on screen but nothing under it reads as an answer.
  EXPECT_NE(done.status, CommandStatus::completed);
  EXPECT_EQ(wait_messages(conversation.id, 1).messages.size(), 1u);
}

TEST_F(CommandRunnerOpenCodeTest, ChildExitWhileWatchingFailsTheCommand) {
  opencode_.env().set("SPINNER_FRAMES", "100000");
  start();
  auto conversation = conversations_.create("opencode").value();
  std::string id = submit("never answered", conversation.id);
  ASSERT_TRUE(eventually([&] { return store_.get(id)->status == CommandStatus::working; }));
  ::kill(opencode_.holder().session()->child_pid(), SIGKILL);
  CommandInfo done = wait_final(id);
  EXPECT_EQ(done.status, CommandStatus::failed);
  EXPECT_EQ(done.error, "OpenCode session exited.");
  auto record = wait_messages(conversation.id, 1);
  ASSERT_EQ(record.messages.size(), 1u);
  EXPECT_EQ(record.messages[0].role, "error");
  EXPECT_EQ(record.messages[0].text, "OpenCode session exited.");
  EXPECT_EQ(record.messages[0].command_id, id);
}

TEST_F(CommandRunnerOpenCodeTest, PlainScreenGivesRawOutput) {
  const std::string script = quorvane::test::fixtures_dir() + "/commands/plain_terminal.sh";
  start(script);
  CommandInfo raw = wait_final(submit("show me something"));
  EXPECT_EQ(raw.status, CommandStatus::completedWithRaw) << raw.response.value_or("");
  ASSERT_TRUE(raw.raw_output);
  EXPECT_EQ(*raw.raw_output, "plain answer text");
  EXPECT_FALSE(raw.response);
  EXPECT_FALSE(raw.duration);
}

TEST_F(CommandRunnerOpenCodeTest, BlankScreenFails) {
  const std::string script = quorvane::test::fixtures_dir() + "/commands/plain_terminal.sh";
  ::setenv("PLAIN_TERMINAL_MODE", "clear", 1);
  start(script);
  ::unsetenv("PLAIN_TERMINAL_MODE");
  auto conversation = conversations_.create("opencode").value();
  CommandInfo failed = wait_final(submit("wipe it", conversation.id));
  EXPECT_EQ(failed.status, CommandStatus::failed);
  EXPECT_EQ(failed.error, "No readable OpenCode response was captured for this command.");
  EXPECT_EQ(wait_messages(conversation.id, 1).messages.at(0).role, "error");
}

TEST_F(CommandRunnerOpenCodeTest, RefusalsWriteNoRecord) {
  // No session was started.
  CommandRunner::Options o2 = options(&opencode_.manager());
  o2.default_agent_id = [] { return std::string("opencode"); };
  runner_ = std::make_unique<CommandRunner>(std::move(o2));
  AgentResponse no_session = runner_->submit("hello");
  EXPECT_EQ(no_session, AgentResponse::failure("OpenCode session is unavailable."));
  // Letter case matters: this is not the OpenCode path.
  AgentResponse other = runner_->submit("hello", std::nullopt, std::string("OpenCode"));
  EXPECT_EQ(other, AgentResponse::failure("Unknown agent: OpenCode"));
  EXPECT_TRUE(store_.all().empty());
}

TEST_F(CommandRunnerOpenCodeTest, FriendlyMessages) {
  EXPECT_EQ(CommandRunner::friendly(AgentError::childDied("while sending")), "OpenCode session exited.");
  EXPECT_EQ(CommandRunner::friendly(AgentError::notStarted()), "OpenCode session is unavailable.");
  EXPECT_EQ(CommandRunner::friendly(AgentError::sendWriteFailed()), "Failed to write message to PTY");
}

TEST_F(CommandRunnerOpenCodeTest, RouterSendsWithoutARecord) {
  const fs::path submits = opencode_.home() / "submits.log";
  opencode_.env().set("SUBMIT_LOG", submits.string());
  start();
  CommandRouter router(opencode_.manager(), options(nullptr));
  AgentResponse sent = router.route(AgentCommand{"routed text one"});
  EXPECT_TRUE(sent.ok) << sent.error.value_or("");
  EXPECT_EQ(sent.message, "Message sent");
  EXPECT_TRUE(store_.all().empty());
  EXPECT_TRUE(eventually([&] { return test::read_text(submits).find("routed text one") != std::string::npos; }));

  SessionManager::Options o;
  o.directory = opencode_.home() / ".quorvane";
  PTYManager idle_ptys;
  SessionManager idle(idle_ptys, std::move(o));
  CommandRouter idle_router(idle, options(nullptr));
  EXPECT_EQ(idle_router.route(AgentCommand{"x"}), AgentResponse::failure("No active OpenCode session."));
  EXPECT_TRUE(store_.all().empty());
}

// The service stopped as a whole in the middle of an answer, for longer than
// the silence rule, while OpenCode goes on and finishes it: once the service
// goes on, it reads what OpenCode wrote meanwhile before it judges the screen
// settled, so the whole answer is recorded, round after round.
TEST_F(CommandRunnerOpenCodeTest, AServiceStalledMidAnswerRecordsTheWholeAnswer) {
  constexpr int kSettleMs = 1000;
  opencode_.env().set("SPINNER_FRAMES", "8");  // thinking for 0.8 s after the message is taken
  opencode_.env().set("FRAME_MS", "100");
  test::LineChild service(test::binary_dir() + "/tests/core/commands/runner_stall_child",
                          {std::to_string(kSettleMs), "300"});
  ASSERT_EQ(service.read_line(), std::optional<std::string>("ready"));
  const std::vector<std::string> messages = {"stalled alpha bravo", "stalled charlie delta echo",
                                             "stalled foxtrot golf", "stalled hotel india juliet"};
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    ASSERT_TRUE(service.send(message));
    ASSERT_EQ(service.read_line(), std::optional<std::string>("watching"));
    // The stall is the fault injected: well past the silence rule and past
    // the rest of OpenCode's answer.
    ASSERT_EQ(::kill(service.pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs * 5 / 2));
    ASSERT_EQ(::kill(service.pid(), SIGCONT), 0);
    std::istringstream words(message);
    std::vector<std::string> reversed{std::istream_iterator<std::string>(words), {}};
    std::reverse(reversed.begin(), reversed.end());
    std::string answer = "FAKE-ANSWER:";
    for (const std::string& w : reversed) answer += " " + w;
    EXPECT_EQ(service.read_line(), std::optional<std::string>("final completed\t" + answer));
  }
}

// OpenCode pauses halfway through an answer, writing nothing, for less time
// than the silence rule: the whole answer is recorded. Silence counts only
// time in which the service read OpenCode's output and nothing came: each
// step counts the time since the step before (two polls at most), so that a
// pause of two thirds of the rule stays below it, and a service stopped
// during the pause for twice the rule counts none of its own stall: OpenCode
// is held halfway until two steps of the service have ended after it went on.
TEST_F(CommandRunnerOpenCodeTest, AnAnswerThatPausesHalfwayIsRecordedWhole) {
  struct Row {
    std::string name;
    int settle_ms;
    std::string pause_ms;  // how long OpenCode pauses by itself
    bool stalled;          // OpenCode held halfway while the service is stopped
  } rows[] = {
      {"OpenCode pauses for two thirds of the rule", 3000, "2000", false},
      {"the service is stopped while OpenCode pauses", 1500, "0", true},
  };
  const std::string message = "pausing alpha bravo charlie delta";
  const std::string first_half = "FAKE-ANSWER: delta charlie bravo";
  const std::string answer = "FAKE-ANSWER: delta charlie bravo alpha pausing";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path gate = opencode_.home() / "answer-gate";
    std::error_code ec;
    fs::remove(gate, ec);
    if (row.stalled) {
      ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    }
    opencode_.env().set("ANSWER_PAUSE_MS", row.pause_ms);
    opencode_.env().set("ANSWER_GATE", row.stalled ? gate.string() : "");
    std::vector<std::string> args = {std::to_string(row.settle_ms), "300"};
    if (row.stalled) args.push_back(first_half);  // it says when it has read the first half
    test::LineChild service(test::binary_dir() + "/tests/core/commands/runner_stall_child", args);
    ASSERT_EQ(service.read_line(), std::optional<std::string>("ready"));
    ASSERT_TRUE(service.send(message));
    ASSERT_EQ(service.read_line(), std::optional<std::string>("watching"));
    if (row.stalled) {
      // The service has read the first half; the stall is the fault injected.
      ASSERT_EQ(service.read_line(), std::optional<std::string>("shows"));
      ASSERT_EQ(::kill(service.pid(), SIGSTOP), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(row.settle_ms * 2));
      const auto resumed = std::chrono::steady_clock::now().time_since_epoch().count();
      ASSERT_EQ(::kill(service.pid(), SIGCONT), 0);
      // Two steps end after it went on: the second one judged the screen
      // after the service went on (unless it has ended the command).
      int steps_after = 0;
      std::optional<std::string> said;
      while (steps_after < 2) {
        said = service.read_line();
        ASSERT_TRUE(said);
        if (said->rfind("step ", 0) != 0) break;
        if (std::stoll(said->substr(5)) >= resumed) ++steps_after;
        said.reset();
      }
      const int open_gate = ::open(gate.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // lets OpenCode go on
      ASSERT_GE(open_gate, 0);
      ::close(open_gate);
      if (!said) {
        do {
          said = service.read_line();
        } while (said && said->rfind("step ", 0) == 0);
      }
      EXPECT_EQ(said, std::optional<std::string>("final completed\t" + answer));
      continue;
    }
    EXPECT_EQ(service.read_line(), std::optional<std::string>("final completed\t" + answer));
  }
}

}  // namespace
}  // namespace quorvane
