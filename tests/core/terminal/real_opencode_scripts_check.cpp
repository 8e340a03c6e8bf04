// Opt-in check that answers in many scripts read on our screen exactly as
// the real OpenCode shows them: OpenCode runs on our pseudo-terminal against
// a loopback HTTP server that stands in for a model vendor and answers each
// message with a line of one script (Indic conjuncts of every kind, Myanmar,
// Khmer, Sinhala, hearts in text and emoji style, and the scripts an earlier
// recording covers), each followed by a plain answer; every answer is read
// back whole from the screen, with nothing of an earlier one left in it.
//
// With QUORVANE_RECORD_DIR=<folder> it also writes what OpenCode wrote
// (raw_out.bin) and the turns (turns.txt) there: that is how the fixture
// tests/fixtures/terminal/opencode-tui-indic was made.
//
// Needs the npm package "opencode-ai" (1.19.5 was checked):
//   QUORVANE_REAL_TOOLS_PREFIX=<npm prefix where it is installed>.
// Without it the test is skipped. ctest label: real_tools.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/opencode_agent.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "core/agents/process_test_support.hpp"
#include "support/loopback_http_server.hpp"
#include "support/opencode_session.hpp"
#include "support/real_opencode.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "terminal/response_extractor.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::real_opencode;
using test::ScopedWorkingFolder;

struct Turn {
  std::string message;
  std::string answer;  // what the vendor answers
  std::string shown;   // what OpenCode shows of it
};

/// Myanmar's vowel sign AA (U+102B, U+102C) is a character of its own that
/// OpenCode counts no columns: it draws the next character over it, and
/// over a space after it.
const char* const kMyanmarShown = "မင်္ဂလပ၊ ဒက မြန်မာအဖြေ ဖြစ်ပတယ်။ ကျေဇူတင်ပတယ်";

/// Each message and the answer the vendor gives it; the plain answers show
/// that nothing of the one before stays on the screen.
const std::vector<Turn>& turns() {
  static const std::vector<Turn> all = [] {
    const std::vector<std::pair<std::string, std::string>> scripts = {
        {"bengali question", "\u0995\u09cd\u09b7 x50: " + [] {
           std::string s;
           for (int i = 0; i < 50; ++i) s += "\u0995\u09cd\u09b7";
           return s;
         }() + " end"},
        {"malayalam question", "സ്വാഗതം, ഇത് മലയാളം ഉത്തരമാണ്. ക്ഷമ, സ്ത്രീ, പ്രശ്നം, ന്യായം"},
        {"telugu question", "స్వాగతం, ఇది తెలుగు సమాధానం. క్షమ, శ్రీ, ప్రశ్న, స్త్రీ"},
        {"gujarati question", "સ્વાગત છે, આ ગુજરાતી જવાબ છે. ક્ષમા, શ્રી, પ્રશ્ન, સ્ત્રી"},
        {"myanmar question", "မင်္ဂလာပါ၊ ဒါက မြန်မာ အဖြေ ဖြစ်ပါတယ်။ ကျေးဇူးတင်ပါတယ်"},
        {"tamil question", "வணக்கம், இது தமிழ் பதில். க்ஷமா, ஸ்ரீ, பிரச்னை"},
        {"kannada question", "ಸ್ವಾಗತ, ಇದು ಕನ್ನಡ ಉತ್ತರ. ಕ್ಷಮೆ, ಶ್ರೀ, ಪ್ರಶ್ನೆ, ಸ್ತ್ರೀ"},
        {"oriya question", "ସ୍ୱାଗତ, ଏହା ଓଡ଼ିଆ ଉତ୍ତର। କ୍ଷମା, ଶ୍ରୀ, ପ୍ରଶ୍ନ"},
        {"gurmukhi question", "ਸੁਆਗਤ ਹੈ, ਇਹ ਪੰਜਾਬੀ ਜਵਾਬ ਹੈ। ਕ੍ਸ਼, ਸ੍ਰੀ, ਪ੍ਰਸ਼ਨ"},
        {"sinhala question", "ආයුබෝවන්, මෙය සිංහල පිළිතුරකි. ක්‍ෂ, ශ්‍රී, ප්‍රශ්නය"},
        {"khmer question", "សួស្តី នេះជាចម្លើយខ្មែរ។ ក្ស ស្រី ប្រស្នា"},
        {"heart question", "I \u2764 this and I \u2764\ufe0e that, \u2764\ufe0f too"},
        {"devanagari question", "नमस्ते, क्षत्रिय, श्रीमान, विद्यार्थी, क्र, स्क्र, ह्न"},
        {"thai question", "สวัสดีครับ น้ำใจ ที่นี่ ภาษาไทย"},
        {"emoji question", "family \U0001F468\u200d\U0001F469\u200d\U0001F467 keycap 1\ufe0f\u20e3 flag "
                           "\U0001F1EF\U0001F1F5 thumbs \U0001F44D\U0001F3FD smile \u263a\ufe0e"},
        {"korean question", "한글 \u1112\u1161\u11ab 你好 世界 \uff76\uff9e end"},
        {"marks question", "Cafe\u0301 co\u0301 da\u0302\u0301u"},
        // One character of each kind between bars, for the table of widths.
        {"widths question", "|\u0995\u09cd\u09b7|\u0d38\u0d4d\u0d35|\u0c38\u0c4d\u0c35|\u0ab8\u0acd\u0ab5|"
                            "\u0b15\u0b4d\u0b37|\u0915\u094d\u0937|\u0915\u094d\u0930|\u0915\u094d\u0915\u094d\u0915|"
                            "\u2764|\u2764\ufe0e|\u2764\ufe0f|\u1019\u1039\u1019|\u0b95\u0bcd\u0bb7|"
                            "\u0c95\u0ccd\u0cb7|\u0a15\u0a4d\u0a38|\u0d9a\u0dca\u200d\u0dc2|\u1780\u17d2\u179f|"
                            "\u0e19\u0e49\u0e33|\U0001F468\u200d\U0001F469\u200d\U0001F467|\U0001F1EF\U0001F1F5|"
                            "\u1112\u1161\u11ab|\u4f60|\uff76\uff9e|e\u0301|"},
    };
    std::vector<Turn> out;
    for (const auto& [message, answer] : scripts) {
      out.push_back({message, answer, message == "myanmar question" ? kMyanmarShown : answer});
      // No message is a part of another: each is found on the screen alone.
      const std::string script = message.substr(0, message.find(' '));
      const std::string text = "plain answer after " + script;
      out.push_back({"plain after " + script, text, text});
    }
    return out;
  }();
  return all;
}

/// The vendor: answers each message of the answering model with its answer,
/// streamed in parts of at most 420 bytes; the title model gets a title.
class Vendor {
 public:
  Vendor() : server_([this](const test::LoopbackRequest& req) { return reply(req); }) {}
  std::string url(const std::string& path) const { return server_.url(path); }
  std::size_t answered() {
    std::lock_guard lock(mu_);
    return answered_;
  }

 private:
  std::string reply(const test::LoopbackRequest& req) {
    if (req.target.find("/chat/completions") == std::string::npos) {
      return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    const std::optional<Json> body = json::parse(req.body);
    const std::string model = body ? body->value("model", "m1") : "m1";
    std::string answer = "Scripts";
    if (model == "m1" && body && body->contains("messages") && (*body)["messages"].is_array()) {
      const Json& messages = (*body)["messages"];
      for (std::size_t i = messages.size(); i-- > 0;) {
        if (!messages[i].is_object() || messages[i].value("role", "") != "user") continue;
        const std::string asked = messages[i].contains("content") ? messages[i]["content"].dump() : "";
        for (const Turn& turn : turns()) {
          if (asked.find(turn.message) != std::string::npos) answer = turn.answer;
        }
        break;
      }
      std::lock_guard lock(mu_);
      ++answered_;
    }
    const Json usage = {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}};
    if (!body || !body->value("stream", false)) {
      Json whole = {{"id", "c1"}, {"object", "chat.completion"}, {"created", 1}, {"model", model},
                    {"choices", Json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", answer}}},
                                              {"finish_reason", "stop"}}})},
                    {"usage", usage}};
      const std::string text = whole.dump();
      return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
             "\r\nConnection: close\r\n\r\n" + text;
    }
    std::string events;
    const std::u32string scalars = utf8::to_u32(answer);
    std::string part;
    auto send_part = [&] {
      Json delta = {{"role", "assistant"}, {"content", part}};
      Json chunk = {{"id", "c1"}, {"object", "chat.completion.chunk"}, {"created", 1}, {"model", model},
                    {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}}})}};
      events += "data: " + chunk.dump() + "\n\n";
      part.clear();
    };
    for (char32_t c : scalars) {
      std::string one;
      utf8::append(one, c);
      if (part.size() + one.size() > 420) send_part();
      part += one;
    }
    if (!part.empty()) send_part();
    Json last = {{"id", "c1"}, {"object", "chat.completion.chunk"}, {"created", 1}, {"model", model},
                 {"choices", Json::array({{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}})},
                 {"usage", usage}};
    return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
           "Connection: close\r\n\r\n" +
           events + "data: " + last.dump() + "\n\ndata: [DONE]\n\n";
  }

  std::mutex mu_;
  std::size_t answered_ = 0;
  test::LoopbackHttpServer server_;
};

TEST(RealOpenCodeScripts, EveryAnswerReadsAsOpenCodeShowsIt) {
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

  for (const auto& [message, answer, shown] : turns()) {
    SCOPED_TRACE(message);
    const std::size_t before = vendor.answered();
    ASSERT_EQ(agent->send_message(message), std::nullopt);
    ASSERT_TRUE(test::eventually([&] { return vendor.answered() > before; }, std::chrono::seconds(60)));
    std::optional<ResponseExtractor::Extraction> got;
    const bool complete = test::eventually(
        [&] {
          got = ResponseExtractor::extract(pty->screen().rows, message, std::nullopt);
          return got && got->complete && !got->text.empty();
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(complete) << ::testing::PrintToString(pty->screen().rows);
    if (got) {
      EXPECT_EQ(got->text, shown) << ::testing::PrintToString(pty->screen().rows);
    }
  }

  if (const char* dir = std::getenv("QUORVANE_RECORD_DIR"); dir != nullptr && *dir != '\0') {
    // Everything OpenCode wrote, from the session's log.
    std::ifstream log(session.data_directory() / "opencode.log", std::ios::binary);
    ASSERT_TRUE(log);
    std::ofstream raw(fs::path(dir) / "raw_out.bin", std::ios::binary);
    raw << log.rdbuf();
    std::ofstream list(fs::path(dir) / "turns.txt", std::ios::binary);
    for (const Turn& turn : turns()) list << turn.message << '\t' << turn.shown << '\n';
  }
}

}  // namespace
}  // namespace quorvane
