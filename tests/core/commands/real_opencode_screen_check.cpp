// Opt-in check that answers in Chinese and Korean come off the real
// OpenCode's screen as it shows them: OpenCode runs on our pseudo-terminal
// and is driven through the session manager and the command runner, as the
// agent service drives it, against a loopback HTTP server that stands in for
// a model vendor and answers each message with a text chosen for it. Over
// several turns of one conversation, answers several rows long are drawn
// where earlier turns' text stood; each record must hold its answer (line
// breaks aside), and a one-row answer mixing Chinese, Latin words and digits
// must be recorded exactly. A second conversation does the same with answers
// in many scripts: combining marks, a zero-width space, Thai, Devanagari,
// emoji sequences (joined families, keycaps, flags, skin tones, text and
// emoji styles, emoji past U+1F64F), Korean written as jamo and halfwidth
// kana with voiced marks, in messages as well as answers, then plain answers
// that must carry nothing left over from them. A third sends messages OpenCode
// cannot show whole or draws its own way (long pastes, many lines, Chinese
// rows that wrap, format and control characters): each must be answered and
// recorded, and reach the model once.
//
// With QUORVANE_RECORD_OPENCODE_RUN=<folder>, each conversation leaves what
// OpenCode wrote (`raw_out.bin`) and its turns (`turns.txt`, message and
// answer separated by a tab) in <folder>/<conversation>/, to be kept as a
// fixture.
//
// Needs the npm package "opencode-ai" (1.19.5 was checked):
//   QUORVANE_REAL_TOOLS_PREFIX=<npm prefix where it is installed>.
// Without it the test is skipped. ctest label: real_tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "commands/command_runner.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_store.hpp"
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

/// Each message and the answer the vendor gives to it. Answers of several
/// rows are wrapped by OpenCode at its own width; the one-row answers fit a
/// row.
struct Turn {
  std::string message;
  std::string answer;
  bool one_row;
  /// What OpenCode shows of the answer, where it is not the answer itself.
  std::string shown = {};

  const std::string& expected() const { return shown.empty() ? answer : shown; }
};

const std::vector<Turn>& wide_turns() {
  static const std::vector<Turn> list = {
      {"first question about terminals",
       "终端里的每一个汉字都占两个格子，程序只在左边的格子写下这个字，右边的格子留给它自己。"
       "如果右边原来有别的字母，终端会把它清掉，所以屏幕上看到的就是这段回答本身，没有多余的字母，也没有多余的空格。"
       "这一段故意写得很长，好让它在屏幕上占好几行，并且画在上一轮留下的文字上面。"
       "模型一次送来一大段文字，界面一次就多画两三行，新的一行就落在刚才页脚所在的地方，页脚里写着构建和模型的名字。"
       "记录下来的回答里只能有这些汉字和标点，不能夹着页脚里的字母，也不能在两个汉字之间多出空格。",
       false},
      {"second question mixing words", "混合mixed文本 第3行 with 42 个 words", true},
      {"third question in korean",
       "터미널에서 한글 한 글자는 두 칸을 차지합니다. 프로그램은 왼쪽 칸에만 글자를 쓰고 오른쪽 칸은 그 글자의 것으로 "
       "남겨 둡니다. 이 답변은 일부러 길게 써서 화면에서 여러 줄에 걸쳐 보이도록 했고, 이전 차례의 글자 위에 그려집니다. "
       "모델이 한 번에 긴 글을 보내면 화면은 두세 줄을 한꺼번에 더 그리고, 새 줄은 방금 전까지 아래쪽 줄이 있던 자리에 "
       "놓입니다. 기록된 답변에는 그 줄의 글자가 섞이면 안 되고, 글자 사이에 없던 빈칸이 생겨서도 안 됩니다.",
       false},
      {"fourth question short", "你好 世界", true},
      {"fifth question about stale text",
       "第五轮的回答同样很长：屏幕已经被前面几轮的问题、回答和页脚占满，新的回答会一行一行地画在旧文字的位置上。"
       "旧文字里有拉丁字母，也有页脚里的构建和模型名称，它们都不应该出现在记录下来的回答里。"
       "最后再写几句话，让这一段至少占满三行，检查换行的地方也没有丢字或者多字。"
       "屏幕滚动的时候，每一行都向上移动，汉字落在原来是拉丁字母的位置上，右半边的格子不会再被写一次。"
       "终端把那个格子交给左边的汉字，所以屏幕上看不到旧的字母，记录里也不应该有。",
       false},
      {"sixth question digits", "第3行", true},
  };
  return list;
}

// Each character here is one OpenCode writes whole and moves the cursor past.
const std::vector<Turn>& script_turns() {
  static const std::vector<Turn> list = {
      {"marks: Cafe\u0301 and co\u0301 da\u0302\u0301u?",
       "decomposed Cafe\u0301 and co\u0301 da\u0302\u0301u written with combining marks", true},
      // OpenCode gives a zero-width space a cell of its own when it draws the
      // answer, and the last character of its row has no room left: it never
      // shows. (A message holding one cannot be found on its screen for the
      // same reason.)
      {"zero width space question", "zero\u200bwidth space stays between zero and width", true,
       "zero\u200bwidth space stays between zero and widt"},
      {"thai question \u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35",
       "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\u0e40\u0e02\u0e35\u0e22\u0e19\u0e2a\u0e23\u0e30\u0e41\u0e25\u0e30"
       "\u0e27\u0e23\u0e23\u0e13\u0e22\u0e38\u0e01\u0e15\u0e4c\u0e44\u0e27\u0e49\u0e1a\u0e19\u0e41\u0e25\u0e30\u0e25\u0e48\u0e32\u0e07"
       "\u0e1e\u0e22\u0e31\u0e0d\u0e0a\u0e19\u0e30 \u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a "
       "\u0e19\u0e49\u0e33\u0e43\u0e08\u0e14\u0e35\u0e21\u0e32\u0e01 \u0e04\u0e33\u0e15\u0e2d\u0e1a\u0e19\u0e35\u0e49"
       "\u0e22\u0e32\u0e27\u0e1e\u0e2d\u0e17\u0e35\u0e48\u0e08\u0e30\u0e02\u0e36\u0e49\u0e19\u0e2b\u0e25\u0e32\u0e22"
       "\u0e1a\u0e23\u0e23\u0e17\u0e31\u0e14\u0e1a\u0e19\u0e2b\u0e19\u0e49\u0e32\u0e08\u0e2d \u0e41\u0e25\u0e30"
       "\u0e17\u0e38\u0e01\u0e15\u0e31\u0e27\u0e2d\u0e31\u0e01\u0e29\u0e23\u0e15\u0e49\u0e2d\u0e07\u0e2d\u0e22\u0e39\u0e48"
       "\u0e04\u0e23\u0e1a\u0e16\u0e49\u0e27\u0e19 \u0e44\u0e21\u0e48\u0e21\u0e35\u0e2d\u0e30\u0e44\u0e23\u0e2b\u0e32\u0e22"
       "\u0e44\u0e1b\u0e41\u0e25\u0e30\u0e44\u0e21\u0e48\u0e21\u0e35\u0e2d\u0e30\u0e44\u0e23\u0e40\u0e2b\u0e25\u0e37\u0e2d"
       "\u0e04\u0e49\u0e32\u0e07\u0e43\u0e19\u0e04\u0e33\u0e15\u0e2d\u0e1a\u0e16\u0e31\u0e14\u0e44\u0e1b "
       "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\u0e40\u0e02\u0e35\u0e22\u0e19\u0e15\u0e34\u0e14\u0e01\u0e31\u0e19"
       "\u0e42\u0e14\u0e22\u0e44\u0e21\u0e48\u0e40\u0e27\u0e49\u0e19\u0e27\u0e23\u0e23\u0e04\u0e23\u0e30\u0e2b\u0e27\u0e48\u0e32\u0e07"
       "\u0e04\u0e33 \u0e08\u0e36\u0e07\u0e15\u0e31\u0e14\u0e1a\u0e23\u0e23\u0e17\u0e31\u0e14\u0e01\u0e25\u0e32\u0e07\u0e04\u0e33\u0e44\u0e14\u0e49",
       false},
      {"devanagari question \u0928\u092e\u0938\u094d\u0924\u0947",
       "\u0928\u092e\u0938\u094d\u0924\u0947 \u0926\u0941\u0928\u093f\u092f\u093e\u0964 \u092f\u0939 \u0909\u0924\u094d\u0924\u0930 "
       "\u0915\u0908 \u092a\u0902\u0915\u094d\u0924\u093f\u092f\u094b\u0902 \u092e\u0947\u0902 \u092b\u0948\u0932\u093e "
       "\u0939\u0941\u0906 \u0939\u0948 \u0924\u093e\u0915\u093f \u0938\u094d\u0915\u094d\u0930\u0940\u0928 \u092a\u0930 "
       "\u0939\u0930 \u0905\u0915\u094d\u0937\u0930, \u092e\u093e\u0924\u094d\u0930\u093e \u0914\u0930 \u0939\u0932\u0928\u094d\u0924 "
       "\u0905\u092a\u0928\u0940 \u091c\u0917\u0939 \u092a\u0930 \u0930\u0939\u0947\u0964 \u0915\u094d\u0937\u0924\u094d\u0930\u093f\u092f, "
       "\u0936\u094d\u0930\u0940\u092e\u093e\u0928, \u0935\u093f\u0926\u094d\u092f\u093e\u0930\u094d\u0925\u0940 \u0914\u0930 "
       "\u0939\u093f\u0928\u094d\u0926\u0940 \u091c\u0948\u0938\u0947 \u0936\u092c\u094d\u0926 \u0938\u0902\u092f\u0941\u0915\u094d\u0924 "
       "\u0905\u0915\u094d\u0937\u0930\u094b\u0902 \u0938\u0947 \u092c\u0928\u0924\u0947 \u0939\u0948\u0902 \u0914\u0930 "
       "\u0905\u0917\u0932\u0947 \u0909\u0924\u094d\u0924\u0930 \u092e\u0947\u0902 \u0915\u0941\u091b \u092d\u0940 "
       "\u092c\u091a\u093e \u0928\u0939\u0940\u0902 \u0930\u0939\u0928\u093e \u091a\u093e\u0939\u093f\u090f\u0964",
       false},
      {"emoji question \U0001F680 and \u263a\ufe0e",
       "family \U0001F468\u200d\U0001F469\u200d\U0001F467 keycap 1\ufe0f\u20e3 smile \u263a\ufe0e heart \u2764\ufe0f "
       "flags \U0001F1EF\U0001F1F5\U0001F1EB\U0001F1F7 thumbs \U0001F44D\U0001F3FD end",
       true},
      {"rocket question", "rocket \U0001F680 end tools \U0001F6E0\ufe0f \U0001F9EA and \U0001F6E0 as text", true},
      {"korean jamo question \u1112\u1161\u11ab",
       "jamo \u1112\u1161\u11ab\u1100\u1173\u11af and kana \uff76\uff9e\uff77\uff9e\uff78\uff9e done", true},
      {"long emoji question",
       "Emoji over several rows: \U0001F680 launch, \U0001F9EA test, \U0001F6E0\ufe0f fix, \U0001F44D\U0001F3FB "
       "\U0001F44D\U0001F3FF thumbs, \U0001F1EF\U0001F1F5 \U0001F1E9\U0001F1EA \U0001F1E7\U0001F1F7 flags, "
       "\U0001F468\u200d\U0001F469\u200d\U0001F467\u200d\U0001F466 family, #\ufe0f\u20e3 2\ufe0f\u20e3 keycaps, "
       "\u2764\ufe0f heart, \u263a\ufe0e smile, Cafe\u0301 na\u0308ive, \u1112\u1161\u11ab\u1100\u1173\u11af "
       "jamo, \uff76\uff9e\uff77\uff9e kana, \u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35 Thai, "
       "\u0928\u092e\u0938\u094d\u0924\u0947 Devanagari, \u0938\u094d\u0915\u094d\u0930\u0940\u0928 conjunct, "
       "and the same again: "
       "\U0001F680\U0001F9EA\U0001F6E0\ufe0f\U0001F44D\U0001F3FD\U0001F1EF\U0001F1F5 "
       "\U0001F468\u200d\U0001F469\u200d\U0001F467 1\ufe0f\u20e3 \u2764\ufe0f \u263a\ufe0e to fill the rows.",
       false},
      {"plain question after them", "\u4f60\u597d \u4e16\u754c", true},
      {"second plain question", "a plain answer with nothing left over", true},
      {"third plain question", "\ud55c\uad6d\uc5b4 \ub2f5\ubcc0 and Latin words", true},
  };
  return list;
}

/// The conversation the vendor answers now.
const std::vector<Turn>* g_turns = &wide_turns();
/// The last user message of every request for an answer, in order.
std::mutex g_asked_mu;
std::vector<std::string> g_asked;

/// The model that names sessions; the one that answers is "m1".
constexpr const char* kTitleModel = "t1";

std::string http(const std::string& type, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

/// The text of the last user message of a chat completion request.
std::string last_user_text(const Json& body) {
  if (!body.contains("messages") || !body["messages"].is_array()) return {};
  const Json& messages = body["messages"];
  for (std::size_t i = messages.size(); i-- > 0;) {
    const Json& m = messages[i];
    if (!m.is_object() || m.value("role", "") != "user") continue;
    return m.contains("content") ? m["content"].dump() : std::string();
  }
  return {};
}

/// `text` cut into pieces of about `size` bytes, never inside a character.
std::vector<std::string> pieces_of(const std::string& text, std::size_t size) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.size(), at + size);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

/// A vendor of OpenAI chat completions, streamed or not: the title model
/// gets a short title, the answering model the answer of the turn whose
/// message is the last user message. A streamed answer comes in parts of
/// two rows or more, as a model may send it, so OpenCode draws it growing
/// by several rows at a time over what its screen showed there: its own
/// footer, which stood a few rows below the answer, among it.
test::LoopbackHttpServer::PacedReply vendor_reply(const test::LoopbackRequest& req) {
  test::LoopbackHttpServer::PacedReply reply;
  if (req.target.find("/chat/completions") == std::string::npos) {
    reply.parts = {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
    return reply;
  }
  const std::optional<Json> body = json::parse(req.body);
  const std::string model = body ? body->value("model", "m1") : "m1";
  std::string answer = "no turn matched";
  if (model == kTitleModel) {
    answer = "Wide characters";
  } else if (body) {
    const std::string asked = last_user_text(*body);
    for (const Turn& turn : *g_turns) {
      // The request holds the message as JSON text: line breaks escaped.
      const std::string quoted = Json(turn.message).dump();
      if (asked.find(turn.message) != std::string::npos ||
          asked.find(std::string_view(quoted).substr(1, quoted.size() - 2)) != std::string::npos) {
        answer = turn.answer;
      }
    }
    std::lock_guard<std::mutex> lock(g_asked_mu);
    g_asked.push_back(asked);
  }
  const bool stream = body && body->value("stream", false);
  const Json usage = {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}};
  if (!stream) {
    Json whole = {{"id", "c1"}, {"object", "chat.completion"}, {"created", 1}, {"model", model},
                  {"choices", Json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", answer}}},
                                            {"finish_reason", "stop"}}})},
                  {"usage", usage}};
    reply.parts = {http("application/json", whole.dump())};
    return reply;
  }
  reply.parts.push_back("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                        "Connection: close\r\n\r\n");
  bool first = true;
  for (const std::string& piece : pieces_of(answer, 420)) {
    Json delta = {{"content", piece}};
    if (first) delta["role"] = "assistant";
    first = false;
    Json chunk = {{"id", "c1"}, {"object", "chat.completion.chunk"}, {"created", 1}, {"model", model},
                  {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}}})}};
    reply.parts.push_back("data: " + chunk.dump() + "\n\n");
  }
  Json last = {{"id", "c1"}, {"object", "chat.completion.chunk"}, {"created", 1}, {"model", model},
               {"choices", Json::array({{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}})},
               {"usage", usage}};
  reply.parts.push_back("data: " + last.dump() + "\n\ndata: [DONE]\n\n");
  reply.pause = std::chrono::milliseconds(400);
  return reply;
}

/// Whether `recorded` is `given` with line breaks of its own: where OpenCode
/// wrapped a row, inside a word or at a space (which the row break takes),
/// and blank rows between paragraphs. Every other character, spaces
/// included, must be the same.
bool same_but_line_breaks(const std::string& recorded, const std::string& given) {
  std::size_t i = 0, j = 0;
  while (i < recorded.size() && j < given.size()) {
    if (recorded[i] == '\n') {
      while (i < recorded.size() && recorded[i] == '\n') ++i;
      if (given[j] == ' ' || given[j] == '\n') {
        while (j < given.size() && given[j] == '\n') ++j;
        if (j < given.size() && given[j] == ' ') ++j;
      }
      continue;
    }
    if (recorded[i] != given[j]) return false;
    ++i;
    ++j;
  }
  return i == recorded.size() && j == given.size();
}

/// With QUORVANE_RECORD_OPENCODE_RUN set, leaves what OpenCode wrote and
/// the turns in <that folder>/<name>/ when the conversation ends, however it
/// ends.
class RunRecorder {
 public:
  RunRecorder(const test::OpenCodeSessionFixture& session, const std::vector<Turn>& turns, const std::string& name)
      : session_(session), turns_(turns) {
    const char* dir = std::getenv("QUORVANE_RECORD_OPENCODE_RUN");
    if (dir != nullptr && *dir != '\0') folder_ = fs::path(dir) / name;
  }
  ~RunRecorder() { save(); }
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  void save() {
    if (folder_.empty() || saved_) return;
    saved_ = true;
    std::error_code ec;
    fs::create_directories(folder_, ec);
    fs::copy_file(session_.data_directory() / "opencode.log", folder_ / "raw_out.bin",
                  fs::copy_options::overwrite_existing, ec);
    std::string list;
    for (const Turn& turn : turns_) list += turn.message + "\t" + turn.expected() + "\n";
    test::write_text(folder_ / "turns.txt", list);
  }

 private:
  const test::OpenCodeSessionFixture& session_;
  const std::vector<Turn>& turns_;
  fs::path folder_;
  bool saved_ = false;
};

/// One conversation of `turns` with the real OpenCode, driven through the
/// session manager and the command runner: each turn must complete with its
/// answer recorded as given (line breaks aside where it fills several rows),
/// and the conversation must hold the same.
void run_conversation(const fs::path& opencode, const std::vector<Turn>& turns, const std::string& name) {
  g_turns = &turns;
  test::LoopbackHttpServer vendor{&vendor_reply};
  test::OpenCodeSessionFixture session;
  session.use_program(opencode.string());
  ScopedWorkingFolder in_project(test::loopback_opencode_project(session.home(), vendor.url("/v1"), kTitleModel));
  test::QuietOpenCode quiet;
  RunRecorder recorder(session, turns, name);

  AgentResponse started = session.manager().start_session();
  ASSERT_TRUE(started.ok) << started.error.value_or("");

  CommandStore store{session.home() / "commands"};
  ConversationStore conversations{
      ConversationStore::Options{.directory = session.home() / "conversations", .command_running = {}, .now_ms = {}}};
  CommandRunner::Options options;
  options.session_manager = &session.manager();
  options.store = &store;
  options.conversations = &conversations;
  CommandRunner runner(std::move(options));
  const std::string conversation = conversations.create("opencode").value().id;

  for (std::size_t i = 0; i < turns.size(); ++i) {
    const Turn& turn = turns[i];
    SCOPED_TRACE(turn.message);
    conversations.append(conversation, "user", turn.message);
    CommandContext context;
    context.conversationID = conversation;
    AgentResponse queued = runner.submit(turn.message, context, std::string("opencode"));
    ASSERT_TRUE(queued.ok) << queued.error.value_or("");
    std::optional<CommandInfo> done;
    ASSERT_TRUE(test::eventually([&] {
      done = store.get(queued.command_id.value_or(""));
      return done && !is_open(done->status);
    }));
    EXPECT_EQ(done->status, CommandStatus::completed) << done->raw_output.value_or("") << done->error.value_or("");
    const std::string recorded = done->response.value_or("");
    if (turn.one_row) {
      EXPECT_EQ(recorded, turn.expected());
    } else {
      EXPECT_TRUE(same_but_line_breaks(recorded, turn.expected())) << "recorded:\n" << recorded;
      EXPECT_NE(recorded.find('\n'), std::string::npos) << "not drawn over several rows: " << recorded;
    }
    // The answer reaches the conversation after its record: the next message
    // follows it there.
    ASSERT_TRUE(test::eventually([&] { return conversations.get(conversation)->messages.size() >= 2 * (i + 1); }));
  }
  // The conversation holds each answer as recorded.
  ASSERT_TRUE(test::eventually([&] { return conversations.get(conversation)->messages.size() >= 2 * turns.size(); }));
  const ConversationRecord record = *conversations.get(conversation);
  for (std::size_t i = 0; i < turns.size(); ++i) {
    EXPECT_EQ(record.messages[2 * i + 1].role, "assistant");
    if (turns[i].one_row) {
      EXPECT_EQ(record.messages[2 * i + 1].text, turns[i].expected());
    }
  }
  EXPECT_TRUE(session.manager().stop_session().ok);
  recorder.save();
}

/// Messages OpenCode cannot show whole or draws its own way: long pastes,
/// many lines, rows of Chinese that wrap after prefixes of odd and even
/// length, format and control characters. Each is tagged at its start so
/// that the vendor knows which one it was asked.
const std::vector<Turn>& message_turns() {
  static const std::vector<Turn> list = [] {
    std::vector<Turn> turns;
    const auto add = [&turns](const std::string& body) {
      char tag[16];
      std::snprintf(tag, sizeof tag, "m%02zu ", turns.size());
      turns.push_back({tag + body, std::string("Answer to ") + tag + "is here.", true});
    };
    const auto log = [](std::size_t bytes, const char* separator) {
      std::string out;
      for (int i = 0; out.size() < bytes; ++i) {
        if (!out.empty()) out += separator;
        out += "line" + std::to_string(i) + " of a pasted log with some words";
      }
      return out;
    };
    add(log(4096, " "));
    add(log(8192, " "));
    add(log(16384, " "));
    add(log(4096, "\n"));
    for (const char* prefix : {"x", "xy"}) {
      for (int n : {10, 45, 57, 58, 60, 90}) {
        std::string text = prefix;
        for (int i = 0; i < n; ++i) text += i % 4 == 0 ? "汉" : i % 4 == 1 ? "字" : i % 4 == 2 ? "测" : "试";
        add(text);
      }
    }
    add("zero\u200bwidth space from phone");
    add("word\u2060joiner text");
    add("soft\u00adhyphen text");
    add("left\u200eto right mark");
    add("c1 \u0080x\u008b controls from phone");
    add("plain at the end");
    return turns;
  }();
  return list;
}

TEST(RealOpenCodeScreen, MessagesOpenCodeDrawsInPartAreSentOnceAndAnswered) {
  const std::optional<fs::path> opencode = real_opencode();
  if (!opencode) GTEST_SKIP() << "set QUORVANE_REAL_TOOLS_PREFIX to an npm prefix that has opencode-ai";
  {
    std::lock_guard<std::mutex> lock(g_asked_mu);
    g_asked.clear();
  }
  run_conversation(*opencode, message_turns(), "messages");
  // Each message reached the model once (OpenCode sends the conversation so
  // far with every turn: its last user message names the turn).
  std::lock_guard<std::mutex> lock(g_asked_mu);
  for (const Turn& turn : message_turns()) {
    // The message as JSON text begins with its tag.
    const std::string tag = "\"" + turn.message.substr(0, 4);
    const auto asked = std::count_if(g_asked.begin(), g_asked.end(),
                                     [&](const std::string& text) { return text.find(tag) != std::string::npos; });
    EXPECT_EQ(asked, 1) << tag;
  }
}

TEST(RealOpenCodeScreen, WideAnswersAreRecordedAsOpenCodeShowsThem) {
  const std::optional<fs::path> opencode = real_opencode();
  if (!opencode) GTEST_SKIP() << "set QUORVANE_REAL_TOOLS_PREFIX to an npm prefix that has opencode-ai";
  run_conversation(*opencode, wide_turns(), "wide");
}

TEST(RealOpenCodeScreen, AnswersInManyScriptsAreRecordedAsOpenCodeShowsThem) {
  const std::optional<fs::path> opencode = real_opencode();
  if (!opencode) GTEST_SKIP() << "set QUORVANE_REAL_TOOLS_PREFIX to an npm prefix that has opencode-ai";
  run_conversation(*opencode, script_turns(), "scripts");
}

}  // namespace
}  // namespace quorvane
