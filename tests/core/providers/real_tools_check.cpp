// Opt-in check that the real Claude Code, OpenCode, Codex and pi accept the
// settings files our stores write: each tool is pointed, through a file
// written by the store, at a loopback HTTP server that stands in for a model
// vendor, and must send its request there with our key and model and print
// the vendor's answer. Files a user wrote by hand, without the optional keys
// that the listing fills in, are saved the way the provider pages save them
// (the listed entry with the key the user typed) and must work as well.
//
// Needs the npm packages "@anthropic-ai/claude-code", "opencode-ai",
// "@openai/codex" and "@earendil-works/pi-coding-agent":
//   QUORVANE_REAL_TOOLS_PREFIX=<npm prefix where they are installed>, or
//   QUORVANE_REAL_TOOLS=1 to install them into a temporary prefix (network).
// Without either, every test is skipped; so is a test whose tool the prefix
// lacks. A prefix may hold one tool of a chosen version, such as pi 0.73
// (`npm install --prefix <dir> @mariozechner/pi-coding-agent@0.73.1`); the
// newer pi releases need Node.js 22.19 or later. ctest label: real_tools.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agents/child_process.hpp"
#include "base/json.hpp"
#include "providers/claude_config_store.hpp"
#include "providers/codex_provider_config_store.hpp"
#include "providers/opencode_provider_config_store.hpp"
#include "providers/pi_provider_config_store.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAnswer = "pong-from-loopback";

/// A model vendor: answers Anthropic messages and OpenAI chat completions
/// (streamed or not) with one fixed text.
struct VendorReplies {
  static std::string http(const std::string& type, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

  static std::string reply_for(const test::LoopbackRequest& req) {
    std::optional<Json> body = json::parse(req.body);
    std::string model = body && body->contains("model") && (*body)["model"].is_string() ? (*body)["model"].get<std::string>() : "m";
    bool stream = body && body->value("stream", false);
    if (req.target.find("/chat/completions") != std::string::npos) {
      Json first = {{"id", "c1"}, {"object", "chat.completion.chunk"}, {"created", 1}, {"model", model},
                    {"choices", Json::array({{{"index", 0}, {"delta", {{"role", "assistant"}, {"content", kAnswer}}},
                                              {"finish_reason", nullptr}}})}};
      Json last = {{"id", "c1"}, {"object", "chat.completion.chunk"}, {"created", 1}, {"model", model},
                   {"choices", Json::array({{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}})},
                   {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}}}};
      if (stream) {
        return http("text/event-stream", "data: " + first.dump() + "\n\ndata: " + last.dump() + "\n\ndata: [DONE]\n\n");
      }
      Json whole = {{"id", "c1"}, {"object", "chat.completion"}, {"created", 1}, {"model", model},
                    {"choices", Json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", kAnswer}}},
                                              {"finish_reason", "stop"}}})},
                    {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}}}};
      return http("application/json", whole.dump());
    }
    if (req.target.find("/responses") != std::string::npos) {
      // The Responses API, streamed: the text, then the completed response.
      Json usage = {{"input_tokens", 1}, {"input_tokens_details", nullptr}, {"output_tokens", 1},
                    {"output_tokens_details", nullptr}, {"total_tokens", 2}};
      Json item = {{"type", "message"}, {"role", "assistant"}, {"id", "msg_1"}, {"status", "completed"},
                   {"content", Json::array({{{"type", "output_text"}, {"text", kAnswer}, {"annotations", Json::array()}}})}};
      std::vector<std::pair<std::string, Json>> events = {
          {"response.created", {{"type", "response.created"}, {"response", {{"id", "resp_1"}, {"model", model}}}}},
          {"response.output_item.added",
           {{"type", "response.output_item.added"}, {"output_index", 0},
            {"item", {{"type", "message"}, {"role", "assistant"}, {"id", "msg_1"}, {"content", Json::array()}}}}},
          {"response.output_text.delta",
           {{"type", "response.output_text.delta"}, {"item_id", "msg_1"}, {"output_index", 0}, {"content_index", 0},
            {"delta", kAnswer}}},
          {"response.output_item.done", {{"type", "response.output_item.done"}, {"output_index", 0}, {"item", item}}},
          {"response.completed",
           {{"type", "response.completed"},
            {"response", {{"id", "resp_1"}, {"model", model}, {"status", "completed"}, {"output", Json::array({item})},
                          {"usage", usage}}}}},
      };
      std::string sse;
      for (const auto& [name, data] : events) sse += "event: " + name + "\ndata: " + data.dump() + "\n\n";
      return http("text/event-stream", sse);
    }
    if (req.target.find("/v1/messages") != std::string::npos) {
      Json usage = {{"input_tokens", 1}, {"output_tokens", 1}};
      if (!stream) {
        Json whole = {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"model", model},
                      {"content", Json::array({{{"type", "text"}, {"text", kAnswer}}})}, {"stop_reason", "end_turn"},
                      {"stop_sequence", nullptr}, {"usage", usage}};
        return http("application/json", whole.dump());
      }
      std::vector<std::pair<std::string, Json>> events = {
          {"message_start", {{"type", "message_start"}, {"message", {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"},
                                                                    {"model", model}, {"content", Json::array()},
                                                                    {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                                                                    {"usage", usage}}}}},
          {"content_block_start", {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}},
          {"content_block_delta", {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", kAnswer}}}}},
          {"content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}},
          {"message_delta", {{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                             {"usage", {{"output_tokens", 1}}}}},
          {"message_stop", {{"type", "message_stop"}}},
      };
      std::string sse;
      for (const auto& [name, data] : events) sse += "event: " + name + "\ndata: " + data.dump() + "\n\n";
      return http("text/event-stream", sse);
    }
    return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }

};

struct RunResult {
  std::optional<ExitStatus> status;
  std::string output;
};

RunResult run(const fs::path& program, std::vector<std::string> args, std::vector<std::string> env, const fs::path& cwd) {
  RunResult result;
  auto child = ChildProcess::spawn(SpawnRequest{program.string(), std::move(args), std::move(env), cwd.string()});
  if (!child) {
    result.output = child.error();
    return result;
  }
  result.status = (*child)->pump_until_exit(ChildProcess::Clock::now() + 300s,
                                            [&](std::string_view bytes) { result.output.append(bytes); });
  if (!result.status) (*child)->stop(Millis(3000));
  return result;
}

/// A prefix this program installed itself; removed when the tests end.
fs::path g_installed_prefix;

class RemoveInstalledPrefix : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    if (!g_installed_prefix.empty()) fs::remove_all(g_installed_prefix, ec);
  }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new RemoveInstalledPrefix);

/// The npm prefix holding both tools, installed on first use when asked to.
std::optional<fs::path> tools_prefix() {
  static std::optional<fs::path> prefix = []() -> std::optional<fs::path> {
    if (const char* p = std::getenv("QUORVANE_REAL_TOOLS_PREFIX"); p != nullptr && *p != '\0') return fs::path(p);
    const char* wanted = std::getenv("QUORVANE_REAL_TOOLS");
    if (wanted == nullptr || std::string(wanted) != "1") return std::nullopt;
    fs::path dir = fs::temp_directory_path() / ("quorvane-real-tools-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    g_installed_prefix = dir;
    std::vector<std::string> env = current_environment();
    RunResult r = run("/usr/bin/npm", {"install", "--prefix", dir.string(), "--no-audit", "--no-fund",
                                       "@anthropic-ai/claude-code", "opencode-ai", "@openai/codex",
                                       "@earendil-works/pi-coding-agent"}, env, dir);
    if (!r.status || r.status->code != 0) {
      ADD_FAILURE() << "npm install failed:\n" << r.output;
      return std::nullopt;
    }
    return dir;
  }();
  return prefix;
}

/// The listed provider `id`; an empty entry when none is listed.
template <typename Entry>
Entry listed_entry(const std::vector<Entry>& listed, const std::string& id) {
  for (const Entry& e : listed) {
    if (e.id == id) return e;
  }
  return Entry{};
}

class RealToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix = tools_prefix();
    if (!prefix) GTEST_SKIP() << "set QUORVANE_REAL_TOOLS=1 or QUORVANE_REAL_TOOLS_PREFIX to run";
  }
  /// The tool's program in the prefix (installed there locally, or with
  /// `npm install -g --prefix`); the test is skipped without it.
  std::optional<fs::path> tool(const std::string& name) const {
    for (const fs::path& program : {*prefix / "node_modules" / ".bin" / name, *prefix / "bin" / name}) {
      std::error_code ec;
      if (fs::exists(program, ec)) return program;
    }
    return std::nullopt;
  }
  /// OpenCode's environment: the loopback vendor only, nothing fetched.
  std::vector<std::string> opencode_env() const {
    std::vector<std::string> env = base_env();
    env.push_back("OPENCODE_DISABLE_MODELS_FETCH=1");
    env.push_back("OPENCODE_DISABLE_AUTOUPDATE=1");
    env.push_back("OPENCODE_DISABLE_SHARE=1");
    return env;
  }
  std::vector<std::string> base_env() const {
    return {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home.path().string(),
            "XDG_CONFIG_HOME=" + (home.path() / ".config").string(), "TERM=dumb", "NO_COLOR=1", "CI=1"};
  }

  test::TempHome home;
  std::optional<fs::path> prefix;
  /// The vendor on 127.0.0.1, recording every request.
  test::LoopbackHttpServer vendor{&VendorReplies::reply_for};
};

TEST_F(RealToolsTest, ClaudeCodeUsesTheProviderWeSaved) {
  std::optional<fs::path> claude = tool("claude");
  if (!claude) GTEST_SKIP() << "claude is not in the prefix";
  test::write_text(ClaudeConfigStore::resolve_config_path(),
                   R"({"includeCoAuthoredBy": false, "env": {"DISABLE_ERROR_REPORTING": "1"}, "api_format": "x"})");
  std::string base = vendor.url("");
  auto saved = ClaudeConfigStore::save(ClaudeProviderEntry{
      "", " " + base + " ", "tok-real-1",
      {{"sonnet", "loop-sonnet", "Loop Sonnet"}, {"opus", "loop-opus", ""}, {"haiku", "loop-haiku", ""}}, {}});
  ASSERT_TRUE(saved) << saved.error();

  std::vector<std::string> env = base_env();
  env.push_back("DISABLE_TELEMETRY=1");
  env.push_back("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1");
  env.push_back("DISABLE_AUTOUPDATER=1");
  RunResult r = run(*claude, {"-p", "ping"}, env, home.path());
  ASSERT_TRUE(r.status) << "claude did not finish:\n" << r.output;
  EXPECT_EQ(r.status->code, 0) << r.output;
  EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;

  std::vector<test::LoopbackRequest> seen = vendor.received();
  auto message = std::find_if(seen.begin(), seen.end(), [](const test::LoopbackRequest& q) {
    return q.method == "POST" && q.target.rfind("/v1/messages", 0) == 0;
  });
  ASSERT_NE(message, seen.end()) << "no request reached the loopback vendor";
  EXPECT_EQ(message->headers["authorization"], "Bearer tok-real-1");
  std::optional<Json> body = json::parse(message->body);
  ASSERT_TRUE(body);
  std::string model = body->value("model", "");
  EXPECT_TRUE(model == "loop-sonnet" || model == "loop-opus" || model == "loop-haiku") << model;
}

TEST_F(RealToolsTest, OpenCodeUsesTheProviderWeSaved) {
  std::optional<fs::path> opencode = tool("opencode");
  if (!opencode) GTEST_SKIP() << "opencode is not in the prefix";
  test::write_text(OpenCodeProviderConfigStore::resolve_config_path(), R"({"autoupdate": false, "share": "disabled"})");
  std::string base = vendor.url("/v1/");
  auto saved = OpenCodeProviderConfigStore::save(
      OpenCodeProviderEntry{"loop", "Loop Vendor", "", base, "oc-key-9", {{"m1", "Model One"}}});
  ASSERT_TRUE(saved) << saved.error();

  RunResult r = run(*opencode, {"run", "-m", "loop/m1", "ping"}, opencode_env(), home.path());
  ASSERT_TRUE(r.status) << "opencode did not finish:\n" << r.output;
  EXPECT_EQ(r.status->code, 0) << r.output;
  EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;

  std::vector<test::LoopbackRequest> seen = vendor.received();
  auto chat = std::find_if(seen.begin(), seen.end(), [](const test::LoopbackRequest& q) {
    return q.method == "POST" && q.target == "/v1/chat/completions";
  });
  ASSERT_NE(chat, seen.end()) << "no request reached the loopback vendor";
  EXPECT_EQ(chat->headers["authorization"], "Bearer oc-key-9");
  std::optional<Json> body = json::parse(chat->body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->value("model", ""), "m1");
}

/// The first POST the vendor received whose target holds `part`.
std::optional<test::LoopbackRequest> first_post(const test::LoopbackHttpServer& vendor, const std::string& part) {
  for (const test::LoopbackRequest& q : vendor.received()) {
    if (q.method == "POST" && q.target.find(part) != std::string::npos) return q;
  }
  return std::nullopt;
}

// A config.toml written by hand: the provider's table holds only its
// base_url. The page lists it with its id as name and the default wire API;
// the user types a key and saves.
TEST_F(RealToolsTest, CodexUsesAHandWrittenProviderSavedFromTheList) {
  std::optional<fs::path> codex = tool("codex");
  if (!codex) GTEST_SKIP() << "codex is not in the prefix";
  const fs::path config = CodexProviderConfigStore::resolve_config_path();
  test::write_text(config, "model_provider = \"q\"\nmodel = \"m\"\n\n[model_providers.q]\nbase_url = \"" +
                               vendor.url("/v1") + "\"\n");
  CodexProviderEntry q = listed_entry(CodexProviderConfigStore::list(config).providers, "q");
  ASSERT_EQ(q.id, "q");
  q.api_key = "sk-codex-7";
  auto saved = CodexProviderConfigStore::save(q, config);
  ASSERT_TRUE(saved) << saved.error();

  std::vector<std::string> env = base_env();
  env.push_back("CODEX_HOME=" + (home.path() / ".codex").string());
  RunResult r = run(*codex, {"exec", "--skip-git-repo-check", "ping"}, env, home.path());
  ASSERT_TRUE(r.status) << "codex did not finish:\n" << r.output;
  EXPECT_EQ(r.status->code, 0) << r.output;
  EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
  std::optional<test::LoopbackRequest> request = first_post(vendor, "/responses");
  ASSERT_TRUE(request) << "no request reached the loopback vendor\n" << r.output;
  EXPECT_EQ(request->headers["authorization"], "Bearer sk-codex-7");
  std::optional<Json> body = json::parse(request->body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->value("model", ""), "m");
}

// A models.json written by hand: a provider without "api" and a model
// without "name", chosen as pi's default; the user types a key and saves.
TEST_F(RealToolsTest, PiUsesAHandWrittenProviderSavedFromTheList) {
  std::optional<fs::path> pi = tool("pi");
  if (!pi) GTEST_SKIP() << "pi is not in the prefix";
  const fs::path models = PiProviderConfigStore::resolve_models_path();
  const fs::path settings = PiProviderConfigStore::resolve_settings_path(models);
  test::write_text(models, R"({"providers":{"fk":{"baseUrl":")" + vendor.url("") +
                               R"(","models":[{"id":"fake-claude"}]}}})");
  test::write_text(settings, R"({"defaultProvider":"fk","defaultModel":"fake-claude"})");
  PiProviderEntry fk = listed_entry(PiProviderConfigStore::list(models, settings).providers, "fk");
  ASSERT_EQ(fk.id, "fk");
  fk.api_key = "sk-pi-3";
  auto saved = PiProviderConfigStore::save(fk, models, settings);
  ASSERT_TRUE(saved) << saved.error();

  RunResult r = run(*pi, {"-p", "ping"}, base_env(), home.path());
  ASSERT_TRUE(r.status) << "pi did not finish:\n" << r.output;
  EXPECT_EQ(r.status->code, 0) << r.output;
  EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
  std::optional<test::LoopbackRequest> request = first_post(vendor, "/v1/messages");
  ASSERT_TRUE(request) << "no request reached the loopback vendor\n" << r.output;
  EXPECT_EQ(request->headers["x-api-key"], "sk-pi-3");
  std::optional<Json> body = json::parse(request->body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->value("model", ""), "fake-claude");
}

/// The listed provider `id` as the provider forms send it after the user
/// gave rows other ids: each row carries the id it was listed with and
/// takes the id `new_ids` gives it (a rename {{from, to}}, a swap {{a, b},
/// {b, a}}).
template <typename Entry>
Entry ids_changed_in_the_form(const std::vector<Entry>& listed, const std::string& id,
                              const std::map<std::string, std::string>& new_ids) {
  Entry found = listed_entry(listed, id);
  EXPECT_EQ(found.id, id);
  for (auto& m : found.models) {
    m.original_id = m.id;
    if (auto to = new_ids.find(m.id); to != new_ids.end()) m.id = to->second;
  }
  return found;
}

// pi's default model swaps its id with another model's in the form: the
// default follows the model, and pi asks the vendor for it under its new id.
TEST_F(RealToolsTest, PiDefaultFollowsItsModelThroughASwap) {
  std::optional<fs::path> pi = tool("pi");
  if (!pi) GTEST_SKIP() << "pi is not in the prefix";
  const fs::path models = PiProviderConfigStore::resolve_models_path();
  const fs::path settings = PiProviderConfigStore::resolve_settings_path(models);
  test::write_text(models, "// mine\n{\"providers\": {\"fk\": {\"baseUrl\": \"" + vendor.url("") +
                               "\", \"apiKey\": \"sk-pi-7\", \"api\": \"anthropic-messages\", \"models\": [\n"
                               "  {\"id\": \"p1c\", \"contextWindow\": 64000}, // the default\n"
                               "  {\"id\": \"p2\", \"maxTokens\": 4096},\n]}}}\n");
  test::write_text(settings, R"({"defaultProvider":"fk","defaultModel":"p1c"})");
  auto saved = PiProviderConfigStore::save(
      ids_changed_in_the_form(PiProviderConfigStore::list(models, settings).providers, "fk",
                              {{"p1c", "p2"}, {"p2", "p1c"}}),
      models, settings);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->default_model, "p2");
  const std::string file = test::read_text(models);
  // The model keeps its place, keys and comment under its new id (its name
  // is the row's, as the form showed it).
  EXPECT_NE(file.find("{\"id\": \"p2\", \"contextWindow\": 64000, \"name\": \"p1c\"}, // the default"),
            std::string::npos)
      << file;

  RunResult r = run(*pi, {"-p", "ping"}, base_env(), home.path());
  ASSERT_TRUE(r.status) << "pi did not finish:\n" << r.output;
  EXPECT_EQ(r.status->code, 0) << r.output;
  EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
  std::optional<test::LoopbackRequest> request = first_post(vendor, "/v1/messages");
  ASSERT_TRUE(request) << "no request reached the loopback vendor\n" << r.output;
  std::optional<Json> body = json::parse(request->body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->value("model", ""), "p2");
}

// pi's default model, first in a file written by hand and holding a key the
// form does not show, is renamed in the form: pi asks the vendor for it under
// its new name, and the file still holds the key.
TEST_F(RealToolsTest, PiUsesAModelRenamedInTheForm) {
  std::optional<fs::path> pi = tool("pi");
  if (!pi) GTEST_SKIP() << "pi is not in the prefix";
  const fs::path models = PiProviderConfigStore::resolve_models_path();
  const fs::path settings = PiProviderConfigStore::resolve_settings_path(models);
  test::write_text(models, R"({"providers":{"fk":{"baseUrl":")" + vendor.url("") +
                               R"(","apiKey":"sk-pi-5","api":"anthropic-messages","models":[)"
                               R"({"id":"fake-c","contextWindow":64000},{"id":"fake-a"},{"id":"fake-b","reasoning":false}]}}})");
  test::write_text(settings, R"({"defaultProvider":"fk","defaultModel":"fake-c"})");
  auto saved = PiProviderConfigStore::save(
      ids_changed_in_the_form(PiProviderConfigStore::list(models, settings).providers, "fk", {{"fake-c", "fake-c2"}}),
      models, settings);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->default_model, "fake-c2");
  const std::string file = test::read_text(models);
  EXPECT_NE(file.find(R"({"id":"fake-c2","contextWindow":64000)"), std::string::npos) << file;

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-p", "ping"}, std::vector<std::string>{"--model", "fk/fake-c2", "-p", "ping"}}) {
    const std::size_t asked = vendor.received().size();
    RunResult r = run(*pi, args, base_env(), home.path());
    ASSERT_TRUE(r.status) << "pi did not finish:\n" << r.output;
    EXPECT_EQ(r.status->code, 0) << r.output;
    EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
    ASSERT_GT(vendor.received().size(), asked) << "no request reached the loopback vendor\n" << r.output;
    std::optional<Json> body = json::parse(vendor.received().back().body);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->value("model", ""), "fake-c2");
  }
}

// pi reads nothing from models.json while a provider of its file that lists
// models has no key. A save without a key is refused for such a provider, so
// the provider that worked goes on working; a provider pi ships may go
// without one (pi takes its key elsewhere), and pi still works after that
// save.
TEST_F(RealToolsTest, PiKeepsWorkingAfterSavesWithoutAKey) {
  std::optional<fs::path> pi = tool("pi");
  if (!pi) GTEST_SKIP() << "pi is not in the prefix";
  const fs::path models = PiProviderConfigStore::resolve_models_path();
  const fs::path settings = PiProviderConfigStore::resolve_settings_path(models);
  test::write_text(models, R"({"providers":{"fk":{"baseUrl":")" + vendor.url("") +
                               R"(","apiKey":"sk-pi-6","api":"anthropic-messages","models":[{"id":"fake-claude"}]}}})");
  test::write_text(settings, R"({"defaultProvider":"fk","defaultModel":"fake-claude"})");
  const std::string before = test::read_text(models);

  PiProviderEntry keyless{"nk", "", vendor.url(""), "", "anthropic-messages", {{"m", ""}}, false};
  auto refused = PiProviderConfigStore::save(keyless, models, settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("apiKey must not be empty", 0), 0u) << refused.error();
  EXPECT_EQ(test::read_text(models), before);
  PiProviderEntry fk = PiProviderConfigStore::list(models, settings).providers.at(0);
  fk.api_key = " ";
  ASSERT_FALSE(PiProviderConfigStore::save(fk, models, settings));
  EXPECT_EQ(test::read_text(models), before);

  keyless.id = "deepseek";
  auto shipped = PiProviderConfigStore::save(keyless, models, settings);
  ASSERT_TRUE(shipped) << shipped.error();

  RunResult r = run(*pi, {"-p", "ping"}, base_env(), home.path());
  ASSERT_TRUE(r.status) << "pi did not finish:\n" << r.output;
  EXPECT_EQ(r.status->code, 0) << r.output;
  EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
  std::optional<test::LoopbackRequest> request = first_post(vendor, "/v1/messages");
  ASSERT_TRUE(request) << "no request reached the loopback vendor\n" << r.output;
  EXPECT_EQ(request->headers["x-api-key"], "sk-pi-6");
}

// Which providers may go without a key is read from the pi installed, found
// where the agent tools are looked for (here NVM's default Node.js, searched
// first): the store's answer for "together", which pi 0.73 does not ship and
// later versions do, is pi's own. A keyless "together" that the store saves
// leaves pi working; one it refuses, written by hand, stops pi.
TEST_F(RealToolsTest, PiKeyRuleIsThatOfThePiInstalled) {
  std::optional<fs::path> pi = tool("pi");
  if (!pi) GTEST_SKIP() << "pi is not in the prefix";
  const fs::path node_bin = home.path() / ".nvm" / "versions" / "node" / "v99.0.0" / "bin";
  test::write_text(home.path() / ".nvm" / "alias" / "default", "v99.0.0\n");
  fs::create_directories(node_bin);
  fs::create_symlink(*pi, node_bin / "pi");
  const std::vector<std::string> shipped = PiProviderConfigStore::shipped_providers();
  EXPECT_NE(shipped, PiProviderConfigStore::always_shipped_providers()) << "the installed pi's list was not read";
  const bool ships = std::find(shipped.begin(), shipped.end(), "together") != shipped.end();

  const fs::path models = PiProviderConfigStore::resolve_models_path();
  const fs::path settings = PiProviderConfigStore::resolve_settings_path(models);
  const std::string fk = R"("fk":{"baseUrl":")" + vendor.url("") +
                         R"(","apiKey":"sk-pi-8","api":"anthropic-messages","models":[{"id":"fake-claude"}]})";
  test::write_text(models, "{\"providers\":{" + fk + "}}");
  test::write_text(settings, R"({"defaultProvider":"fk","defaultModel":"fake-claude"})");
  PiProviderEntry together{"together", "", vendor.url(""), "", "anthropic-messages", {{"m", ""}}, false};
  Result<PiProvidersInfo> saved = PiProviderConfigStore::save(together, models, settings);
  ASSERT_EQ(static_cast<bool>(saved), ships) << (saved ? std::string("saved") : saved.error());
  if (!ships) {
    test::write_text(models, "{\"providers\":{" + fk + R"(,"together":{"baseUrl":")" + vendor.url("") +
                                 R"(","api":"anthropic-messages","models":[{"id":"m"}]}}})");
  }

  RunResult r = run(*pi, {"-p", "ping"}, base_env(), home.path());
  ASSERT_TRUE(r.status) << "pi did not finish:\n" << r.output;
  if (ships) {
    EXPECT_EQ(r.status->code, 0) << r.output;
    EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
  } else {
    // pi reads nothing from the file, so the provider that worked is gone;
    // its model list tells why.
    EXPECT_EQ(r.output.find(kAnswer), std::string::npos) << r.output;
    RunResult listed = run(*pi, {"--list-models"}, base_env(), home.path());
    ASSERT_TRUE(listed.status) << "pi did not finish:\n" << listed.output;
    EXPECT_NE(listed.output.find("together: \"apiKey\""), std::string::npos) << listed.output;
  }
}

// A model of a hand-written opencode.json, with a limit the form does not
// show, renamed in the form: OpenCode asks the vendor for it under its new
// name.
TEST_F(RealToolsTest, OpenCodeUsesAModelRenamedInTheForm) {
  std::optional<fs::path> opencode = tool("opencode");
  if (!opencode) GTEST_SKIP() << "opencode is not in the prefix";
  const fs::path config = OpenCodeProviderConfigStore::resolve_config_path();
  test::write_text(config, R"({"autoupdate": false, "share": "disabled", "provider": {"fk": {"name": "Fk",
  "npm": "@ai-sdk/openai-compatible", "options": {"baseURL": ")" + vendor.url("/v1") + R"(", "apiKey": "oc-key-5"},
  "models": {"fake-b": {"name": "B", "limit": {"context": 64000, "output": 4096}}, "fake-a": {"name": "A"}}}}})");
  auto saved = OpenCodeProviderConfigStore::save(
      ids_changed_in_the_form(OpenCodeProviderConfigStore::list(config).providers, "fk", {{"fake-b", "fake-b2"}}),
      config);
  ASSERT_TRUE(saved) << saved.error();
  const std::string file = test::read_text(config);
  EXPECT_NE(file.find(R"("fake-b2": {"name": "B", "limit": {"context": 64000, "output": 4096}}, "fake-a")"),
            std::string::npos)
      << file;

  RunResult r = run(*opencode, {"run", "-m", "fk/fake-b2", "ping"}, opencode_env(), home.path());
  ASSERT_TRUE(r.status) << "opencode did not finish:\n" << r.output;
  EXPECT_EQ(r.status->code, 0) << r.output;
  EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
  std::optional<test::LoopbackRequest> request = first_post(vendor, "/v1/chat/completions");
  ASSERT_TRUE(request) << "no request reached the loopback vendor\n" << r.output;
  std::optional<Json> body = json::parse(request->body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->value("model", ""), "fake-b2");
}

// A commented opencode.json whose chosen model ("model") is one of two
// models that swap their ids in the form: the chosen model follows its
// model, and OpenCode, run without a model, asks the vendor for it under its
// new id; a number beyond 64 bits in the file stays as written.
TEST_F(RealToolsTest, OpenCodeChosenModelFollowsItsModelThroughASwap) {
  std::optional<fs::path> opencode = tool("opencode");
  if (!opencode) GTEST_SKIP() << "opencode is not in the prefix";
  const fs::path config = OpenCodeProviderConfigStore::resolve_config_path();
  test::write_text(config, "// mine\n{\n  \"autoupdate\": false,\n  \"share\": \"disabled\",\n"
                           "  \"model\": \"fk/fake-b\", // chosen\n  \"provider\": {\"fk\": {\"name\": \"Fk\",\n"
                           "  \"npm\": \"@ai-sdk/openai-compatible\", \"options\": {\"baseURL\": \"" +
                               vendor.url("/v1") + "\", \"apiKey\": \"oc-key-7\"},\n  \"models\": {\n"
                               "    \"fake-b\": { // the big one\n      \"name\": \"B\", \"limit\": {\"context\": "
                               "64000, \"output\": 4096}, \"options\": {\"seed\": 123456789012345678901} },\n"
                               "    \"fake-a\": {\"name\": \"A\"},\n  }}},\n}\n");
  auto saved = OpenCodeProviderConfigStore::save(
      ids_changed_in_the_form(OpenCodeProviderConfigStore::list(config).providers, "fk",
                              {{"fake-a", "fake-b"}, {"fake-b", "fake-a"}}),
      config);
  ASSERT_TRUE(saved) << saved.error();
  const std::string file = test::read_text(config);
  EXPECT_NE(file.find("\"model\": \"fk/fake-a\", // chosen"), std::string::npos) << file;
  EXPECT_NE(file.find("\"fake-a\": { // the big one"), std::string::npos) << file;
  EXPECT_NE(file.find("123456789012345678901}"), std::string::npos) << file;

  RunResult r = run(*opencode, {"run", "ping"}, opencode_env(), home.path());
  ASSERT_TRUE(r.status) << "opencode did not finish:\n" << r.output;
  EXPECT_EQ(r.status->code, 0) << r.output;
  EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
  std::optional<test::LoopbackRequest> request = first_post(vendor, "/v1/chat/completions");
  ASSERT_TRUE(request) << "no request reached the loopback vendor\n" << r.output;
  std::optional<Json> body = json::parse(request->body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->value("model", ""), "fake-a");
}

// OpenCode's chosen models in each of its three files in turn: deleting the
// provider they name takes them out, and OpenCode, run without a model,
// still answers through the provider left; deleting another provider
// leaves the choice, and OpenCode asks for the chosen model.
TEST_F(RealToolsTest, OpenCodeRunsAfterDeletingTheProviderItsModelNames) {
  std::optional<fs::path> opencode = tool("opencode");
  if (!opencode) GTEST_SKIP() << "opencode is not in the prefix";
  const fs::path folder = home.path() / ".config" / "opencode";
  const std::string providers =
      R"({"autoupdate": false, "share": "disabled", "provider": {
  "gone": {"name": "Gone", "npm": "@ai-sdk/openai-compatible",
    "options": {"baseURL": ")" + vendor.url("/gone/v1") + R"(", "apiKey": "k-gone"}, "models": {"g1": {"name": "G1"}}},
  "loop": {"name": "Loop", "npm": "@ai-sdk/openai-compatible",
    "options": {"baseURL": ")" + vendor.url("/v1") + R"(", "apiKey": "k-loop"},
    "models": {"m1": {"name": "M1"}, "m2": {"name": "M2"}}}}})";
  struct Case {
    std::string choices;
    std::string wanted;  // the model OpenCode then asks the vendor for; empty: any of the provider left
  };
  const Case cases[] = {
      {R"("model": "gone/g1", "small_model": "gone/g1")", ""},
      {R"("model": "loop/m2")", "m2"},
  };
  for (const char* holder : {"config.json", "opencode.json", "opencode.jsonc"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(holder) + " holds " + c.choices);
      std::error_code ec;
      fs::remove_all(folder, ec);
      const std::string holder_name = holder;
      test::write_text(folder / "config.json",
                       holder_name == "config.json" ? "{" + c.choices + "}\n" : std::string("{}\n"));
      std::string with_providers = providers;
      if (holder_name == "opencode.json") with_providers.insert(1, c.choices + ", ");
      test::write_text(folder / "opencode.json", with_providers);
      test::write_text(folder / "opencode.jsonc",
                       "// mine\n{" + (holder_name == "opencode.jsonc" ? c.choices : std::string()) + "}\n");

      Result<OpenCodeProvidersInfo> done = OpenCodeProviderConfigStore::remove("gone");
      ASSERT_TRUE(done) << done.error();
      ASSERT_EQ(done->providers.size(), 1u);

      const std::size_t before = vendor.received().size();
      RunResult r = run(*opencode, {"run", "ping"}, opencode_env(), home.path());
      ASSERT_TRUE(r.status) << "opencode did not finish:\n" << r.output;
      EXPECT_EQ(r.status->code, 0) << r.output;
      EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
      std::vector<test::LoopbackRequest> seen = vendor.received();
      ASSERT_GT(seen.size(), before) << "no request reached the loopback vendor\n" << r.output;
      bool asked = false;
      for (std::size_t i = before; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].target, "/v1/chat/completions") << "a deleted provider was asked";
        std::optional<Json> body = json::parse(seen[i].body);
        if (body && (c.wanted.empty() || body->value("model", "") == c.wanted)) asked = true;
      }
      EXPECT_TRUE(asked) << "not asked for " << c.wanted;
    }
  }
}

// OpenCode's chosen model names a model that a save takes out of its
// provider (the row deleted in the form), in each layout of its files: the
// save takes the choice out, and OpenCode, run without a model, still
// answers through the model left. (OpenCode 1.19.5 stops with an unknown
// error on a "model" that names no model; a "small_model" that does, it
// passes over.)
TEST_F(RealToolsTest, OpenCodeRunsAfterASaveTakesOutTheModelItsChoiceNames) {
  std::optional<fs::path> opencode = tool("opencode");
  if (!opencode) GTEST_SKIP() << "opencode is not in the prefix";
  const fs::path folder = home.path() / ".config" / "opencode";
  const std::string provider = R"("provider": {"fake": {"name": "Fake", "npm": "@ai-sdk/openai-compatible",
  "options": {"baseURL": ")" + vendor.url("/v1") + R"(", "apiKey": "k-fake"},
  "models": {"m-a": {"name": "A"}, "m-b": {"name": "B"}}}})";
  const std::string settings = R"("autoupdate": false, "share": "disabled")";
  struct Case {
    std::string what;
    std::optional<std::string> files[3];  // config.json, opencode.json, opencode.jsonc; none: no such file
    std::string taken_out;
    std::string left;  // the model OpenCode then asks the vendor for
  };
  const std::vector<Case> cases = {
      {"opencode.json chooses both",
       {std::nullopt,
        "{" + settings + R"(, "model": "fake/m-a", "small_model": "fake/m-b", )" + provider + "}\n", std::nullopt},
       "m-a", "m-b"},
      {"config.json chooses the model, beside opencode.json and opencode.jsonc",
       {R"({"model": "fake/m-a"})", "{" + settings + ", " + provider + "}\n", "// mine\n{}\n"},
       "m-a", "m-b"},
      {"the small model taken out",
       {std::nullopt,
        "{" + settings + R"(, "model": "fake/m-a", "small_model": "fake/m-b", )" + provider + "}\n", std::nullopt},
       "m-b", "m-a"},
  };
  const char* names[3] = {"config.json", "opencode.json", "opencode.jsonc"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(folder, ec);
    for (std::size_t i = 0; i < 3; ++i) {
      if (c.files[i]) test::write_text(folder / names[i], *c.files[i]);
    }
    OpenCodeProviderEntry fake = ids_changed_in_the_form(
        OpenCodeProviderConfigStore::list(folder / "opencode.json").providers, "fake", {});
    fake.models.erase(std::remove_if(fake.models.begin(), fake.models.end(),
                                     [&](const OpenCodeModelEntry& m) { return m.id == c.taken_out; }),
                      fake.models.end());
    ASSERT_EQ(fake.models.size(), 1u);
    Result<OpenCodeProvidersInfo> saved = OpenCodeProviderConfigStore::save(fake, folder / "opencode.json");
    ASSERT_TRUE(saved) << saved.error();

    const std::size_t before = vendor.received().size();
    RunResult r = run(*opencode, {"run", "ping"}, opencode_env(), home.path());
    ASSERT_TRUE(r.status) << "opencode did not finish:\n" << r.output;
    EXPECT_EQ(r.status->code, 0) << r.output;
    EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
    std::vector<test::LoopbackRequest> seen = vendor.received();
    if (seen.size() <= before) {
      ADD_FAILURE() << "no request reached the loopback vendor\n" << r.output;
      continue;  // to the next layout
    }
    bool asked = false;
    for (std::size_t i = before; i < seen.size(); ++i) {
      std::optional<Json> body = json::parse(seen[i].body);
      if (!body) continue;
      EXPECT_NE(body->value("model", ""), c.taken_out) << "the model taken out was asked for";
      if (body->value("model", "") == c.left) asked = true;
    }
    EXPECT_TRUE(asked) << "not asked for " << c.left;
  }
}

// OpenCode's build agent chooses a model of its own ("agent"."build"."model",
// with a temperature beside it), in opencode.json beside the provider or in
// config.json before it. After each change that takes that model away (a
// save without its row, its provider deleted) the agent's choice is gone and
// the rest of the agent stays; after a rename the choice follows. OpenCode,
// run without a model, then answers through the build agent: with the
// top-level "model" once the choice is gone, with the renamed model after a
// rename. (OpenCode 1.19.5 stops with an unknown error when the agent it
// runs names a model that no longer exists.)
TEST_F(RealToolsTest, OpenCodeRunsAfterEachChangeThatTakesAwayTheModelItsAgentChooses) {
  std::optional<fs::path> opencode = tool("opencode");
  if (!opencode) GTEST_SKIP() << "opencode is not in the prefix";
  const fs::path folder = home.path() / ".config" / "opencode";
  const std::string providers = R"("provider": {"fake": {"name": "Fake", "npm": "@ai-sdk/openai-compatible",
  "options": {"baseURL": ")" + vendor.url("/v1") + R"(", "apiKey": "k-fake"},
  "models": {"m-a": {"name": "A"}, "m-b": {"name": "B"}}},
  "loop": {"name": "Loop", "npm": "@ai-sdk/openai-compatible",
  "options": {"baseURL": ")" + vendor.url("/loop/v1") + R"(", "apiKey": "k-loop"}, "models": {"l1": {"name": "L1"}}}})";
  const std::string settings = R"("autoupdate": false, "share": "disabled")";
  const std::string agent = R"("agent": {"build": {"model": "fake/m-a", "temperature": 0.2}})";
  struct Door {
    std::string what;
    std::string model;  // the top-level choice
    std::map<std::string, std::string> new_ids;
    bool drops_m_a = false;  // a save without m-a's row
    bool deletes = false;    // the provider "fake" deleted
    std::string agent_after;
    std::string asked;                 // the model OpenCode then asks the vendor for
    std::vector<std::string> not_asked;  // models no request may name
  };
  const std::vector<Door> doors = {
      {"a save without m-a", "fake/m-b", {}, true, false, R"("agent": {"build": {"temperature": 0.2}})", "m-b",
       {"m-a"}},
      {"a rename of m-a to m-q", "fake/m-b", {{"m-a", "m-q"}}, false, false,
       R"("agent": {"build": {"model": "fake/m-q", "temperature": 0.2}})", "m-q", {"m-a", "m-b"}},
      {"a delete of the provider", "loop/l1", {}, false, true, R"("agent": {"build": {"temperature": 0.2}})", "l1",
       {"m-a", "m-b"}},
  };
  for (const bool in_config_json : {false, true}) {
    for (const Door& door : doors) {
      SCOPED_TRACE(std::string(in_config_json ? "config.json" : "opencode.json") + " chooses; " + door.what);
      std::error_code ec;
      fs::remove_all(folder, ec);
      const std::string top = "{" + settings + R"(, "model": ")" + door.model + "\", ";
      auto opencode_json = [&](const std::string& chosen) {
        return in_config_json ? top + providers + "}\n" : top + chosen + ", " + providers + "}\n";
      };
      auto config_json = [&](const std::string& chosen) { return "{" + chosen + "}\n"; };
      if (in_config_json) test::write_text(folder / "config.json", config_json(agent));
      test::write_text(folder / "opencode.json", opencode_json(agent));

      Result<OpenCodeProvidersInfo> done = Result<OpenCodeProvidersInfo>::error("not run");
      if (door.deletes) {
        done = OpenCodeProviderConfigStore::remove("fake");
      } else {
        OpenCodeProviderEntry fake =
            ids_changed_in_the_form(OpenCodeProviderConfigStore::list().providers, "fake", door.new_ids);
        if (door.drops_m_a) {
          fake.models.erase(std::remove_if(fake.models.begin(), fake.models.end(),
                                           [](const OpenCodeModelEntry& m) { return m.id == "m-a"; }),
                            fake.models.end());
        }
        done = OpenCodeProviderConfigStore::save(fake);
      }
      ASSERT_TRUE(done) << done.error();
      const std::string holder = test::read_text(folder / (in_config_json ? "config.json" : "opencode.json"));
      EXPECT_NE(holder.find(door.agent_after), std::string::npos) << holder;
      if (in_config_json) {
        EXPECT_EQ(holder, config_json(door.agent_after));
      }

      const std::size_t before = vendor.received().size();
      RunResult r = run(*opencode, {"run", "ping"}, opencode_env(), home.path());
      ASSERT_TRUE(r.status) << "opencode did not finish:\n" << r.output;
      EXPECT_EQ(r.status->code, 0) << r.output;
      EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
      std::vector<test::LoopbackRequest> seen = vendor.received();
      if (seen.size() <= before) {
        ADD_FAILURE() << "no request reached the loopback vendor\n" << r.output;
        continue;  // to the next case
      }
      bool asked = false;
      for (std::size_t i = before; i < seen.size(); ++i) {
        std::optional<Json> body = json::parse(seen[i].body);
        if (!body) continue;
        const std::string model = body->value("model", "");
        for (const std::string& gone : door.not_asked) EXPECT_NE(model, gone) << "asked for " << gone;
        if (model == door.asked) asked = true;
      }
      EXPECT_TRUE(asked) << "not asked for " << door.asked;
    }
  }
}

/// The models that the vendor's requests from the `from`-th on ask for.
std::vector<std::string> models_asked(const test::LoopbackHttpServer& vendor, std::size_t from) {
  std::vector<std::string> asked;
  std::vector<test::LoopbackRequest> seen = vendor.received();
  for (std::size_t i = from; i < seen.size(); ++i) {
    std::optional<Json> body = json::parse(seen[i].body);
    if (body && body->contains("model") && (*body)["model"].is_string()) {
      asked.push_back((*body)["model"].get<std::string>());
    }
  }
  return asked;
}

// OpenCode's other ways of naming a model: a plural agent's or command's
// choice, with a variant or as an object, and the top-level "model" with a
// variant or as an object. Each works before the change; after each door
// (a rename of the model, a save without it, a name edit of the provider, a
// delete of the provider) OpenCode, run with the agent or the command the
// choice belongs to, still answers: through the renamed model under its new
// id, through the model left once the choice is gone, through the chosen
// model after a name edit. (OpenCode 1.19.5 stops with an unknown error
// when the choice it runs names a model that no longer exists.)
TEST_F(RealToolsTest, OpenCodeAnswersAfterEachDoorWhateverFormItsChoiceHas) {
  std::optional<fs::path> opencode = tool("opencode");
  if (!opencode) GTEST_SKIP() << "opencode is not in the prefix";
  const fs::path config = OpenCodeProviderConfigStore::resolve_config_path();
  const std::string providers = R"("provider": {"fake": {"name": "Fake", "npm": "@ai-sdk/openai-compatible",
  "options": {"baseURL": ")" + vendor.url("/v1") + R"(", "apiKey": "k-fake"},
  "models": {"m-a": {"name": "A"}, "m-b": {"name": "B"}}},
  "loop": {"name": "Loop", "npm": "@ai-sdk/openai-compatible",
  "options": {"baseURL": ")" + vendor.url("/loop/v1") + R"(", "apiKey": "k-loop"}, "models": {"l1": {"name": "L1"}}}})";
  struct Form {
    std::string what;
    std::string choice;  // the file's members that make the choice of fake/m-a
    std::vector<std::string> args;  // how OpenCode is run to use it
    std::string left;    // the model OpenCode answers through once the choice is gone; empty: any but fake's m-a
  };
  const std::vector<Form> forms = {
      {"a plural agent's text", R"("model": "loop/l1", "agents": {"rev": {"description": "reviewer",
        "mode": "primary", "model": "fake/m-a"}})", {"--agent", "rev"}, "l1"},
      {"a plural agent's text with a variant", R"("model": "loop/l1", "agents": {"rev": {"description": "reviewer",
        "mode": "primary", "model": "fake/m-a#high"}})", {"--agent", "rev"}, "l1"},
      {"a plural agent's object", R"("model": "loop/l1", "agents": {"rev": {"description": "reviewer",
        "mode": "primary", "model": {"providerID": "fake", "model": "m-a"}}})", {"--agent", "rev"}, "l1"},
      {"a plural command's object", R"("model": "loop/l1", "commands": {"bye": {"template": "Bye $ARGUMENTS",
        "model": {"providerID": "fake", "model": "m-a"}}})", {"--command", "bye"}, "l1"},
      {"a plural command's text with a variant", R"("model": "loop/l1", "commands": {"bye": {"template":
        "Bye $ARGUMENTS", "model": "fake/m-a#low"}})", {"--command", "bye"}, "l1"},
      {"the model as an object", R"("model": {"providerID": "fake", "model": "m-a"})", {}, ""},
      {"the model with a variant", R"("model": "fake/m-a#high")", {}, ""},
  };
  struct Door {
    std::string what;
    std::map<std::string, std::string> new_ids;
    bool drops_m_a = false;  // a save without m-a's row
    bool renames_provider = false;
    bool deletes = false;  // the provider "fake" deleted
  };
  const std::vector<Door> doors = {
      {"a rename of m-a to m-q", {{"m-a", "m-q"}}},
      {"a save without m-a", {}, true},
      {"a name edit of the provider", {}, false, true},
      {"a delete of the provider", {}, false, false, true},
  };
  auto answers = [&](const std::vector<std::string>& args, const std::string& wanted,
                     const std::vector<std::string>& not_wanted) {
    std::vector<std::string> argv = {"run"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("ping");
    const std::size_t before = vendor.received().size();
    RunResult r = run(*opencode, argv, opencode_env(), home.path());
    ASSERT_TRUE(r.status) << "opencode did not finish:\n" << r.output;
    EXPECT_EQ(r.status->code, 0) << r.output;
    EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
    const std::vector<std::string> asked = models_asked(vendor, before);
    EXPECT_FALSE(asked.empty()) << "no request reached the loopback vendor\n" << r.output;
    for (const std::string& model : asked) {
      for (const std::string& gone : not_wanted) EXPECT_NE(model, gone) << "asked for " << gone;
    }
    if (!wanted.empty()) {
      EXPECT_NE(std::find(asked.begin(), asked.end(), wanted), asked.end()) << "not asked for " << wanted;
    }
  };
  for (const Form& form : forms) {
    test::write_text(config, R"({"autoupdate": false, "share": "disabled", )" + form.choice + ", " + providers + "}\n");
    {
      SCOPED_TRACE(form.what + ", before any change");
      answers(form.args, "m-a", {});
    }
    for (const Door& door : doors) {
      SCOPED_TRACE(form.what + "; " + door.what);
      test::write_text(config,
                       R"({"autoupdate": false, "share": "disabled", )" + form.choice + ", " + providers + "}\n");
      Result<OpenCodeProvidersInfo> done = Result<OpenCodeProvidersInfo>::error("not run");
      if (door.deletes) {
        done = OpenCodeProviderConfigStore::remove("fake", config);
      } else {
        OpenCodeProviderEntry fake =
            ids_changed_in_the_form(OpenCodeProviderConfigStore::list(config).providers, "fake", door.new_ids);
        if (door.drops_m_a) {
          fake.models.erase(std::remove_if(fake.models.begin(), fake.models.end(),
                                           [](const OpenCodeModelEntry& m) { return m.id == "m-a"; }),
                            fake.models.end());
        }
        if (door.renames_provider) fake.name = "Fake renamed";
        done = OpenCodeProviderConfigStore::save(fake, config);
      }
      ASSERT_TRUE(done) << done.error();
      if (!door.new_ids.empty()) {
        answers(form.args, "m-q", {"m-a"});
      } else if (door.renames_provider) {
        answers(form.args, "m-a", {});
      } else {
        const std::vector<std::string> gone =
            door.deletes ? std::vector<std::string>{"m-a", "m-b"} : std::vector<std::string>{"m-a"};
        answers(form.args, form.left, gone);
      }
    }
  }
}

// OpenCode reads '#' in a choice of model as the start of a variant, at the
// top-level "model" and in the plural agents and commands, and takes no
// object whose model holds one: a model renamed to "m#q" could not be run
// from there. The store refuses the rename and leaves the file byte for
// byte, and OpenCode, run for the top-level model, with the plural agent
// and with the plural command, still answers through m-a as before.
TEST_F(RealToolsTest, OpenCodeStillAnswersAfterARefusedRenameToAnIdHoldingAHash) {
  std::optional<fs::path> opencode = tool("opencode");
  if (!opencode) GTEST_SKIP() << "opencode is not in the prefix";
  const fs::path config = OpenCodeProviderConfigStore::resolve_config_path();
  const std::string text = R"({"autoupdate": false, "share": "disabled", "model": "fake/m-a",
  "agents": {"rev": {"description": "reviewer", "mode": "primary", "model": {"providerID": "fake", "model": "m-a"}}},
  "commands": {"bye": {"template": "Bye $ARGUMENTS", "model": "fake/m-a#low"}},
  "provider": {"fake": {"name": "Fake", "npm": "@ai-sdk/openai-compatible",
    "options": {"baseURL": ")" + vendor.url("/v1") + R"(", "apiKey": "k-fake"},
    "models": {"m-a": {"name": "A"}, "m-b": {"name": "B"}}}}}
)";
  test::write_text(config, text);
  const std::vector<std::vector<std::string>> runs = {{}, {"--agent", "rev"}, {"--command", "bye"}};
  auto answers_through_m_a = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"run"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("ping");
    const std::size_t before = vendor.received().size();
    RunResult r = run(*opencode, argv, opencode_env(), home.path());
    ASSERT_TRUE(r.status) << "opencode did not finish:\n" << r.output;
    EXPECT_EQ(r.status->code, 0) << r.output;
    EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
    const std::vector<std::string> asked = models_asked(vendor, before);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "m-a"), asked.end()) << "not asked for m-a\n" << r.output;
  };
  for (const auto& args : runs) {
    SCOPED_TRACE("before the save, run with " + (args.empty() ? std::string("the model") : args[0]));
    answers_through_m_a(args);
  }
  // OpenCode has put its "$schema" into the file by now.
  const std::string before_save = test::read_text(config);
  Result<OpenCodeProvidersInfo> saved = OpenCodeProviderConfigStore::save(
      ids_changed_in_the_form(OpenCodeProviderConfigStore::list(config).providers, "fake", {{"m-a", "m#q"}}), config);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("model id 'm#q' holds '#'"), std::string::npos) << saved.error();
  EXPECT_EQ(test::read_text(config), before_save);
  for (const auto& args : runs) {
    SCOPED_TRACE("after the refused save, run with " + (args.empty() ? std::string("the model") : args[0]));
    answers_through_m_a(args);
  }
}

// pi's enabled models ("enabledModels" in settings.json) name the default
// model, in turn as "fake/m-a" and with a thinking level, "fake/m-a:high".
// Before any change pi answers through m-a; after a rename of m-a in the
// form it answers through m-q (an entry left naming m-a would leave pi only
// the other enabled model); after a save without m-a, through m-b (the new
// default, enabled), and the entry of m-a is gone; after a name edit,
// through m-a, settings.json untouched; after a delete of the provider,
// through the model left enabled, and no entry names the provider.
TEST_F(RealToolsTest, PiEnabledModelsFollowEachDoor) {
  std::optional<fs::path> pi = tool("pi");
  if (!pi) GTEST_SKIP() << "pi is not in the prefix";
  const fs::path models = PiProviderConfigStore::resolve_models_path();
  const fs::path settings = PiProviderConfigStore::resolve_settings_path(models);
  const std::string models_text =
      R"({"providers": {"fake": {"baseUrl": ")" + vendor.url("") + R"(", "apiKey": "k-fake",
  "api": "anthropic-messages", "models": [{"id": "m-a", "contextWindow": 64000}, {"id": "m-b"}]},
  "loop": {"baseUrl": ")" + vendor.url("/loop") + R"(", "apiKey": "k-loop", "api": "anthropic-messages",
  "models": [{"id": "l1"}]}}})";
  struct Door {
    std::string what;
    std::map<std::string, std::string> new_ids;
    bool drops_m_a = false;
    bool renames_provider = false;
    bool deletes = false;
    std::string asked;            // the model pi then answers through
    std::string enabled_after;    // "enabledModels" afterwards, "<entry>" standing for the entry of m-a
  };
  const std::vector<Door> doors = {
      {"a rename of m-a to m-q", {{"m-a", "m-q"}}, false, false, false, "m-q",
       R"(["fake/m-q<level>", "fake/m-b", "loop/l1"])"},
      {"a save without m-a", {}, true, false, false, "m-b", R"(["fake/m-b", "loop/l1"])"},
      {"a name edit of the provider", {}, false, true, false, "m-a", R"(["<entry>", "fake/m-b", "loop/l1"])"},
      {"a delete of the provider", {}, false, false, true, "l1", R"(["loop/l1"])"},
  };
  auto replaced = [](std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
      text.replace(at, what.size(), with);
    }
    return text;
  };
  for (const std::string level : {"", ":high"}) {
    const std::string entry = "fake/m-a" + level;
    const std::string settings_text = R"({"defaultProvider": "fake", "defaultModel": "m-a", "enabledModels": [")" +
                                      entry + R"(", "fake/m-b", "loop/l1"], "theme": "dark"})";
    for (const Door& door : doors) {
      SCOPED_TRACE(entry + "; " + door.what);
      test::write_text(models, models_text);
      test::write_text(settings, settings_text);
      if (&door == &doors.front()) {
        SCOPED_TRACE("before any change");
        const std::size_t before = vendor.received().size();
        RunResult r = run(*pi, {"-p", "ping"}, base_env(), home.path());
        ASSERT_TRUE(r.status) << "pi did not finish:\n" << r.output;
        EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
        EXPECT_EQ(models_asked(vendor, before), std::vector<std::string>{"m-a"}) << r.output;
      }
      Result<PiProvidersInfo> done = Result<PiProvidersInfo>::error("not run");
      if (door.deletes) {
        done = PiProviderConfigStore::remove("fake", models, settings);
      } else {
        PiProviderEntry fake =
            ids_changed_in_the_form(PiProviderConfigStore::list(models, settings).providers, "fake", door.new_ids);
        if (door.drops_m_a) {
          fake.models.erase(std::remove_if(fake.models.begin(), fake.models.end(),
                                           [](const PiModelEntry& m) { return m.id == "m-a"; }),
                            fake.models.end());
        }
        if (door.renames_provider) fake.name = "Fake renamed";
        done = PiProviderConfigStore::save(fake, models, settings);
      }
      ASSERT_TRUE(done) << done.error();
      const std::string written = test::read_text(settings);
      if (door.renames_provider) {
        EXPECT_EQ(written, settings_text);
      } else {
        const std::string wanted = replaced(replaced(door.enabled_after, "<entry>", entry), "<level>", level);
        EXPECT_NE(written.find(R"("enabledModels": )" + wanted), std::string::npos) << written;
      }

      const std::size_t before = vendor.received().size();
      RunResult r = run(*pi, {"-p", "ping"}, base_env(), home.path());
      ASSERT_TRUE(r.status) << "pi did not finish:\n" << r.output;
      EXPECT_EQ(r.status->code, 0) << r.output;
      EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
      EXPECT_EQ(models_asked(vendor, before), std::vector<std::string>{door.asked}) << r.output;
    }
  }
}

// An opencode.json written by hand: a provider without "name", "npm" or
// model names; the user types a key and saves.
TEST_F(RealToolsTest, OpenCodeUsesAHandWrittenProviderSavedFromTheList) {
  std::optional<fs::path> opencode = tool("opencode");
  if (!opencode) GTEST_SKIP() << "opencode is not in the prefix";
  const fs::path config = OpenCodeProviderConfigStore::resolve_config_path();
  test::write_text(config, R"({"autoupdate": false, "share": "disabled", "provider": {"fk": {"options": {"baseURL": ")" +
                               vendor.url("/v1") + R"("}, "models": {"m1": {}}}}})");
  OpenCodeProviderEntry fk = listed_entry(OpenCodeProviderConfigStore::list(config).providers, "fk");
  ASSERT_EQ(fk.id, "fk");
  fk.api_key = "oc-key-4";
  auto saved = OpenCodeProviderConfigStore::save(fk, config);
  ASSERT_TRUE(saved) << saved.error();

  RunResult r = run(*opencode, {"run", "-m", "fk/m1", "ping"}, opencode_env(), home.path());
  ASSERT_TRUE(r.status) << "opencode did not finish:\n" << r.output;
  EXPECT_EQ(r.status->code, 0) << r.output;
  EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
  std::optional<test::LoopbackRequest> request = first_post(vendor, "/v1/chat/completions");
  ASSERT_TRUE(request) << "no request reached the loopback vendor\n" << r.output;
  EXPECT_EQ(request->headers["authorization"], "Bearer oc-key-4");
}

// An override of a provider OpenCode ships, written by hand with only a base
// URL: the user adds a model and a key in the page and saves. No package is
// written, so OpenCode keeps its own Anthropic package and route.
TEST_F(RealToolsTest, OpenCodeKeepsTheRouteOfAnOverriddenBuiltInProvider) {
  std::optional<fs::path> opencode = tool("opencode");
  if (!opencode) GTEST_SKIP() << "opencode is not in the prefix";
  const fs::path config = OpenCodeProviderConfigStore::resolve_config_path();
  test::write_text(config, R"({"autoupdate": false, "share": "disabled",
  "provider": {"anthropic": {"options": {"baseURL": ")" + vendor.url("/v1") + R"("}}}})");
  OpenCodeProviderEntry anthropic = listed_entry(OpenCodeProviderConfigStore::list(config).providers, "anthropic");
  ASSERT_EQ(anthropic.id, "anthropic");
  EXPECT_EQ(anthropic.npm, "") << "the file names no package";
  anthropic.models.push_back({"fake-model", ""});
  anthropic.api_key = "oc-ant-key";
  auto saved = OpenCodeProviderConfigStore::save(anthropic, config);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(test::read_text(config).find("\"npm\""), std::string::npos) << test::read_text(config);

  RunResult r = run(*opencode, {"run", "-m", "anthropic/fake-model", "ping"}, opencode_env(), home.path());
  ASSERT_TRUE(r.status) << "opencode did not finish:\n" << r.output;
  EXPECT_EQ(r.status->code, 0) << r.output;
  EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
  bool asked = false;
  for (test::LoopbackRequest& q : vendor.received()) {
    EXPECT_EQ(q.target.find("/chat/completions"), std::string::npos) << "the OpenAI-style route: " << q.target;
    std::optional<Json> body = json::parse(q.body);
    if (q.method == "POST" && q.target == "/v1/messages" && body && body->value("model", "") == "fake-model") {
      asked = true;
      EXPECT_EQ(q.headers["x-api-key"], "oc-ant-key");
    }
  }
  EXPECT_TRUE(asked) << "fake-model was not asked on the Anthropic route\n" << r.output;
}

// opencode.json and opencode.jsonc both present, the .jsonc overriding the
// base URL: what the store saves is what `opencode run` uses, and a
// provider it deletes is gone for OpenCode.
TEST_F(RealToolsTest, OpenCodeWithBothFilesUsesWhatWasSavedAndForgetsWhatWasDeleted) {
  std::optional<fs::path> opencode = tool("opencode");
  if (!opencode) GTEST_SKIP() << "opencode is not in the prefix";
  const fs::path folder = home.path() / ".config" / "opencode";
  test::write_text(folder / "opencode.json", R"({"autoupdate": false, "share": "disabled",
  "provider": {"dual": {"npm": "@ai-sdk/openai-compatible", "name": "Dual",
    "options": {"baseURL": ")" + vendor.url("/old/v1") + R"(", "apiKey": "k-old"}, "models": {"m1": {}}}}})");
  test::write_text(folder / "opencode.jsonc", R"(// mine
{"provider": {"dual": {"options": {"baseURL": ")" + vendor.url("/mid/v1") + R"("}}}})");
  ASSERT_EQ(OpenCodeProviderConfigStore::resolve_config_path(), folder / "opencode.jsonc");
  OpenCodeProviderEntry dual = listed_entry(OpenCodeProviderConfigStore::list().providers, "dual");
  ASSERT_EQ(dual.base_url, vendor.url("/mid/v1")) << "listed as OpenCode sees it";
  dual.base_url = vendor.url("/v1");
  dual.api_key = "k-new";
  auto saved = OpenCodeProviderConfigStore::save(dual);
  ASSERT_TRUE(saved) << saved.error();

  RunResult r = run(*opencode, {"run", "-m", "dual/m1", "ping"}, opencode_env(), home.path());
  ASSERT_TRUE(r.status) << "opencode did not finish:\n" << r.output;
  EXPECT_EQ(r.status->code, 0) << r.output;
  EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
  std::vector<test::LoopbackRequest> seen = vendor.received();
  ASSERT_FALSE(seen.empty()) << r.output;
  for (test::LoopbackRequest& q : seen) {
    EXPECT_EQ(q.target, "/v1/chat/completions");
    EXPECT_EQ(q.headers["authorization"], "Bearer k-new");
  }

  ASSERT_TRUE(OpenCodeProviderConfigStore::remove("dual"));
  r = run(*opencode, {"run", "-m", "dual/m1", "ping"}, opencode_env(), home.path());
  ASSERT_TRUE(r.status) << "opencode did not finish:\n" << r.output;
  EXPECT_NE(r.status->code, 0) << r.output;
  EXPECT_EQ(r.output.find(kAnswer), std::string::npos) << r.output;
  EXPECT_EQ(vendor.received().size(), seen.size()) << "a deleted provider was still asked";
}

/// The providers `opencode debug config` shows, as the page lists them
/// (sorted by id, a name or model name left out shown as the id), with every
/// key as OpenCode prints it (hidden). No value when it printed no
/// configuration.
std::optional<std::vector<OpenCodeProviderEntry>> debug_providers(const RunResult& r) {
  const std::size_t open = r.output.find('{');
  if (!r.status || r.status->code != 0 || open == std::string::npos) return std::nullopt;
  std::optional<OrderedJson> config = json::parse_ordered(r.output.substr(open));
  if (!config || !config->is_object()) return std::nullopt;
  // The page's own reading of a "provider" object, over what OpenCode printed.
  OrderedJson printed = OrderedJson::object();
  if (config->contains("provider")) printed["provider"] = (*config)["provider"];
  const fs::path scratch = fs::temp_directory_path() / ("quorvane-debug-config-" + std::to_string(::getpid())) /
                           "opencode.json";
  test::write_text(scratch, printed.dump());
  std::vector<OpenCodeProviderEntry> providers = OpenCodeProviderConfigStore::list(scratch).providers;
  std::error_code ec;
  fs::remove_all(scratch.parent_path(), ec);
  return providers;
}

/// `providers` with each key hidden as `opencode debug config` prints it.
std::vector<OpenCodeProviderEntry> keys_hidden(std::vector<OpenCodeProviderEntry> providers) {
  for (OpenCodeProviderEntry& p : providers) {
    if (!p.api_key.empty()) p.api_key = "***";
  }
  return providers;
}

// config.json, opencode.json and opencode.jsonc each naming parts of the same
// provider, and one only config.json names: the page lists what `opencode
// debug config` shows, and after each save and delete OpenCode still shows
// what the page shows; the saved key is the one OpenCode sends.
TEST_F(RealToolsTest, OpenCodeWithThreeFilesShowsWhatThePageShows) {
  std::optional<fs::path> opencode = tool("opencode");
  if (!opencode) GTEST_SKIP() << "opencode is not in the prefix";
  const fs::path folder = home.path() / ".config" / "opencode";
  test::write_text(folder / "config.json", R"({
  // written long ago
  "autoupdate": false, "share": "disabled",
  "provider": {
    "legacy": {"name": "Legacy", "npm": "@ai-sdk/openai-compatible",
      "options": {"baseURL": ")" + vendor.url("/legacy/v1") + R"(", "apiKey": "k-legacy"}, "models": {"l1": {}}},
    "p": {"name": "From config.json", "options": {"baseURL": ")" + vendor.url("/cfg/v1") +
                                     R"(", "apiKey": "k-cfg", "x": 12345678901234567890123, "y": 0.1},
      "models": {"c": {"name": "C", "limit": {"context": 1000, "output": 100}}}},
  },
})");
  test::write_text(folder / "opencode.json", R"({"provider": {"p": {"npm": "@ai-sdk/openai-compatible",
    "options": {"baseURL": ")" + vendor.url("/v1") + R"("}, "models": {"j": {}}}}})");
  test::write_text(folder / "opencode.jsonc", R"(// mine
{"provider": {"p": {"name": "P", "models": {"jc": {"name": "JC"}}}}})");

  auto debug = [&] {
    RunResult r = run(*opencode, {"debug", "config"}, opencode_env(), home.path());
    std::optional<std::vector<OpenCodeProviderEntry>> shown = debug_providers(r);
    EXPECT_TRUE(shown) << "opencode debug config failed:\n" << r.output;
    return shown.value_or(std::vector<OpenCodeProviderEntry>{});
  };
  auto listed = [](const std::string& id) { return listed_entry(OpenCodeProviderConfigStore::list().providers, id); };

  OpenCodeProvidersInfo info = OpenCodeProviderConfigStore::list();
  EXPECT_EQ(info.config_file, (folder / "opencode.jsonc").string());
  ASSERT_EQ(info.providers.size(), 2u);
  EXPECT_EQ(info.providers[1].models.size(), 3u) << "c, j and jc";
  EXPECT_EQ(keys_hidden(info.providers), debug()) << "as listed";

  OpenCodeProviderEntry p = listed("p");
  p.api_key = "k-new";
  Result<OpenCodeProvidersInfo> done = OpenCodeProviderConfigStore::save(p);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(keys_hidden(done->providers), debug()) << "after saving p";
  EXPECT_NE(test::read_text(folder / "opencode.jsonc").find("12345678901234567890123"), std::string::npos);
  RunResult r = run(*opencode, {"run", "-m", "p/c", "ping"}, opencode_env(), home.path());
  ASSERT_TRUE(r.status) << "opencode did not finish:\n" << r.output;
  EXPECT_EQ(r.status->code, 0) << r.output;
  std::optional<test::LoopbackRequest> request = first_post(vendor, "/v1/chat/completions");
  ASSERT_TRUE(request) << "no request reached the loopback vendor\n" << r.output;
  EXPECT_EQ(request->target, "/v1/chat/completions");
  EXPECT_EQ(request->headers["authorization"], "Bearer k-new");

  OpenCodeProviderEntry legacy = listed("legacy");
  legacy.models.push_back({"l2", "L2"});
  done = OpenCodeProviderConfigStore::save(legacy);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(keys_hidden(done->providers), debug()) << "after saving legacy";

  for (const char* id : {"p", "legacy"}) {
    done = OpenCodeProviderConfigStore::remove(id);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(keys_hidden(done->providers), debug()) << "after deleting " << id;
  }
  EXPECT_TRUE(OpenCodeProviderConfigStore::list().providers.empty());
}

// A settings.json written by hand with the base URL and a number beyond
// 64 bits; the user adds a key and a model and saves. The number keeps its
// text.
TEST_F(RealToolsTest, ClaudeCodeUsesAHandWrittenSettingsFileSavedFromTheForm) {
  std::optional<fs::path> claude = tool("claude");
  if (!claude) GTEST_SKIP() << "claude is not in the prefix";
  const fs::path config = ClaudeConfigStore::resolve_config_path();
  test::write_text(config, R"({"includeCoAuthoredBy": false, "big": 123456789012345678901234567890,
  "env": {"DISABLE_ERROR_REPORTING": "1", "ANTHROPIC_BASE_URL": ")" + vendor.url("") + R"("}})");
  ClaudeProviderEntry shown = ClaudeConfigStore::get(config).provider;
  shown.api_key = "tok-real-2";
  shown.tiers = {{"sonnet", "fake-claude", ""}, {"opus", "fake-claude", ""}, {"haiku", "fake-claude", ""}};
  auto saved = ClaudeConfigStore::save(shown, config);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_NE(test::read_text(config).find("\"big\": 123456789012345678901234567890"), std::string::npos);

  std::vector<std::string> env = base_env();
  env.push_back("DISABLE_TELEMETRY=1");
  env.push_back("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1");
  env.push_back("DISABLE_AUTOUPDATER=1");
  RunResult r = run(*claude, {"-p", "ping"}, env, home.path());
  ASSERT_TRUE(r.status) << "claude did not finish:\n" << r.output;
  EXPECT_EQ(r.status->code, 0) << r.output;
  EXPECT_NE(r.output.find(kAnswer), std::string::npos) << r.output;
  std::optional<test::LoopbackRequest> request = first_post(vendor, "/v1/messages");
  ASSERT_TRUE(request) << "no request reached the loopback vendor\n" << r.output;
  EXPECT_EQ(request->headers["authorization"], "Bearer tok-real-2");
}

}  // namespace
}  // namespace quorvane
