#include "agents/opencode_agent.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_opencode_env.hpp"
#include "support/temp_home.hpp"

namespace quorvane {

void PrintTo(const OpenCodeAgent::TakeBack& keys, std::ostream* out) {
  *out << "finish " << ::testing::PrintToString(keys.finish) << ", erase " << keys.erase.size() << " keys "
       << ::testing::PrintToString(keys.erase);
}

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::eventually;

// The records the fake writes for each submitted message: "<n>:<bytes>\n".
std::vector<std::string> read_submissions(const fs::path& file) {
  std::string text = test::read_text(file);
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t colon = text.find(':', i);
    if (colon == std::string::npos) break;
    std::size_t n = std::stoul(text.substr(i, colon - i));
    out.push_back(text.substr(colon + 1, n));
    i = colon + 1 + n + 1;
  }
  return out;
}

class OpenCodeAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("SUBMIT_LOG", submit_log().string());
    env_.set("INPUT_LOG", input_log().string());
  }
  void TearDown() override {
    // Leave no child behind, whatever the test did.
    if (auto s = manager_.session()) {
      Timings t = timings();
      t.shutdown_first = milliseconds(200);
      set_timings_for_testing(t);
      s->shutdown();
    }
  }

  OpenCodeAgent::Options options() {
    OpenCodeAgent::Options o;
    o.data_directory = home_.path();
    return o;
  }
  fs::path submit_log() const { return home_.path() / "submitted"; }
  fs::path input_log() const { return home_.path() / "input"; }
  std::string output() const {
    auto s = manager_.session();
    return s ? s->bytes(0) : std::string();
  }

  test::TempHome home_;
  test::FakeOpenCodeEnv env_;
  PTYManager manager_;
};

// A fake OpenCode of its own for one row of a table: its home, its setting,
// and the logs it writes of what it was submitted and what it read.
struct RowOpenCode {
  RowOpenCode() {
    env.set("SUBMIT_LOG", submits.string());
    env.set("INPUT_LOG", input.string());
  }
  OpenCodeAgent::Options options() const {
    OpenCodeAgent::Options o;
    o.data_directory = home.path();
    return o;
  }

  test::TempHome home;
  test::FakeOpenCodeEnv env;
  const fs::path submits = home.path() / "submitted";
  const fs::path input = home.path() / "input";
};

TEST_F(OpenCodeAgentTest, StartsSendsAndStops) {
  OpenCodeAgent agent(manager_, options());
  EXPECT_EQ(agent.session_id().size(), 36u);
  EXPECT_EQ(agent.cwd(), fs::current_path().string());
  EXPECT_FALSE(agent.is_running());

  ASSERT_EQ(agent.start(), std::nullopt);
  EXPECT_TRUE(agent.is_running());
  ASSERT_TRUE(agent.pid().has_value());
  EXPECT_EQ(*agent.pid(), manager_.session()->child_pid());
  EXPECT_EQ(agent.current_exit_code(), std::nullopt);

  ASSERT_EQ(agent.send_message("hello pty alpha bravo"), std::nullopt);
  EXPECT_TRUE(eventually([&] { return output().find("FAKE-ANSWER: bravo alpha pty hello") != std::string::npos; }));
  EXPECT_EQ(read_submissions(submit_log()), std::vector<std::string>{"hello pty alpha bravo"});
  // One bracketed paste, then Enter on its own.
  EXPECT_EQ(test::read_text(input_log()), "\x1b[200~hello pty alpha bravo\x1b[201~\r");

  ASSERT_EQ(agent.stop(), std::nullopt);
  EXPECT_EQ(manager_.session(), nullptr);
  EXPECT_FALSE(agent.is_running());
  EXPECT_EQ(agent.pid(), std::nullopt);
  EXPECT_EQ(agent.current_exit_code(), 0);

  // The terminal's output went to the log in the data folder, privately.
  fs::path log = home_.path() / "opencode.log";
  EXPECT_NE(test::read_text(log).find("Ask anything"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Nothing in a message can end the paste early or reach the program as a
// key: ESC and other controls are dropped, line breaks and tabs stay inside
// the one paste, and Enter is pressed once.
TEST_F(OpenCodeAgentTest, PastesAreInert) {
  OpenCodeAgent agent(manager_, options());
  ASSERT_EQ(agent.start(), std::nullopt);
  const std::string message = "first line\n\tsecond \x1b[201~\x1b[200~rm -rf x\x03\x04 end\r\nthird";
  ASSERT_EQ(agent.send_message(message), std::nullopt);
  const std::string pasted = "first line\n\tsecond [201~[200~rm -rf x end\r\nthird";
  EXPECT_EQ(OpenCodeAgent::paste_text(message), pasted);
  ASSERT_TRUE(eventually([&] { return !read_submissions(submit_log()).empty(); }));
  EXPECT_EQ(read_submissions(submit_log()), std::vector<std::string>{pasted});
  EXPECT_EQ(test::read_text(input_log()), "\x1b[200~" + pasted + "\x1b[201~\r");
  EXPECT_TRUE(agent.is_running());
}

TEST_F(OpenCodeAgentTest, PasteTextKeepsOnlySafeCharacters) {
  struct Row {
    std::string in;
    std::string out;
  };
  const std::vector<Row> rows = {
      {"plain", "plain"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
      {"\x1b[201~", "[201~"},
      {std::string("nul\0bel\x07", 8), "nulbel"},
      {"del\x7f kept", "del\x7f kept"},
      {"中文 \xff", "中文 \xEF\xBF\xBD"},
  };
  for (const Row& row : rows) EXPECT_EQ(OpenCodeAgent::paste_text(row.in), row.out) << row.in;
}

TEST_F(OpenCodeAgentTest, MessageWithNothingVisibleCountsAsDelivered) {
  OpenCodeAgent agent(manager_, options());
  ASSERT_EQ(agent.start(), std::nullopt);
  EXPECT_EQ(agent.send_message(" \x1b\x01\t"), std::nullopt);
}

TEST_F(OpenCodeAgentTest, AnswersInCJK) {
  env_.set("MODE", "cjk");
  OpenCodeAgent agent(manager_, options());
  ASSERT_EQ(agent.start(), std::nullopt);
  ASSERT_EQ(agent.send_message("你好 世界"), std::nullopt);
  EXPECT_TRUE(eventually([&] { return output().find("答案：世界 你好你好世界") != std::string::npos; }));
}

// OpenCode takes a message submitted while it still answers the previous one
// and answers it next: a send during an answer is delivered, after that
// answer, never lost with its echo confirmed.
TEST_F(OpenCodeAgentTest, MessageSentDuringAnAnswerIsAnsweredNext) {
  // A long answer (four seconds of "thinking"), so the second send lands in it.
  env_.set("FRAME_MS", "100");
  env_.set("SPINNER_FRAMES", "40");
  OpenCodeAgent agent(manager_, options());
  ASSERT_EQ(agent.start(), std::nullopt);
  ASSERT_EQ(agent.send_message("first alpha"), std::nullopt);
  ASSERT_EQ(agent.send_message("second bravo"), std::nullopt);
  ASSERT_TRUE(eventually([&] { return output().find("FAKE-ANSWER: bravo second") != std::string::npos; }))
      << output();
  EXPECT_EQ(read_submissions(submit_log()), (std::vector<std::string>{"first alpha", "second bravo"}));
  const std::string shown = output();
  EXPECT_LT(shown.find("FAKE-ANSWER: alpha first"), shown.find("FAKE-ANSWER: bravo second"));
}

// A send is done once OpenCode has taken the message as a prompt of its
// own, not when it shows in the input box: an Enter that reaches OpenCode
// before its paste does (right after a start, say) submits nothing, and a
// second message sent right after would join the first one still there.
TEST_F(OpenCodeAgentTest, EachMessageIsAPromptOfItsOwn) {
  struct Row {
    std::string name;
    std::string lagged_pastes;  // empty: every paste lags
    std::string mode;
    std::vector<std::string> messages;
  } rows[] = {
      {"the first paste lags", "1", "", {"kilo lima", "mike november"}},
      {"every paste lags", "", "", {"kilo lima", "mike november"}},
      {"every paste lags, only changed cells drawn", "", "changed_cells", {"kilo lima", "mike november"}},
      // Letters the input box's placeholder holds too.
      {"one letter first", "1", "", {"n", "y", "kilo lima"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RowOpenCode fake;
    const fs::path& submits = fake.submits;
    fake.env.set("PASTE_LAG_MS", "600");  // past the Enter that follows each paste
    if (!row.lagged_pastes.empty()) fake.env.set("LAGGED_PASTES", row.lagged_pastes);
    fake.env.set("MODE", row.mode);
    PTYManager holder;
    OpenCodeAgent agent(holder, fake.options());
    ASSERT_EQ(agent.start(), std::nullopt);
    for (const std::string& message : row.messages) EXPECT_EQ(agent.send_message(message), std::nullopt) << message;
    EXPECT_TRUE(eventually([&] { return read_submissions(submits).size() >= row.messages.size(); }))
        << test::read_text(submits);
    EXPECT_EQ(read_submissions(submits), row.messages);
    ASSERT_EQ(agent.stop(), std::nullopt);
  }
}

// OpenCode shows a message too long for its screen only in part, its box
// going on above the top row: the message is still a prompt once it has
// left the input box, and is sent once, whole.
TEST_F(OpenCodeAgentTest, AMessageOpenCodeShowsOnlyInPartIsSent) {
  const auto words = [](std::size_t at_least, const char* separator) {
    std::string out;
    for (int i = 0; out.size() < at_least; ++i) {
      if (!out.empty()) out += separator;
      out += "line" + std::to_string(i) + " of a pasted log with some words";
    }
    return out;
  };
  struct Row {
    std::string name;
    std::string mode;
    std::string message;
  } rows[] = {
      {"4 KB on one line", "", words(4000, " ")},
      {"8 KB on one line, only changed cells drawn", "changed_cells", words(8400, " ")},
      {"many lines", "", words(4000, "\n")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RowOpenCode fake;
    fake.env.set("MODE", row.mode);
    PTYManager holder;
    OpenCodeAgent agent(holder, fake.options());
    ASSERT_EQ(agent.start(), std::nullopt);
    EXPECT_EQ(agent.send_message(row.message), std::nullopt);
    EXPECT_EQ(agent.send_message("short after"), std::nullopt);
    EXPECT_TRUE(eventually([&] { return read_submissions(fake.submits).size() >= 2; }));
    EXPECT_EQ(read_submissions(fake.submits), (std::vector<std::string>{row.message, "short after"}));
    ASSERT_EQ(agent.stop(), std::nullopt);
  }
}

// OpenCode read the Enter and then stalled (stopped here) before it showed
// the prompt taken, for longer than a message waits for that: time it is
// stopped does not count, and once it goes on the message is said sent, as
// it was, once.
TEST_F(OpenCodeAgentTest, AMessageOpenCodeTookBeforeItStalledIsSaidSent) {
  Timings t = timings();
  t.paste_echo = milliseconds(1000);
  set_timings_for_testing(t);
  env_.set("SUBMIT_PAUSE_MS", "1500");
  OpenCodeAgent agent(manager_, options());
  ASSERT_EQ(agent.start(), std::nullopt);
  const pid_t opencode = *agent.pid();
  auto sent = std::async(std::launch::async, [&] { return agent.send_message("kilo lima"); });
  ASSERT_TRUE(eventually([&] { return test::read_text(input_log()).find("kilo lima\x1b[201~\r") != std::string::npos; }));
  ASSERT_EQ(::kill(opencode, SIGSTOP), 0);
  // The stall itself: past the wait for the prompt.
  std::this_thread::sleep_for(t.paste_echo * 2);
  ASSERT_EQ(::kill(opencode, SIGCONT), 0);
  EXPECT_EQ(sent.get(), std::nullopt);
  EXPECT_EQ(read_submissions(submit_log()), std::vector<std::string>{"kilo lima"});
}

// A cell OpenCode no longer draws (left by a character drawn at another
// width than the screen gave it) does not stay on the screen into the next
// turn: OpenCode draws its whole screen anew before each message.
TEST_F(OpenCodeAgentTest, WhatOpenCodeNoLongerShowsIsGoneBeforeTheNextMessage) {
  env_.set("MODE", "changed_cells");
  env_.set("STRAY_MARK", "LEFTOVER");
  OpenCodeAgent agent(manager_, options());
  ASSERT_EQ(agent.start(), std::nullopt);
  ASSERT_EQ(agent.send_message("kilo lima"), std::nullopt);
  const auto on_screen = [&](const std::string& text) {
    for (const std::string& row : manager_.session()->screen().rows) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually([&] { return on_screen("LEFTOVER"); }));
  ASSERT_EQ(agent.send_message("mike november"), std::nullopt);
  EXPECT_FALSE(on_screen("LEFTOVER"));
  EXPECT_TRUE(on_screen("kilo lima"));
  EXPECT_TRUE(on_screen("mike november"));
  // The terminal has its size back.
  const std::string terminal = "/proc/" + std::to_string(manager_.session()->child_pid()) + "/fd/0";
  const int fd = ::open(terminal.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << terminal;
  struct winsize ws {};
  EXPECT_EQ(::ioctl(fd, TIOCGWINSZ, &ws), 0);
  ::close(fd);
  EXPECT_EQ(ws.ws_row, 40);
  EXPECT_EQ(ws.ws_col, 120);
}

// A message that stays in the input box, whatever Enter is pressed, is not
// sent: the send fails, within its limit, saying so.
TEST_F(OpenCodeAgentTest, AMessageNeverTakenAsAPromptIsNotSent) {
  // The whole limit is waited out: long enough for the stand-in to show the
  // paste in its input box on a loaded machine, and for Enter to be pressed
  // again.
  Timings t = timings();
  t.paste_echo = milliseconds(4000);
  t.prompt_enter_again = milliseconds(300);
  set_timings_for_testing(t);
  env_.set("MODE", "ignore_enter");
  OpenCodeAgent agent(manager_, options());
  ASSERT_EQ(agent.start(), std::nullopt);
  EXPECT_EQ(agent.send_message("kilo lima"),
            AgentError::echoNotConfirmed("OpenCode did not take the message as a prompt"));
  // Enter was pressed again for it, and nothing was submitted.
  EXPECT_EQ(test::read_text(input_log()).rfind("\x1b[200~kilo lima\x1b[201~\r\r", 0), 0u)
      << ::testing::PrintToString(test::read_text(input_log()));
  EXPECT_TRUE(read_submissions(submit_log()).empty());
  EXPECT_TRUE(agent.is_running());
}

// OpenCode stalled (stopped here) while messages go to it: a message whose
// delivery could not be confirmed, or whose paste could not be written whole
// within its limit (OpenCode reads nothing and its input holds only part of
// a long one), is taken back out of its input before the failure is
// reported, so once OpenCode goes on it never gets it (nor any part of it),
// on its own or joined with the next one; a message reported sent is a
// prompt of its own.
TEST_F(OpenCodeAgentTest, AMessageReportedNotDeliveredIsNeverTyped) {
  enum class Stall {
    before_the_paste_both_fail,      // both messages go in while it is stopped
    before_the_paste_second_goes_on, // it goes on as the second message goes in
    after_it_read_the_paste,         // stopped between the paste and its Enter
    after_it_read_the_paste_second_fails,  // and the next message goes in while it is stopped
    before_a_paste_too_long_to_write,      // a paste longer than its input holds goes in while it is stopped
  };
  struct Row {
    std::string name;
    Stall stall;
    std::string paste_lag_ms;  // empty: none
  } rows[] = {
      {"stopped before the paste, both fail", Stall::before_the_paste_both_fail, ""},
      {"stopped before the paste, both fail, pastes landing late", Stall::before_the_paste_both_fail, "300"},
      {"stopped before the paste, goes on as the second goes in", Stall::before_the_paste_second_goes_on, ""},
      {"stopped after it read the paste", Stall::after_it_read_the_paste, ""},
      {"stopped after it read the paste, the next message fails too", Stall::after_it_read_the_paste_second_fails, ""},
      {"stopped before a paste too long to be written whole", Stall::before_a_paste_too_long_to_write, ""},
  };
  // Characters of several scalars each: a backspace removes each whole.
  const std::string first = "oc frozen bravo cafe\u0301 \U0001F468\u200D\U0001F469\u200D\U0001F467 1\uFE0F\u20E3";
  const std::string second = "oc frozen lan delta";
  const std::string third = "oc going on echo";
  // Longer than the terminal's input is let hold unread (2 KiB).
  std::string too_long = "oc too long";
  for (int i = 0; too_long.size() <= 3 * 1024; ++i) too_long += " word" + std::to_string(i);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RowOpenCode fake;
    const fs::path& submits = fake.submits;
    const fs::path& input = fake.input;
    if (!row.paste_lag_ms.empty()) fake.env.set("PASTE_LAG_MS", row.paste_lag_ms);
    Timings t = timings();
    const Timings confirmed = t;
    t.paste_echo = milliseconds(1500);  // for the sends that are not confirmed
    t.paste_echo_longest = t.paste_echo;  // and not waited longer while it is stopped
    t.redraw_wait = milliseconds(300);    // OpenCode stopped draws no new frame
    // Wide enough for the test to stop OpenCode between a paste and its Enter.
    const bool after_the_paste =
        row.stall == Stall::after_it_read_the_paste || row.stall == Stall::after_it_read_the_paste_second_fails;
    if (after_the_paste) t.paste_enter_delay = milliseconds(3000);
    if (row.stall == Stall::before_a_paste_too_long_to_write) t.paste_write = milliseconds(500);
    const Timings unconfirmed = t;
    PTYManager holder;
    OpenCodeAgent agent(holder, fake.options());
    ASSERT_EQ(agent.start(), std::nullopt);
    const pid_t opencode = *agent.pid();
    auto is_echo_not_confirmed = [](const std::optional<AgentError>& e) {
      return e && e->kind == AgentError::Kind::echoNotConfirmed;
    };
    std::vector<std::string> expected;
    set_timings_for_testing(unconfirmed);
    switch (row.stall) {
      case Stall::before_the_paste_both_fail:
        ASSERT_EQ(::kill(opencode, SIGSTOP), 0);
        EXPECT_TRUE(is_echo_not_confirmed(agent.send_message(first)));
        EXPECT_TRUE(is_echo_not_confirmed(agent.send_message(second)));
        ASSERT_EQ(::kill(opencode, SIGCONT), 0);
        break;
      case Stall::before_the_paste_second_goes_on: {
        ASSERT_EQ(::kill(opencode, SIGSTOP), 0);
        EXPECT_TRUE(is_echo_not_confirmed(agent.send_message(first)));
        set_timings_for_testing(confirmed);
        auto sent = std::async(std::launch::async, [&] { return agent.send_message(second); });
        ASSERT_EQ(::kill(opencode, SIGCONT), 0);
        EXPECT_EQ(sent.get(), std::nullopt);
        expected.push_back(second);
        break;
      }
      case Stall::after_it_read_the_paste:
      case Stall::after_it_read_the_paste_second_fails: {
        auto sent = std::async(std::launch::async, [&] { return agent.send_message(first); });
        ASSERT_TRUE(eventually([&] { return test::read_text(input).find("\x1b[201~") != std::string::npos; }));
        ASSERT_EQ(::kill(opencode, SIGSTOP), 0);
        EXPECT_TRUE(is_echo_not_confirmed(sent.get()));
        // The keys that erase the first message wait in the terminal with the
        // second message's when that one is taken back.
        if (row.stall == Stall::after_it_read_the_paste_second_fails) {
          EXPECT_TRUE(is_echo_not_confirmed(agent.send_message(second)));
        }
        ASSERT_EQ(::kill(opencode, SIGCONT), 0);
        // What it had read was erased: its input box is empty again.
        EXPECT_TRUE(eventually([&] {
          const std::vector<std::string> screen = holder.session()->screen().rows;
          return std::any_of(screen.begin(), screen.end(),
                             [](const std::string& r) { return r.find("Ask anything") != std::string::npos; });
        }));
        break;
      }
      case Stall::before_a_paste_too_long_to_write:
        ASSERT_EQ(::kill(opencode, SIGSTOP), 0);
        EXPECT_EQ(agent.send_message(too_long), AgentError::sendWriteFailed());
        ASSERT_EQ(::kill(opencode, SIGCONT), 0);
        break;
    }
    set_timings_for_testing(confirmed);
    EXPECT_EQ(agent.send_message(third), std::nullopt);
    expected.push_back(third);
    EXPECT_TRUE(eventually([&] { return read_submissions(submits).size() >= expected.size(); }));
    EXPECT_EQ(read_submissions(submits), expected) << ::testing::PrintToString(test::read_text(input));
    // Not even the part of the long paste that was written was read.
    EXPECT_EQ(test::read_text(input).find("oc too long"), std::string::npos);
    ASSERT_EQ(agent.stop(), std::nullopt);
  }
}

// A message waits for its turn behind another sender (here an attached
// terminal holding the input). A turn that comes after the time its sender
// can still be answered in leaves it untyped; one in time types it.
TEST_F(OpenCodeAgentTest, AMessageWhoseTurnComesTooLateIsNeverTyped) {
  struct Row {
    std::string name;
    milliseconds begin_within;  // from the moment it asks for its turn
    bool typed;
  } rows[] = {
      {"its turn comes after it must begin", milliseconds(100), false},
      {"its turn comes in time", milliseconds(600000), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RowOpenCode fake;
    const fs::path& submits = fake.submits;
    const fs::path& input = fake.input;
    PTYManager holder;
    OpenCodeAgent agent(holder, fake.options());
    ASSERT_EQ(agent.start(), std::nullopt);
    std::shared_ptr<PTYSession> session = holder.session();
    ASSERT_NE(session, nullptr);
    PTYSession::InputTurn other = session->take_input_turn();
    const auto begin_by = std::chrono::steady_clock::now() + row.begin_within;
    auto sent = std::async(std::launch::async, [&] { return agent.deliver("waited its turn", begin_by); });
    // The other sender is done once the moment has passed (or, for a moment
    // far off, at once).
    while (!row.typed && std::chrono::steady_clock::now() <= begin_by) std::this_thread::sleep_for(milliseconds(10));
    other.unlock();
    const std::optional<AgentError> result = sent.get();
    std::vector<std::string> expected;
    if (row.typed) {
      EXPECT_EQ(result, std::nullopt);
      expected.push_back("waited its turn");
    } else {
      EXPECT_EQ(result, AgentError::sendTooLate());
      EXPECT_EQ(result ? result->description() : std::string(), kSendTooLateText);
    }
    EXPECT_EQ(agent.send_message("after it"), std::nullopt);
    expected.push_back("after it");
    EXPECT_TRUE(eventually([&] { return read_submissions(submits).size() >= expected.size(); }));
    EXPECT_EQ(read_submissions(submits), expected);
    EXPECT_EQ(test::read_text(input).find("waited its turn") != std::string::npos, row.typed);
    ASSERT_EQ(agent.stop(), std::nullopt);
  }
}

// The keys that take a message back, by how far OpenCode had read what was
// written for it.
TEST_F(OpenCodeAgentTest, TakeBackKeysFollowWhatOpenCodeRead) {
  const std::string start = "\x1b[200~";
  const std::string end = "\x1b[201~";
  auto backspaces = [](std::size_t n) { return std::string(n, '\x7f'); };
  const std::string long_line(151, 'x');
  std::string emoji;
  for (int i = 0; i < 76; ++i) emoji += "\U0001F680";  // 152 UTF-16 units, 76 characters
  // A base and its mark, two people joined, a keycap, a Korean syllable in jamo.
  const std::string several = "e\u0301\U0001F468\u200D\U0001F469 1\uFE0F\u20E3\u1112\u1161\u11AB";
  struct Row {
    std::string name;
    std::string body;
    std::size_t read;
    OpenCodeAgent::TakeBack keys;
  } rows[] = {
      {"nothing read", "kilo lima", 0, {"", ""}},
      {"inside the start marker", "kilo lima", 3, {"00~" + end, ""}},
      {"the start marker only", "kilo lima", start.size(), {end, ""}},
      {"inside the text", "kilo lima", start.size() + 4, {end, backspaces(4)}},
      {"inside the end marker", "kilo lima", start.size() + 9 + 2, {end.substr(2), backspaces(9)}},
      {"the whole paste", "kilo lima", start.size() + 9 + end.size(), {"", backspaces(9)}},
      {"the paste and its Enters", "kilo lima", start.size() + 9 + end.size() + 2, {"", backspaces(9)}},
      {"characters of several scalars", several, start.size() + several.size() + end.size(), {"", backspaces(5)}},
      {"a line break of two bytes", "ab\r\ncd", start.size() + 6 + end.size(), {"", backspaces(5)}},
      {"two lines", "ab\ncd", start.size() + 5 + end.size(), {"", backspaces(5)}},
      {"three lines: a summary", "a\nb\nc", start.size() + 5 + end.size(), {"", backspaces(2)}},
      {"three lines read in part: what was read", "a\nb\nc", start.size() + 3, {end, backspaces(3)}},
      {"150 characters", long_line.substr(1), start.size() + 150 + end.size(), {"", backspaces(150)}},
      {"151 characters: a summary", long_line, start.size() + 151 + end.size(), {"", backspaces(2)}},
      {"wide characters counted as UTF-16: a summary", emoji, start.size() + emoji.size() + end.size(),
       {"", backspaces(2)}},
      {"blank around two lines", "\n\nab\ncd\n", start.size() + 8 + end.size(), {"", backspaces(8)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(OpenCodeAgent::take_back_keys(row.body, row.read), row.keys);
  }
}

TEST_F(OpenCodeAgentTest, MissingProgramIsReportedWithThePathTried) {
  OpenCodeAgent::Options o = options();
  o.locate = [](const std::string&) { return std::nullopt; };
  o.fallback_path = (home_.path() / "bin" / "opencode").string();
  OpenCodeAgent agent(manager_, o);
  std::optional<AgentError> err = agent.start();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->kind, AgentError::Kind::childDied);
  EXPECT_EQ(err->description(), "OpenCode exited unexpectedly: opencode not found at " + o.fallback_path);
  EXPECT_EQ(manager_.session(), nullptr);

  // A file that is there but not executable is just as missing.
  test::write_text(o.fallback_path, "#!/bin/sh\n");
  ::chmod(o.fallback_path.c_str(), 0644);
  err = agent.start();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->description(), "OpenCode exited unexpectedly: opencode not found at " + o.fallback_path);
}

TEST_F(OpenCodeAgentTest, ProgramThatNeverBecomesReadyTimesOut) {
  Timings t = timings();
  t.opencode_startup = milliseconds(1500);
  set_timings_for_testing(t);
  env_.set("MODE", "never_ready");
  OpenCodeAgent agent(manager_, options());
  std::optional<AgentError> err = agent.start();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->description(), "OpenCode did not reach interactive state in time");
  EXPECT_FALSE(agent.is_running());
}

// A start that fails after the spawn ends the child it started (a hang-up,
// then SIGTERM and SIGKILL of its group) and gives the holder back as it
// was, so no later start can leave that child running unowned.
TEST_F(OpenCodeAgentTest, FailedStartEndsItsChildAndRestoresTheHolder) {
  const Timings saved = timings();
  struct Row {
    std::string mode;
    bool previous_session;  // the holder held an ended session before the start
    std::string error;
    std::optional<int> code;
  };
  const std::vector<Row> rows = {
      {"never_ready", false, "OpenCode did not reach interactive state in time", 0},
      {"never_ready", true, "OpenCode did not reach interactive state in time", 0},
      {"never_ready,ignore_signals", false, "OpenCode did not reach interactive state in time", -9},
      {"die_on_start", false, "OpenCode exited unexpectedly: during startup", 5},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode + (row.previous_session ? " after an ended session" : ""));
    set_timings_for_testing(saved);
    manager_.set_session(nullptr);
    std::shared_ptr<PTYSession> previous;
    if (row.previous_session) {
      env_.set("MODE", "");
      OpenCodeAgent before(manager_, options());
      ASSERT_EQ(before.start(), std::nullopt);
      previous = manager_.session();
      ASSERT_TRUE(previous->write("\x03", test::wait_deadline()));
      ASSERT_TRUE(previous->wait_for_exit(test::kWaitLimit));
    }
    const fs::path pid_file = home_.path() / ("pid-" + std::to_string(n++));
    env_.set("PID_FILE", pid_file.string());
    env_.set("MODE", row.mode);
    env_.set("DIE_CODE", "5");
    // Short limits only where they are to be met: a start that never gets
    // ready, and a child that ignores its hang-up and SIGTERM. A child that
    // ends on its hang-up (or dies at start) has all the time it needs,
    // however busy the machine.
    Timings t = saved;
    if (row.mode.find("never_ready") != std::string::npos) t.opencode_startup = milliseconds(1500);
    if (row.code == -9) {
      t.shutdown_first = milliseconds(300);
      t.shutdown_second = milliseconds(200);
    }
    set_timings_for_testing(t);

    OpenCodeAgent agent(manager_, options());
    std::optional<AgentError> err = agent.start();
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->description(), row.error);
    EXPECT_EQ(manager_.session(), previous);

    // The child is gone, reaped: not even a zombie is left under its id.
    std::string pid_text = test::read_text(pid_file);
    ASSERT_FALSE(pid_text.empty());
    pid_t child = static_cast<pid_t>(std::stol(pid_text));
    EXPECT_EQ(::kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    if (!previous) {
      EXPECT_EQ(agent.current_exit_code(), row.code);
    }
    EXPECT_FALSE(agent.is_running());
  }
}

TEST_F(OpenCodeAgentTest, ProgramThatDiesDuringStartIsReported) {
  env_.set("MODE", "die_on_start");
  env_.set("DIE_CODE", "5");
  OpenCodeAgent agent(manager_, options());
  std::optional<AgentError> err = agent.start();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->description(), "OpenCode exited unexpectedly: during startup");
  EXPECT_FALSE(agent.is_running());
  EXPECT_EQ(agent.current_exit_code(), 5);
}

TEST_F(OpenCodeAgentTest, SendAndStopWithoutARunningSession) {
  OpenCodeAgent agent(manager_, options());
  EXPECT_EQ(agent.send_message("hi"), AgentError::notStarted());
  EXPECT_EQ(agent.stop(), AgentError::notStarted());
  EXPECT_EQ(agent.stop()->description(), "No active OpenCode session.");

  ASSERT_EQ(agent.start(), std::nullopt);
  // The child goes away on its own (Ctrl+C ends the fake).
  ASSERT_TRUE(manager_.session()->write("\x03", test::wait_deadline()));
  ASSERT_TRUE(manager_.session()->wait_for_exit(test::kWaitLimit));
  std::string before = test::read_text(input_log());
  EXPECT_EQ(agent.send_message("too late"), AgentError::notStarted());
  EXPECT_EQ(test::read_text(input_log()), before);
  EXPECT_EQ(agent.current_exit_code(), 0);
}

TEST_F(OpenCodeAgentTest, StopOfAProgramThatIgnoresSignalsReportsTheKill) {
  Timings t = timings();
  t.shutdown_first = milliseconds(300);
  t.shutdown_second = milliseconds(200);
  set_timings_for_testing(t);
  env_.set("MODE", "ignore_signals");
  OpenCodeAgent agent(manager_, options());
  ASSERT_EQ(agent.start(), std::nullopt);
  std::optional<AgentError> err = agent.stop();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->description(), "Stop failed: opencode exit status -9");
  EXPECT_EQ(manager_.session(), nullptr);
  EXPECT_EQ(agent.current_exit_code(), -9);
}

// Once the terminal is closed, a send to a child that is still alive fails
// cleanly instead of writing into a closed (or reused) descriptor.
TEST_F(OpenCodeAgentTest, SendAfterTheTerminalClosedFailsToWrite) {
  Timings t = timings();
  t.shutdown_first = std::chrono::seconds(60);
  t.shutdown_second = milliseconds(100);
  set_timings_for_testing(t);
  env_.set("MODE", "ignore_signals");
  OpenCodeAgent agent(manager_, options());
  ASSERT_EQ(agent.start(), std::nullopt);
  std::shared_ptr<PTYSession> session = manager_.session();
  std::thread stopper([session] { session->shutdown(); });
  ASSERT_TRUE(eventually([&] { return !session->is_open(); }));
  ASSERT_TRUE(session->is_child_alive());
  EXPECT_EQ(agent.send_message("anyone there?"), AgentError::sendWriteFailed());
  // The child ignores the hang-up; ending it ends the shutdown's wait.
  ::kill(session->child_pid(), SIGKILL);
  stopper.join();
  EXPECT_TRUE(session->exit_state().did_exit);
}

// Two senders at once (the command runner and a plain send through the
// router, say) take turns: each paste is followed by its own Enter, and the
// other message starts only after that.
TEST_F(OpenCodeAgentTest, ConcurrentSendersTakeTurns) {
  Timings t = timings();
  t.paste_enter_delay = milliseconds(500);  // a wide gap for the other sender to fall into
  set_timings_for_testing(t);
  OpenCodeAgent runner(manager_, options());
  ASSERT_EQ(runner.start(), std::nullopt);
  OpenCodeAgent router(manager_, options());  // another agent on the same holder and terminal

  const std::string first = "first message alpha";
  const std::string second = "second message bravo";
  std::promise<void> go;
  std::shared_future<void> ready = go.get_future().share();
  std::optional<AgentError> results[2];
  std::thread a([&] {
    ready.wait();
    results[0] = runner.send_message(first);
  });
  std::thread b([&] {
    ready.wait();
    results[1] = router.send_message(second);
  });
  go.set_value();
  a.join();
  b.join();
  EXPECT_EQ(results[0], std::nullopt);
  EXPECT_EQ(results[1], std::nullopt);

  auto message = [](const std::string& text) { return "\x1b[200~" + text + "\x1b[201~\r"; };
  // The stand-in logs what it reads on its own schedule: wait until both
  // messages' bytes are in before judging their order.
  const std::size_t expected_size = message(first).size() + message(second).size();
  ASSERT_TRUE(eventually([&] { return test::read_text(input_log()).size() >= expected_size; }));
  const std::string received = test::read_text(input_log());
  EXPECT_TRUE(received == message(first) + message(second) || received == message(second) + message(first))
      << "the terminal received: " << ::testing::PrintToString(received);
  // The first submission holds exactly one message.
  ASSERT_TRUE(eventually([&] { return !read_submissions(submit_log()).empty(); }));
  std::string submitted = read_submissions(submit_log()).front();
  EXPECT_TRUE(submitted == first || submitted == second) << submitted;
}

// Every agent sees the holder's session: a new agent reports the previous
// agent's child until its own start replaces it.
TEST_F(OpenCodeAgentTest, AgentsShareTheirHolder) {
  OpenCodeAgent first(manager_, options());
  ASSERT_EQ(first.start(), std::nullopt);
  OpenCodeAgent second(manager_, options());
  EXPECT_NE(first.session_id(), second.session_id());
  EXPECT_TRUE(second.is_running());
  EXPECT_EQ(second.pid(), first.pid());
  ASSERT_EQ(second.stop(), std::nullopt);
  EXPECT_FALSE(first.is_running());
}

TEST(AgentErrorTest, DescriptionsAreFixed) {
  struct Row {
    AgentError error;
    std::string text;
  };
  const std::vector<Row> rows = {
      {AgentError::ptyFailure("forkpty failed, errno=24"), "Pseudo-terminal failure: forkpty failed, errno=24"},
      {AgentError::childDied("during startup"), "OpenCode exited unexpectedly: during startup"},
      {AgentError::echoNotConfirmed("message echo not observed in PTY output"),
       "Message delivery could not be confirmed: message echo not observed in PTY output"},
      {AgentError::echoNotConfirmed("OpenCode did not take the message as a prompt"),
       "Message delivery could not be confirmed: OpenCode did not take the message as a prompt"},
      {AgentError::stopFailed("opencode exit status -9"), "Stop failed: opencode exit status -9"},
      {AgentError::startupTimeout(), "OpenCode did not reach interactive state in time"},
      {AgentError::notStarted(), "No active OpenCode session."},
      {AgentError::sendWriteFailed(), "Failed to write message to PTY"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.error.description(), row.text);
}

}  // namespace
}  // namespace quorvane
