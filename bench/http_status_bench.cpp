// GET /api/status through the real server and router on 127.0.0.1, one
// request per connection; the resident size with 64 idle connections; and
// the cost of a 1 MiB head that arrives one byte per read.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "lan/http_request_parser.hpp"
#include "lan/http_server.hpp"
#include "lan/lan_router.hpp"

namespace quorvane {
namespace {

struct StatusServer {
  std::filesystem::path dir;
  std::unique_ptr<PairingStore> pairing;
  std::unique_ptr<HTTPAPI> api;
  std::unique_ptr<HTTPServer> server;
  std::uint16_t port = 0;

  StatusServer() {
    char pattern[] = "/tmp/quorvane-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    pairing = std::make_unique<PairingStore>(dir, std::make_shared<RealServiceClock>());
    LanApiServices s;
    s.current_status = [] {
      AgentResponse r = AgentResponse::success();
      r.status = "running";
      r.session_id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
      return r;
    };
    s.default_agent_id = [] { return std::string("opencode"); };
    s.agent_name = [](const std::string&) { return std::string("OpenCode"); };
    s.registered_agents = [] { return std::vector<LanAgentEntry>{{"opencode", "OpenCode", "running"}}; };
    s.device_name = [] { return std::string("bench"); };
    s.device_identity = [] { return DeviceIdentity{"qv_mac_00000000", Date::now()}; };
    api = std::make_unique<HTTPAPI>(*pairing, s);
    server = std::make_unique<HTTPServer>(8787, std::nullopt, [this](const HTTPRequest& r) { return api->handle(r); },
                                          HTTPServer::Options{{0}, "127.0.0.1", {}, {}});
    port = server->start()->port;
  }
  ~StatusServer() {
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

StatusServer& status_server() {
  static StatusServer s;
  return s;
}

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

/// One GET /api/status on a new connection; the reply's byte count.
std::size_t get_status(std::uint16_t port) {
  static const std::string request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  int fd = connect_to(port);
  if (fd < 0) return 0;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buf[4096];
  std::size_t total = 0;
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return total;
}

void BM_StatusOneRequestPerConnection(benchmark::State& state) {
  StatusServer& s = status_server();
  std::vector<double> micros;
  micros.reserve(1 << 16);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::size_t n = get_status(s.port);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (n == 0) state.SkipWithError("no reply");
    benchmark::DoNotOptimize(n);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  state.counters["req_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StatusOneRequestPerConnection)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void BM_IdleConnectionsResidentSize(benchmark::State& state) {
  StatusServer& s = status_server();
  for (auto _ : state) {
    long before = rss_kib();
    std::vector<int> fds;
    for (int i = 0; i < 64; ++i) fds.push_back(connect_to(s.port));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (s.server->active_connections() < 64 && std::chrono::steady_clock::now() < deadline) {
      pollfd none{};
      ::poll(&none, 0, 1);
    }
    long during = rss_kib();
    state.counters["rss_kib_64_idle"] = static_cast<double>(during);
    state.counters["rss_kib_added"] = static_cast<double>(during - before);
    for (int fd : fds) ::close(fd);
    while (s.server->active_connections() > 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd none{};
      ::poll(&none, 0, 1);
    }
  }
}
BENCHMARK(BM_IdleConnectionsResidentSize)->Iterations(3)->UseRealTime();

/// The server's head loop fed one byte per read: append, then look for the
/// terminator. Linear in the head size.
void BM_HeadOneBytePerRead(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::string head = "GET / HTTP/1.1\r\nX-Pad: " + std::string(size - 27, 'a') + "\r\n\r\n";
  for (auto _ : state) {
    std::string buffer;
    HeadTerminatorScanner scanner;
    std::optional<std::size_t> at;
    for (char c : head) {
      buffer.push_back(c);
      if ((at = scanner.find(buffer))) break;
    }
    benchmark::DoNotOptimize(at);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HeadOneBytePerRead)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Complexity(benchmark::oN);

/// A whole head of `range(0)` bytes sent one byte per write to the real
/// server; the process's CPU time (client and server) should grow linearly.
void BM_HeadOneByteWritesOverSocket(benchmark::State& state) {
  StatusServer& s = status_server();
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string prefix = "GET /api/status HTTP/1.1\r\nX-Pad: ";
  const std::string head = prefix + std::string(size - prefix.size() - 4, 'a') + "\r\n\r\n";
  for (auto _ : state) {
    int fd = connect_to(s.port);
    if (fd < 0) {
      state.SkipWithError("connect failed");
      break;
    }
    for (char c : head) ::send(fd, &c, 1, MSG_NOSIGNAL);
    char buf[4096];
    std::size_t total = 0;
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) total += static_cast<std::size_t>(n);
    ::close(fd);
    if (total == 0) state.SkipWithError("no reply");
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HeadOneByteWritesOverSocket)
    ->Arg(1 << 16)
    ->Arg(1 << 18)
    ->Arg((1 << 20) - 1024)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace quorvane

BENCHMARK_MAIN();
