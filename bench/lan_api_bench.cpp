// The LAN API over the real server and router on 127.0.0.1, one request per
// connection, with real stores in a temporary folder: POST /api/message up
// to its "queued" reply (the command is recorded and the user's entry
// appended, nothing runs), and GET /api/conversations with 1,000
// conversations.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "agents/agent_discovery.hpp"
#include "base/random.hpp"
#include "commands/approval_gate.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_command_service.hpp"
#include "commands/conversation_store.hpp"
#include "commands/workdir_prefs.hpp"
#include "lan/http_server.hpp"
#include "lan/lan_api.hpp"
#include "lan/lan_router.hpp"

namespace quorvane {
namespace {

struct ApiServer {
  std::filesystem::path dir;
  std::unique_ptr<ConversationStore> conversations;
  std::unique_ptr<CommandStore> commands;
  std::unique_ptr<ApprovalGate> gate;
  std::unique_ptr<WorkdirPrefs> workdirs;
  std::unique_ptr<AgentDiscovery> discovery;
  std::unique_ptr<PairingStore> pairing;
  std::unique_ptr<ConversationCommandService> service;
  std::unique_ptr<HTTPAPI> api;
  std::unique_ptr<HTTPServer> server;
  std::uint16_t port = 0;
  std::string token;

  explicit ApiServer(int conversation_count) {
    char pattern[] = "/tmp/quorvane-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    conversations = std::make_unique<ConversationStore>(ConversationStore::Options{dir / "conversations", {}, {}});
    commands = std::make_unique<CommandStore>(dir / "commands");
    gate = std::make_unique<ApprovalGate>(ApprovalGate::Options{dir / "approval.json", {}});
    workdirs = std::make_unique<WorkdirPrefs>(dir / "workdirs.json");
    discovery = std::make_unique<AgentDiscovery>([](const AgentDefinition& d) {
      return DetectedAgent{d.id, d.name, d.command, false, std::nullopt, std::nullopt};
    });
    pairing = std::make_unique<PairingStore>(dir, std::make_shared<RealServiceClock>());
    token = *pairing->exchange(pairing->issue_pairing_code());

    for (int i = 0; i < conversation_count; ++i) {
      ConversationRecord c = conversations->create_with_options("claude-code", std::nullopt, std::nullopt);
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
    d.submit = [this](const std::string& text, const CommandContext& context, const std::string&) {
      CommandInfo c;
      c.command_id = "cmd_" + random::uuid();
      c.session_id = "headless-claude-code";
      c.text = text;
      c.created_at = Date::now();
      c.conversation_id = context.conversationID;
      commands->save(c);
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
                                          HTTPServer::Options{{0}, "127.0.0.1", {}, {}});
    port = server->start()->port;
  }
  ~ApiServer() {
    server.reset();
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

void BM_PostMessageToQueued(benchmark::State& state) {
  static ApiServer server(0);
  const std::string body = R"({"text":"summarise the open issues"})";
  for (auto _ : state) {
    state.PauseTiming();
    std::string request = signed_head(server, "POST", "/api/message", body);
    state.ResumeTiming();
    benchmark::DoNotOptimize(round_trip(server.port, request));
  }
}
BENCHMARK(BM_PostMessageToQueued)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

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
