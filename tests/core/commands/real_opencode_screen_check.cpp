// Opt-in check that answers in Chinese and Korean come off the real
// OpenCode's screen as it shows them: OpenCode runs on our pseudo-terminal
// and is driven through the session manager and the command runner, as the
// agent service drives it, against a loopback HTTP server that stands in for
// a model vendor and answers each message with a text chosen for it. Over
// several turns of one conversation, answers several rows long are drawn
// where earlier turns' text stood; each record must hold its answer (line
// breaks aside), and a one-row answer mixing Chinese, Latin words and digits
// must be recorded exactly.
//
// Needs the npm package "opencode-ai" (1.19.5 was checked):
//   QUORVANE_REAL_TOOLS_PREFIX=<npm prefix where it is installed>.
// Without it the test is skipped. ctest label: real_tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "commands/command_runner.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_store.hpp"
#include "core/agents/process_test_support.hpp"
#include "support/loopback_http_server.hpp"
#include "support/opencode_session.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

/// Each message and the answer the vendor gives to it. Answers of several
/// rows are wrapped by OpenCode at its own width; the one-row answers fit a
/// row.
struct Turn {
  std::string message;
  std::string answer;
  bool one_row;
};

const std::vector<Turn>& turns() {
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
    for (const Turn& turn : turns()) {
      if (asked.find(turn.message) != std::string::npos) answer = turn.answer;
    }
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

/// Works in `dir` for the test's lifetime: the agent starts OpenCode in the
/// working folder of the process.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedWorkingFolder() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  fs::path old_;
};

std::optional<fs::path> real_opencode() {
  const char* prefix = std::getenv("QUORVANE_REAL_TOOLS_PREFIX");
  if (prefix == nullptr || *prefix == '\0') return std::nullopt;
  for (const fs::path& program : {fs::path(prefix) / "node_modules" / ".bin" / "opencode",
                                  fs::path(prefix) / "bin" / "opencode"}) {
    std::error_code ec;
    if (fs::exists(program, ec)) return program;
  }
  return std::nullopt;
}

TEST(RealOpenCodeScreen, WideAnswersAreRecordedAsOpenCodeShowsThem) {
  const std::optional<fs::path> opencode = real_opencode();
  if (!opencode) GTEST_SKIP() << "set QUORVANE_REAL_TOOLS_PREFIX to an npm prefix that has opencode-ai";

  test::LoopbackHttpServer vendor{&vendor_reply};
  test::OpenCodeSessionFixture session;
  session.use_program(opencode->string());
  test::write_text(session.home() / ".config" / "opencode" / "opencode.json",
                   R"({"autoupdate": false, "share": "disabled", "model": "loop/m1", "small_model": "loop/)" +
                       std::string(kTitleModel) + R"(",
  "provider": {"loop": {"name": "Loop", "npm": "@ai-sdk/openai-compatible",
    "options": {"baseURL": ")" + vendor.url("/v1") + R"(", "apiKey": "k-loop"},
    "models": {"m1": {"name": "M1"}, ")" + kTitleModel + R"(": {"name": "T1"}}}}})");
  const fs::path project = session.home() / "project";
  fs::create_directories(project);
  ScopedWorkingFolder in_project(project);
  ScopedEnv no_models_fetch("OPENCODE_DISABLE_MODELS_FETCH", "1");
  ScopedEnv no_autoupdate("OPENCODE_DISABLE_AUTOUPDATE", "1");
  ScopedEnv no_share("OPENCODE_DISABLE_SHARE", "1");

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

  for (const Turn& turn : turns()) {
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
    ASSERT_EQ(done->status, CommandStatus::completed)
        << done->raw_output.value_or("") << done->error.value_or("");
    const std::string recorded = done->response.value_or("");
    if (turn.one_row) {
      EXPECT_EQ(recorded, turn.answer);
    } else {
      EXPECT_TRUE(same_but_line_breaks(recorded, turn.answer)) << "recorded:\n" << recorded;
      EXPECT_NE(recorded.find('\n'), std::string::npos) << "not drawn over several rows: " << recorded;
    }
  }
  // The conversation holds each answer as recorded.
  ASSERT_TRUE(test::eventually([&] { return conversations.get(conversation)->messages.size() >= 2 * turns().size(); }));
  const ConversationRecord record = *conversations.get(conversation);
  for (std::size_t i = 0; i < turns().size(); ++i) {
    EXPECT_EQ(record.messages[2 * i + 1].role, "assistant");
    if (turns()[i].one_row) {
      EXPECT_EQ(record.messages[2 * i + 1].text, turns()[i].answer);
    }
  }
  EXPECT_TRUE(session.manager().stop_session().ok);
}

}  // namespace
}  // namespace quorvane
