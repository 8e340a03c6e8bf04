// The OpenCode road end to end against the stand-in program on PATH: the
// session manager starts a session, a message is pasted and its echo seen,
// and the screen rendered from the terminal output since the send yields the
// answer and the turn's duration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "support/opencode_session.hpp"
#include "session/session_manager.hpp"
#include "support/temp_home.hpp"
#include "agents/opencode_agent.hpp"
#include "terminal/response_extractor.hpp"
#include "terminal/screen_renderer.hpp"

namespace quorvane {
namespace {

using test::eventually;

class OpenCodeSessionTest : public ::testing::Test {
 protected:
  // Sends `text` and reads the screen until the completion footer under the
  // answer gives the turn's seconds (while the answer is under way the footer
  // names only the agent and model), feeding the renderer whole characters only.
  std::optional<ResponseExtractor::Extraction> ask(const std::string& text, std::vector<std::string>* rows) {
    std::shared_ptr<PTYSession> session = opencode_.holder().session();
    std::size_t offset = session->byte_count();
    AgentResponse sent = opencode_.manager().send_message(text);
    EXPECT_TRUE(sent.ok) << sent.error.value_or("");
    ScreenRenderer screen;
    std::string pending;
    std::optional<ResponseExtractor::Extraction> result;
    const std::string cwd = opencode_.manager().active_agent()->cwd();
    eventually([&] {
      std::string fresh = session->bytes(offset);
      offset += fresh.size();
      pending += fresh;
      std::size_t whole = utf8::complete_prefix_length(pending);
      screen.feed(std::string_view(pending).substr(0, whole));
      pending.erase(0, whole);
      *rows = screen.lines();
      result = ResponseExtractor::extract(*rows, text, cwd);
      return result && result->complete && result->duration;
    });
    return result;
  }

  test::OpenCodeSessionFixture opencode_;
};

TEST_F(OpenCodeSessionTest, AnswerAndDurationComeOffTheScreen) {
  opencode_.env().set("DURATION", "2.5s");
  ASSERT_TRUE(opencode_.manager().start_session().ok);
  std::vector<std::string> rows;
  auto answer = ask("hello pty alpha bravo", &rows);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->complete);
  EXPECT_EQ(answer->text, "FAKE-ANSWER: bravo alpha pty hello");
  EXPECT_EQ(answer->duration, 2.5);

  // A second message on the same screen anchors on its own box.
  auto second = ask("one two three", &rows);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->text, "FAKE-ANSWER: three two one");
  EXPECT_TRUE(opencode_.manager().stop_session().ok);
}

TEST_F(OpenCodeSessionTest, MultiLineAndCJKAnswers) {
  opencode_.env().set("MODE", "cjk");
  ASSERT_TRUE(opencode_.manager().start_session().ok);
  std::vector<std::string> rows;
  auto answer = ask("你好世界\nsecond line", &rows);
  ASSERT_TRUE(answer.has_value());
  // Read as the screen shows it: no space after a wide character that the
  // answer does not hold.
  EXPECT_EQ(answer->text, "答案：line second 你好世界你好世界\n第二行，中文回答。");
  ASSERT_TRUE(answer->duration.has_value());
}

}  // namespace
}  // namespace quorvane
