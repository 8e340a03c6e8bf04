// The LAN API over the real server and router on 127.0.0.1, one request per
// connection, with real stores in a temporary folder on the machine's disk:
// POST /api/message up to its "queued" reply (through the conversation
// command service: the command is recorded and the user's entry appended,
// nothing runs), and GET /api/conversations with 1,000 conversations.
//
// Message intake runs on wall-clock time with the whole process's CPU (the
// server's threads and the stores' writer included), a fixed number of
// messages per repetition into a conversation that is fresh for each
// repetition and already holds 10 or 2,000 messages. Each request's own
// latency is kept: the counters p50_ms, p99_ms and max_ms. Two roads: "log"
// takes the message through the intake log (one synced append before the
// reply, files merged behind it), as the service runs; "direct" writes the
// command's file and the conversation's file and index before the reply, as
// the stores do without a log.
//
// A large message (8 MiB of text: a pasted log with quotes, backslashes and
// line breaks) is taken from request to "queued" by the real command runner
// (its headless agent a stand-in that answers at once), once over the LAN
// API (the text as large as the 8 MiB body limit allows) and once through
// the conversation command service as the desktop sends it. Each message's
// time is measured by hand; between messages the runner's work and the
// merge of the files end outside the measurement. BM_BareWriteAndSync is the
// yardstick: one write and one fdatasync of the same number of bytes into a
// new file in the same folder.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "agents/agent_discovery.hpp"
#include "base/files.hpp"
#include "base/random.hpp"
#include "commands/approval_gate.hpp"
#include "commands/command_runner.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_command_service.hpp"
#include "commands/conversation_store.hpp"
#include "commands/intake_log.hpp"
#include "commands/workdir_prefs.hpp"
#include "lan/http_server.hpp"
#include "lan/lan_api.hpp"
#include "lan/lan_router.hpp"
#include "session/session_manager.hpp"

namespace quorvane {
namespace {

/// How the service writes a taken message.
enum class Road { log, direct };

/// A headless agent that is always installed and answers at once.
class InstantAgent final : public CodingAgent {
 public:
  const std::string& id() const override { return id_; }
  const std::string& name() const override { return id_; }
  bool is_session_capable() const override { return false; }
  double execution_timeout_seconds() const override { return 600; }
  std::optional<DetectedAgent> detect() const override {
    return DetectedAgent{id_, id_, id_, true, std::string("1.0"), std::string("/usr/bin/true")};
  }
  AgentResult execute(const std::string&) const override {
    AgentResult r;
    r.status = AgentExecutionStatus::completed;
    r.output = "done";
    return r;
  }

 private:
  std::string id_ = "claude-code";
};

/// Conversation files of `messages` messages each, written before the
/// stores start; their ids.
std::vector<std::string> seed_conversations(const std::filesystem::path& folder, int count, int messages) {
  std::filesystem::create_directories(folder);
  std::vector<std::string> ids;
  double now = Date::now().unix_seconds() * 1000.0;
  for (int c = 0; c < count; ++c) {
    ConversationRecord r;
    r.id = "conv_" + random::uuid();
    r.agent_id = "claude-code";
    r.title = "seeded";
    r.title_source = "auto";
    r.created_at_ms = now;
    r.updated_at_ms = now;
    for (int m = 0; m < messages; ++m) {
      bool user = m % 2 == 0;
      r.messages.push_back(ConversationTranscriptEntry{
          .id = "msg_" + random::hex(8),
          .role = user ? "user" : "assistant",
          .text = user ? "please look at the failing test in the parser and explain what changed"
                       : "The parser now rejects a trailing comma; the test expects it to be accepted, so the "
                         "fixture needs the comma removed or the parser needs the old rule back.",
          .source = user ? std::optional<std::string>("http") : std::nullopt,
          .command_id = "cmd_" + random::uuid(),
          .created_at_ms = now,
      });
    }
    (void)files::write_atomically(folder / (r.id + ".json"), json::dump(to_json(r)));
    ids.push_back(r.id);
  }
  return ids;
}

struct ApiServer {
  std::filesystem::path dir;
  Road road = Road::log;
  std::vector<std::string> fresh;  ///< seeded conversations not used yet
  std::unique_ptr<IntakeLog> log;
  std::unique_ptr<ConversationStore> conversations;
  std::unique_ptr<CommandStore> commands;
  std::unique_ptr<ApprovalGate> gate;
  std::unique_ptr<WorkdirPrefs> workdirs;
  std::unique_ptr<AgentDiscovery> discovery;
  std::unique_ptr<PairingStore> pairing;
  PTYManager ptys_;
  std::unique_ptr<SessionManager> sessions;
  std::unique_ptr<CommandRunner> runner;
  std::mutex idle_mu;
  std::condition_variable idle_cv;
  int idle_count = 0;  // guarded by idle_mu: commands the runner has ended
  std::unique_ptr<ConversationCommandService> service;
  std::unique_ptr<HTTPAPI> api;
  std::unique_ptr<HTTPServer> server;
  std::uint16_t port = 0;
  std::string token;

  /// `conversation_count` conversations of one message made through the
  /// store, plus `seeded` conversations of `seeded_messages` messages. With
  /// `real_runner` messages go to the command runner, else a stand-in only
  /// records the command.
  explicit ApiServer(int conversation_count, Road how = Road::log, int seeded = 0, int seeded_messages = 0,
                     bool real_runner = false)
      : road(how) {
    // Under the home folder, not /tmp: the disk the service really writes to.
    const char* home = std::getenv("HOME");
    std::string pattern = std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/.quorvane-bench-XXXXXX";
    dir = ::mkdtemp(pattern.data());
    fresh = seed_conversations(dir / "conversations", seeded, seeded_messages);
    if (road == Road::log) log = std::make_unique<IntakeLog>(dir / "intake.log");
    conversations = std::make_unique<ConversationStore>(
        ConversationStore::Options{dir / "conversations", {}, {}, log.get()});
    commands = std::make_unique<CommandStore>(dir / "commands", log.get());
    gate = std::make_unique<ApprovalGate>(ApprovalGate::Options{dir / "approval.json", {}});
    workdirs = std::make_unique<WorkdirPrefs>(dir / "workdirs.json");
    discovery = std::make_unique<AgentDiscovery>([](const AgentDefinition& d) {
      return DetectedAgent{d.id, d.name, d.command, false, std::nullopt, std::nullopt};
    });
    pairing = std::make_unique<PairingStore>(dir, std::make_shared<RealServiceClock>());
    token = *pairing->exchange(pairing->issue_pairing_code());

    for (int i = 0; i < conversation_count; ++i) {
      ConversationRecord c = conversations->create_with_options("claude-code", std::nullopt, std::nullopt).value();
      conversations->append(c.id, "user", "message " + std::to_string(i), std::string("http"));
    }

    LanApiServices s;
    s.current_status = [] { return AgentResponse::failure("No active OpenCode session."); };
    s.default_agent_id = [] { return std::string("claude-code"); };
    s.agent_name = [](const std::string& id) { return id; };
    s.registered_agents = [] { return std::vector<LanAgentEntry>{}; };
    s.device_name = [] { return std::string("bench"); };
    s.device_identity = [] { return DeviceIdentity{"qv_mac_00000000", Date::now()}; };
    api = std::make_unique<HTTPAPI>(*pairing, s);

    // The real road of a message; the runner's submission only records the
    // command.
    ConversationCommandService::Dependencies d;
    d.conversations = conversations.get();
    d.workdirs = workdirs.get();
    d.gate = gate.get();
    d.default_agent_id = [] { return std::string("claude-code"); };
    d.post_event = [](DesktopEvent, const DesktopEventPayload&) {};
    if (real_runner) {
      sessions = std::make_unique<SessionManager>(ptys_, SessionManager::Options{dir, {}});
      CommandRunner::Options o;
      o.session_manager = sessions.get();
      o.store = commands.get();
      o.conversations = conversations.get();
      o.default_agent_id = [] { return std::string("claude-code"); };
      o.make_agent = [](const std::string&, const std::optional<std::string>&) {
        return std::make_shared<const InstantAgent>();
      };
      o.on_agent_idle = [this](const std::string&) {
        std::lock_guard lock(idle_mu);
        ++idle_count;
        idle_cv.notify_all();
      };
      runner = std::make_unique<CommandRunner>(std::move(o));
    }
    d.submit = [this](const SharedText& text, const CommandContext& context, const std::string& agent,
                      const ConversationCommandService::MessageRecorder& record) {
      if (runner) return runner->submit(text, context, agent, record);
      CommandInfo c;
      c.command_id = "cmd_" + random::uuid();
      c.session_id = "headless-claude-code";
      c.text = text;
      c.created_at = Date::now();
      c.conversation_id = context.conversationID;
      if (!commands->save(c)) return AgentResponse::failure("not saved");
      if (record && !record(c.command_id, {})) return AgentResponse::failure("not recorded");
      AgentResponse r = AgentResponse::success();
      r.command_id = c.command_id;
      r.session_id = c.session_id;
      r.status = "queued";
      return r;
    };
    service = std::make_unique<ConversationCommandService>(std::move(d));

    LanApiDependencies deps;
    deps.conversations = conversations.get();
    deps.commands = commands.get();
    deps.approvals = gate.get();
    deps.workdirs = workdirs.get();
    deps.discovery = discovery.get();
    deps.registry.default_agent_id = [] { return std::string("claude-code"); };
    deps.registry.terminal_state = [](const std::string&) -> std::shared_ptr<AgentTerminalState> { return nullptr; };
    deps.command_service = service.get();
    deps.post_event = [](DesktopEvent, const DesktopEventPayload&) {};
    register_lan_api_routes(*api, std::move(deps));

    server = std::make_unique<HTTPServer>(8787, std::nullopt, [this](const HTTPRequest& r) { return api->handle(r); },
                                          HTTPServer::Options{{0}, "127.0.0.1", {}, {}, {}, 0});
    port = server->start()->port;
  }
  /// Waits until the runner has ended `count` commands in all, then until
  /// the files are merged.
  void settle(int count) {
    std::unique_lock lock(idle_mu);
    idle_cv.wait_for(lock, std::chrono::seconds(120), [&] { return idle_count >= count; });
    lock.unlock();
    if (log) log->flush(std::chrono::seconds(120));
  }

  ~ApiServer() {
    server.reset();
    service.reset();
    runner.reset();
    conversations.reset();
    commands.reset();
    log.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

/// Sends one request and reads the reply to its end; the reply's size.
std::size_t round_trip(std::uint16_t port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return 0;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::size_t total = 0;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return total;
}

std::string signed_head(const ApiServer& s, const std::string& method, const std::string& path,
                        const std::string& body) {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + s.token +
         "\r\nX-Quorvane-Timestamp: " + std::to_string(static_cast<long long>(Date::now().unix_seconds())) +
         "\r\nX-Quorvane-Nonce: " + random::uuid() + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

constexpr int kIntakeRepetitions = 5;
constexpr int kMessagesPerRepetition = 200;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

/// Arguments: messages already in the conversation; the road (0 log, 1 direct).
void BM_PostMessageToQueued(benchmark::State& state) {
  const int existing = static_cast<int>(state.range(0));
  const Road road = state.range(1) == 0 ? Road::log : Road::direct;
  static std::map<std::pair<int, Road>, std::unique_ptr<ApiServer>> servers;
  auto& server = servers[{existing, road}];
  // Google Benchmark may run one more time than asked, to size the run.
  if (!server) server = std::make_unique<ApiServer>(0, road, kIntakeRepetitions + 2, existing);
  if (server->fresh.empty()) {
    state.SkipWithError("no fresh conversation left");
    return;
  }
  const std::string conversation = server->fresh.back();
  server->fresh.pop_back();

  // Signed ahead of time: the loop measures the request alone.
  std::vector<std::string> requests;
  for (benchmark::IterationCount i = 0; i < state.max_iterations; ++i) {
    requests.push_back(signed_head(*server, "POST", "/api/message",
                                   R"({"text":"summarise the open issues","conversationId":")" + conversation +
                                       "\"}"));
  }
  std::vector<double> latencies;
  latencies.reserve(requests.size());
  std::size_t next = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::size_t size = round_trip(server->port, requests[next++]);
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (size == 0) state.SkipWithError("no reply");
  }
  state.counters["p50_ms"] = percentile(latencies, 0.50);
  state.counters["p99_ms"] = percentile(latencies, 0.99);
  state.counters["max_ms"] = percentile(latencies, 1.0);
  state.SetLabel(road == Road::log ? "log" : "direct");
  // The next repetition starts with every file written.
  if (server->log) server->log->flush(std::chrono::seconds(60));
}
BENCHMARK(BM_PostMessageToQueued)
    ->ArgNames({"existing", "direct"})
    ->Args({10, 0})
    ->Args({2000, 0})
    ->Args({10, 1})
    ->Args({2000, 1})
    ->Iterations(kMessagesPerRepetition)
    ->Repetitions(kIntakeRepetitions)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

/// A message into the active conversation, which grows with every message
/// of the run (the route's default choice of conversation).
void BM_PostMessageToActiveConversation(benchmark::State& state) {
  static ApiServer server(0);
  const std::string body = R"({"text":"summarise the open issues"})";
  for (auto _ : state) {
    state.PauseTiming();
    std::string request = signed_head(server, "POST", "/api/message", body);
    state.ResumeTiming();
    benchmark::DoNotOptimize(round_trip(server.port, request));
  }
}
BENCHMARK(BM_PostMessageToActiveConversation)
    ->Iterations(kMessagesPerRepetition)
    ->Repetitions(kIntakeRepetitions)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

constexpr std::size_t kLargeMessage = 8 * 1024 * 1024;

/// `size` bytes of a pasted log: quotes, backslashes, tabs and line breaks
/// that JSON must escape, and some non-ASCII text.
std::string large_text(std::size_t size) {
  const std::string line =
      "2026-12-15T02:31:07Z\tINFO  worker[3] \"GET /api/items?page=7\" -> 200 in 12 ms; path=C:\\build\\out "
      "caf\u00e9 \u2713\n";
  std::string out;
  out.reserve(size + line.size());
  while (out.size() < size) out += line;
  out.resize(size);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out;
}

/// Arguments: the road (0 the LAN API, 1 the conversation command service).
void BM_LargeMessageToQueued(benchmark::State& state) {
  const bool lan = state.range(0) == 0;
  ApiServer server(0, Road::log, 0, 0, true);
  ConversationRecord conversation = server.conversations->create_with_options("claude-code", std::nullopt, std::nullopt).value();
  server.conversations->append(conversation.id, "user", "first", std::string("http"));

  std::string text;
  if (lan) {
    // The largest text whose request body stays within the 8 MiB limit.
    const std::string envelope = R"({"text":"","conversationId":")" + conversation.id + "\"}";
    text = large_text(kLargeMessage - envelope.size() - 4096);
    while (json::dump(Json{{"text", text}, {"conversationId", conversation.id}}).size() >
           static_cast<std::size_t>(HTTPServer::kMaxBody)) {
      text = large_text(text.size() - 65536);
    }
  } else {
    text = large_text(kLargeMessage);
  }
  const std::string body = lan ? json::dump(Json{{"text", text}, {"conversationId", conversation.id}}) : "";

  int sent = 0;
  for (auto _ : state) {
    std::string request = lan ? signed_head(server, "POST", "/api/message", body) : std::string();
    auto start = std::chrono::steady_clock::now();
    bool queued = false;
    if (lan) {
      queued = round_trip(server.port, request) > 0;
    } else {
      auto outcome = server.service->send(text, ConversationCommandService::ConversationChoice::given_conversation(
                                                    conversation.id),
                                          ConversationCommandService::Source::desktop);
      queued = outcome && std::holds_alternative<ConversationCommandService::SubmitSuccess>(*outcome);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!queued) {
      state.SkipWithError("the message was not queued");
      break;
    }
    server.settle(++sent);
  }
  state.counters["text_MiB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  state.SetLabel(lan ? "lan" : "service");
}
BENCHMARK(BM_LargeMessageToQueued)
    ->ArgNames({"service"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// The yardstick: one write and one fdatasync of 8 MiB into a new file in
/// the folder the stores use.
void BM_BareWriteAndSync(benchmark::State& state) {
  const char* home = std::getenv("HOME");
  std::string pattern = std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/.quorvane-bench-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(pattern.data());
  const std::string bytes = large_text(kLargeMessage);
  int n = 0;
  for (auto _ : state) {
    std::filesystem::path file = dir / ("bare-" + std::to_string(n++));
    auto start = std::chrono::steady_clock::now();
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string_view left = bytes;
    while (fd >= 0 && !left.empty()) {
      ssize_t w = ::write(fd, left.data(), left.size());
      if (w <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(w));
    }
    bool ok = fd >= 0 && left.empty() && ::fdatasync(fd) == 0;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (fd >= 0) ::close(fd);
    if (!ok) state.SkipWithError("cannot write the file");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_BareWriteAndSync)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ListThousandConversations(benchmark::State& state) {
  static ApiServer server(1000);
  const std::string request = signed_head(server, "GET", "/api/conversations", "");
  std::size_t size = 0;
  for (auto _ : state) size = round_trip(server.port, request);
  state.counters["reply_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ListThousandConversations)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace quorvane

BENCHMARK_MAIN();
