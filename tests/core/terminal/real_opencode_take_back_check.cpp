// Opt-in check that a message whose delivery could not be confirmed is taken
// back out of the real OpenCode's input: OpenCode runs on our
// pseudo-terminal against a loopback HTTP server that stands in for a model
// vendor, and is stopped (SIGSTOP) while messages go to it, before it reads
// them or after it has read a paste and before its Enter; once it goes on,
// its input box no longer holds them and the vendor is only ever asked the
// messages that were reported sent, each on its own. Pastes of one line with
// characters of several scalars, and of three lines (which OpenCode shows
// as a summary), are taken back; a backspace removes a character of several
// scalars whole.
//
// Needs the npm package "opencode-ai" (1.19.5 was checked):
//   QUORVANE_REAL_TOOLS_PREFIX=<npm prefix where it is installed>.
// Without it the test is skipped. ctest label: real_tools.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agents/opencode_agent.hpp"
#include "base/json.hpp"
#include "core/agents/process_test_support.hpp"
#include "support/loopback_http_server.hpp"
#include "support/real_opencode.hpp"
#include "support/opencode_session.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::real_opencode;
using test::ScopedWorkingFolder;
using std::chrono::milliseconds;

/// The vendor: answers every chat completion with a short text and keeps
/// the last user message of each request of the answering model.
class Vendor {
 public:
  Vendor() : server_([this](const test::LoopbackRequest& req) { return reply(req); }) {}
  std::string url(const std::string& path) const { return server_.url(path); }
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  std::string reply(const test::LoopbackRequest& req) {
    if (req.target.find("/chat/completions") == std::string::npos) {
      return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    const std::optional<Json> body = json::parse(req.body);
    const std::string model = body ? body->value("model", "m1") : "m1";
    if (model == "m1" && body && body->contains("messages") && (*body)["messages"].is_array()) {
      const Json& messages = (*body)["messages"];
      for (std::size_t i = messages.size(); i-- > 0;) {
        if (!messages[i].is_object() || messages[i].value("role", "") != "user") continue;
        std::lock_guard lock(mu_);
        asked_.push_back(messages[i].contains("content") ? messages[i]["content"].dump() : std::string());
        break;
      }
    }
    const Json usage = {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}};
    if (!body || !body->value("stream", false)) {
      Json whole = {{"id", "c1"}, {"object", "chat.completion"}, {"created", 1}, {"model", model},
                    {"choices", Json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "fine"}}},
                                              {"finish_reason", "stop"}}})},
                    {"usage", usage}};
      const std::string text = whole.dump();
      return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
             "\r\nConnection: close\r\n\r\n" + text;
    }
    Json delta = {{"role", "assistant"}, {"content", "fine"}};
    Json chunk = {{"id", "c1"}, {"object", "chat.completion.chunk"}, {"created", 1}, {"model", model},
                  {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}}})}};
    Json last = {{"id", "c1"}, {"object", "chat.completion.chunk"}, {"created", 1}, {"model", model},
                 {"choices", Json::array({{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}})},
                 {"usage", usage}};
    return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
           "Connection: close\r\n\r\ndata: " +
           chunk.dump() + "\n\ndata: " + last.dump() + "\n\ndata: [DONE]\n\n";
  }

  std::mutex mu_;
  std::vector<std::string> asked_;
  test::LoopbackHttpServer server_;
};

bool screen_has(PTYSession& session, const std::string& text) {
  const std::vector<std::string> rows = session.screen().rows;
  return std::any_of(rows.begin(), rows.end(), [&](const std::string& r) { return r.find(text) != std::string::npos; });
}

TEST(RealOpenCodeTakeBack, AMessageReportedNotDeliveredNeverReachesTheModel) {
  const std::optional<fs::path> opencode = real_opencode();
  if (!opencode) GTEST_SKIP() << "set QUORVANE_REAL_TOOLS_PREFIX to an npm prefix that has opencode-ai";

  Vendor vendor;
  test::OpenCodeSessionFixture session;
  session.use_program(opencode->string());
  ScopedWorkingFolder in_project(test::loopback_opencode_project(session.home(), vendor.url("/v1"), "t1"));
  test::QuietOpenCode quiet;

  AgentResponse started = session.manager().start_session();
  ASSERT_TRUE(started.ok) << started.error.value_or("");
  auto agent = std::dynamic_pointer_cast<OpenCodeAgent>(session.manager().active_agent());
  ASSERT_TRUE(agent);
  std::shared_ptr<PTYSession> pty = session.session();
  ASSERT_TRUE(pty);
  const pid_t pid = *agent->pid();
  const Timings confirmed = timings();
  Timings unconfirmed = confirmed;
  unconfirmed.paste_echo = milliseconds(3000);
  // Not waited longer while OpenCode is stopped, and no new frame before a
  // message: stopped, it draws none.
  unconfirmed.paste_echo_longest = unconfirmed.paste_echo;
  unconfirmed.redraw_wait = milliseconds(300);
  auto not_confirmed = [](const std::optional<AgentError>& e) {
    return e && e->kind == AgentError::Kind::echoNotConfirmed;
  };
  std::vector<std::string> sent;
  // Sends `text` with the usual limits: OpenCode takes it.
  auto send_confirmed = [&](const std::string& text) {
    set_timings_for_testing(confirmed);
    EXPECT_EQ(agent->send_message(text), std::nullopt) << text;
    sent.push_back(text);
    EXPECT_TRUE(test::eventually([&] { return vendor.asked().size() >= sent.size(); }));
  };
  send_confirmed("real warm up alpha");

  // Stopped before it reads anything: two messages fail, neither is typed.
  set_timings_for_testing(unconfirmed);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  EXPECT_TRUE(not_confirmed(agent->send_message("real frozen bravo")));
  EXPECT_TRUE(not_confirmed(agent->send_message("real frozen lan delta")));
  EXPECT_TRUE(not_confirmed(agent->send_message("real frozen cafe\u0301 \U0001F468\u200D\U0001F469\u200D\U0001F467")));
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  send_confirmed("real going on charlie");

  // Stopped after it has read a paste, before its Enter: what it holds is
  // erased, a character of several scalars by one backspace each, a paste
  // shown as a summary by the keys that remove the summary.
  struct Held {
    std::string message;
    std::string shown;  // what its input box shows once it has the paste
  } held[] = {
      {"real held echo kilo", "real held echo"},
      {"real held caf\u00e9 cafe\u0301 \U0001F468\u200D\U0001F469\u200D\U0001F467 1\uFE0F\u20E3 \u0E20\u0E32\u0E29\u0E32",
       "real held caf\u00e9 cafe\u0301"},
      {"real held foxtrot\nsecond line\nthird line", "[Pasted ~3 lines]"},
  };
  for (const Held& h : held) {
    SCOPED_TRACE(h.message);
    Timings slow_enter = unconfirmed;
    slow_enter.paste_enter_delay = milliseconds(4000);
    set_timings_for_testing(slow_enter);
    auto result = std::async(std::launch::async, [&] { return agent->send_message(h.message); });
    ASSERT_TRUE(test::eventually([&] { return screen_has(*pty, h.shown); }));
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    EXPECT_TRUE(not_confirmed(result.get()));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    // Its input box no longer holds it.
    EXPECT_TRUE(test::eventually([&] { return !screen_has(*pty, h.shown); }, std::chrono::seconds(30)))
        << ::testing::PrintToString(pty->screen().rows);
    send_confirmed("real after the stall " + std::to_string(sent.size()));
  }

  // A backspace removes a character as a user sees it, however many
  // scalars it has: three of them remove a keycap, a family joined by
  // U+200D and a letter with its combining mark.
  {
    set_timings_for_testing(confirmed);
    const std::size_t offset = pty->byte_count();
    ASSERT_TRUE(pty->write("\x1b[200~real grapheme lima e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467"
                           "1\uFE0F\u20E3\x1b[201~",
                           std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    ASSERT_TRUE(test::eventually([&] { return pty->bytes(offset).find("lima") != std::string::npos; }));
    ASSERT_TRUE(pty->write("\x7f\x7f\x7f", std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    send_confirmed("mike");
    sent.back() = "real grapheme lima mike";
  }

  // The model was asked exactly the messages reported sent, one each.
  const std::vector<std::string> asked = vendor.asked();
  ASSERT_EQ(asked.size(), sent.size()) << ::testing::PrintToString(asked);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(asked[i], Json(sent[i]).dump());
    for (const char* never : {"frozen", "held"}) EXPECT_EQ(asked[i].find(never), std::string::npos) << asked[i];
  }
}

}  // namespace
}  // namespace quorvane
