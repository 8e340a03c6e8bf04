// GET /api/status through the real server and router on 127.0.0.1, one
// request per connection: throughput, latency and refused connections (up
// to 64 clients from one address); a status request's latency and the
// resident size while 1,000 idle connections are held; the resident size
// while 1,024 clients without credentials send heads and bodies as large as
// the server allows; a paired client's and an unpaired client's latency
// while one address floods the server with body-less pairing requests, and
// while 44 addresses hold 1,100 idle connections; and the cost of a 1 MiB
// head that arrives one byte per read.
//
// Peers are told apart by their source address in the loopback range
// (127.0.0.2 and up). The server listens on 127.0.0.1 only.
//
// `http_status_bench --serve-status` instead serves the status route on
// 127.0.0.1 until its standard input closes, printing the port first, so
// that outside load tools can be pointed at it (bench/nginx_compare.sh).
// With QUORVANE_STATUS_TARGET=<port> the throughput benchmark loads
// 127.0.0.1:<port> instead of its own server.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lan/host_names.hpp"
#include "lan/http_request_parser.hpp"
#include "lan/http_server.hpp"
#include "lan/lan_route_table.hpp"
#include "lan/lan_router.hpp"

namespace quorvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

/// The server as the agent service builds it: the router as handler, head
/// check and judge of credentials, the status route on its fast lane, the
/// cached device name; GET /api/agents answers a small list to paired clients.
struct StatusServer {
  std::filesystem::path dir;
  std::unique_ptr<PairingStore> pairing;
  std::unique_ptr<HTTPAPI> api;
  std::unique_ptr<HTTPServer> server;
  std::uint16_t port = 0;
  /// The pairing token, as a paired phone holds it.
  std::string token;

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
    s.device_name = [] { return host_names::device_name(); };
    s.device_identity = [] { return DeviceIdentity{"qv_mac_00000000", Date::now()}; };
    api = std::make_unique<HTTPAPI>(*pairing, s);
    api->register_handler(LanRoute::agents, [](const RouteMatch&, const HTTPRequest&) {
      return HTTPResponse::json(200, "OK", Json{{"success", true}, {"agents", Json::array()}});
    });
    token = pairing->exchange(pairing->issue_pairing_code()).value_or("");
    HTTPServer::Options options;
    options.ports = {0};
    options.all_interfaces_address = "127.0.0.1";
    options.head_check = [this](const HTTPRequest& head, std::int64_t length) { return api->screen(head, length); };
    options.fast_route = [](const HTTPRequest& head) { return HTTPAPI::is_fast(head); };
    options.trusted = [this](const HTTPRequest& head) { return api->shows_valid_token(head); };
    server = std::make_unique<HTTPServer>(8787, std::nullopt, [this](const HTTPRequest& r) { return api->handle(r); },
                                          options);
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

/// The port the throughput benchmark loads: QUORVANE_STATUS_TARGET, else our own server.
std::uint16_t target_port() {
  if (const char* env = std::getenv("QUORVANE_STATUS_TARGET"); env != nullptr && *env != '\0') {
    return static_cast<std::uint16_t>(std::atoi(env));
  }
  return status_server().port;
}

/// A socket connected to 127.0.0.1:`port` from `source` (a loopback address), or -1.
int connect_to(std::uint16_t port, const char* source = nullptr, bool nonblocking = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (source != nullptr) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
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
  if (nonblocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

/// One of 32 loopback source addresses, as peer `i % 32`.
std::string source_address(std::size_t i) { return "127.0.0." + std::to_string(2 + i % 32); }

/// `request` on a new connection; the reply's byte count (0: refused or reset).
std::size_t exchange(std::uint16_t port, const std::string& request, const char* source = nullptr) {
  int fd = connect_to(port, source);
  if (fd < 0) return 0;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buf[4096];
  std::size_t total = 0;
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) total = 0;  // a reset loses the reply
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return total;
}

/// One GET /api/status on a new connection; the reply's byte count.
std::size_t get_status(std::uint16_t port, const char* source = nullptr) {
  static const std::string request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  return exchange(port, request, source);
}

/// One GET /api/agents with the pairing token, as the paired phone sends it.
std::size_t get_as_paired(const StatusServer& s, const char* source) {
  const std::string request = "GET /api/agents HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + s.token + "\r\n\r\n";
  return exchange(s.port, request, source);
}

/// p50 and p99 of `micros`; with several threads the counters show the
/// mean of the threads' own percentiles.
void report_latency(benchmark::State& state, std::vector<double>& micros, const std::string& prefix = "") {
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) return;
  state.counters[prefix + "p50_us"] = benchmark::Counter(micros[micros.size() / 2], benchmark::Counter::kAvgThreads);
  state.counters[prefix + "p99_us"] = benchmark::Counter(
      micros[std::min(micros.size() - 1, micros.size() * 99 / 100)], benchmark::Counter::kAvgThreads);
}

/// Every thread a client of its own, all from 127.0.0.1; "refused" counts
/// the requests that got no reply (closed or reset).
void BM_StatusOneRequestPerConnection(benchmark::State& state) {
  const std::uint16_t port = target_port();
  std::vector<double> micros;
  micros.reserve(1 << 16);
  double refused = 0;
  for (auto _ : state) {
    auto t0 = SteadyClock::now();
    std::size_t n = get_status(port);
    micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
    if (n == 0) ++refused;
    benchmark::DoNotOptimize(n);
  }
  report_latency(state, micros);
  state.counters["refused"] = benchmark::Counter(refused, benchmark::Counter::kDefaults);
  state.counters["req_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StatusOneRequestPerConnection)
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime();

long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return 0;
}
long rss_kib() { return status_kib("VmRSS:"); }

/// Waits (bounded) until the server counts `n` open connections.
bool wait_for_connections(HTTPServer& server, std::size_t n) {
  auto deadline = SteadyClock::now() + std::chrono::seconds(30);
  while (server.active_connections() != n) {
    if (SteadyClock::now() > deadline) return false;
    pollfd none{};
    ::poll(&none, 0, 1);
  }
  return true;
}

/// 1,000 idle connections (nothing sent) from 32 addresses while new status
/// requests are timed (from an address of their own, whose ports the
/// throughput benchmark has not used up); the process's resident size meanwhile.
void BM_StatusWhile1000IdleConnections(benchmark::State& state) {
  StatusServer& s = status_server();
  std::vector<int> idle;
  for (std::size_t i = 0; i < 1000; ++i) {
    int fd = connect_to(s.port, source_address(i).c_str());
    if (fd < 0) {
      state.SkipWithError("cannot open an idle connection");
      for (int f : idle) ::close(f);
      return;
    }
    idle.push_back(fd);
  }
  if (!wait_for_connections(*s.server, 1000)) state.SkipWithError("the server did not keep 1,000 idle connections");
  std::vector<double> micros;
  for (auto _ : state) {
    auto t0 = SteadyClock::now();
    std::size_t n = get_status(s.port, "127.0.0.40");
    micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
    if (n == 0) state.SkipWithError("no reply");
  }
  state.counters["rss_mib"] = static_cast<double>(rss_kib()) / 1024.0;
  state.counters["open"] = static_cast<double>(s.server->active_connections());
  report_latency(state, micros);
  for (int fd : idle) ::close(fd);
  wait_for_connections(*s.server, 0);
}
BENCHMARK(BM_StatusWhile1000IdleConnections)->Iterations(2000)->UseRealTime();

/// 1,024 clients without credentials, 32 per address, each sending as much
/// as the server takes: a third a 1 MiB head that never ends, a third a
/// status request with an 8 MiB body, a third an 8 MiB request to a
/// protected route. Peak resident size while they send, and a status
/// request's latency meanwhile.
void BM_ResidentSizeUnderAFloodWithoutCredentials(benchmark::State& state) {
  StatusServer& s = status_server();
  static const std::string filler(1 << 20, 'a');
  const std::string big_head = "GET /api/status HTTP/1.1\r\nX-Pad: " + filler.substr(0, (1 << 20) - 40);
  const std::string status_head = "GET /api/status HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n";
  const std::string protected_head = "POST /api/message HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n";
  for (auto _ : state) {
    struct Client {
      int fd;
      const std::string* head;  // shared: the client side holds no copies
      std::size_t body = 0;  // body bytes still to send
      std::size_t sent = 0;  // of the head
      bool done = false;
    };
    std::vector<Client> clients;
    for (std::size_t i = 0; i < 1024; ++i) {
      int fd = connect_to(s.port, source_address(i).c_str(), true);
      if (fd < 0) continue;
      switch (i % 3) {
        case 0:
          clients.push_back({fd, &big_head, 0});
          break;
        case 1:
          clients.push_back({fd, &status_head, 8388608});
          break;
        default:
          clients.push_back({fd, &protected_head, 8388608});
          break;
      }
    }
    long peak = rss_kib();
    std::vector<double> micros;
    auto deadline = SteadyClock::now() + std::chrono::seconds(25);
    char sink[65536];
    std::size_t busy = clients.size();
    while (busy > 0 && SteadyClock::now() < deadline) {
      busy = 0;
      for (Client& c : clients) {
        if (c.done) continue;
        // Drop whatever the server answers; a closed connection is done.
        ssize_t r = ::recv(c.fd, sink, sizeof sink, 0);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          c.done = true;
          continue;
        }
        if (c.sent < c.head->size()) {
          ssize_t n = ::send(c.fd, c.head->data() + c.sent, c.head->size() - c.sent, MSG_NOSIGNAL);
          if (n > 0) c.sent += static_cast<std::size_t>(n);
        } else if (c.body > 0) {
          ssize_t n = ::send(c.fd, filler.data(), std::min(c.body, filler.size()), MSG_NOSIGNAL);
          if (n > 0) c.body -= static_cast<std::size_t>(n);
          if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) c.done = true;
        } else if (c.head == &big_head) {
          c.done = true;  // holds its unfinished head
        }
        if (!c.done) ++busy;
      }
      peak = std::max(peak, rss_kib());
      if (micros.size() < 200) {
        auto t0 = SteadyClock::now();
        get_status(s.port);
        micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
      }
    }
    peak = std::max(peak, rss_kib());
    state.counters["rss_peak_mib"] = static_cast<double>(peak) / 1024.0;
    state.counters["clients"] = static_cast<double>(clients.size());
    report_latency(state, micros, "status_");
    for (Client& c : clients) ::close(c.fd);
    wait_for_connections(*s.server, 0);
  }
}
BENCHMARK(BM_ResidentSizeUnderAFloodWithoutCredentials)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

/// Times `n` requests of a paired client (GET /api/agents with the token,
/// from 127.0.0.3) and `n` status requests of an unpaired one (127.0.0.4),
/// alternately, into the counters "paired_" and "status_"; counts replies
/// that never came.
void time_paired_and_unpaired(benchmark::State& state, const StatusServer& s, std::size_t n) {
  std::vector<double> paired, unpaired;
  double lost = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto t0 = SteadyClock::now();
    if (get_as_paired(s, "127.0.0.3") == 0) ++lost;
    auto t1 = SteadyClock::now();
    if (get_status(s.port, "127.0.0.4") == 0) ++lost;
    auto t2 = SteadyClock::now();
    paired.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    unpaired.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  report_latency(state, paired, "paired_");
  report_latency(state, unpaired, "status_");
  state.counters["lost"] = lost;
}

/// 1,100 clients on one address (127.0.0.2), each sending a complete
/// POST /api/pair head with "Content-Length: 4000" and no body, and
/// reconnecting as soon as the server closes it; meanwhile a paired client
/// and an unpaired one on other addresses are timed.
void BM_PairedClientDuringAPairingFlood(benchmark::State& state) {
  StatusServer& s = status_server();
  const std::string head = "POST /api/pair HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4000\r\n\r\n";
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> reconnects{0};
  std::thread flood([&] {
    std::vector<pollfd> fds;
    auto open_one = [&] {
      int fd = connect_to(s.port, "127.0.0.2");
      if (fd >= 0) ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      return fd;
    };
    for (int i = 0; i < 1100; ++i) fds.push_back({open_one(), POLLIN | POLLRDHUP, 0});
    char sink[4096];
    while (!stop) {
      if (::poll(fds.data(), fds.size(), 5) <= 0) continue;
      for (pollfd& p : fds) {
        if (p.revents == 0) continue;
        // Whatever the server answers or however it closes: start again.
        while (::recv(p.fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        ::close(p.fd);
        p.fd = open_one();
        p.revents = 0;
        ++reconnects;
      }
    }
    for (pollfd& p : fds) ::close(p.fd);
  });
  // The flood is under way once the server has closed some of it.
  auto deadline = SteadyClock::now() + std::chrono::seconds(30);
  while (reconnects < 1000 && SteadyClock::now() < deadline) std::this_thread::yield();
  for (auto _ : state) time_paired_and_unpaired(state, s, 500);
  stop = true;
  flood.join();
  state.counters["flood_reconnects"] = static_cast<double>(reconnects.load());
  state.counters["open"] = static_cast<double>(s.server->active_connections());
  wait_for_connections(*s.server, 0);
}
BENCHMARK(BM_PairedClientDuringAPairingFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

/// 1,100 idle connections from 44 addresses (25 each); a paired and an
/// unpaired client on other addresses are timed.
void BM_PairedClientWhile44AddressesHoldIdleConnections(benchmark::State& state) {
  StatusServer& s = status_server();
  std::vector<int> idle;
  for (std::size_t i = 0; i < 1100; ++i) {
    idle.push_back(connect_to(s.port, ("127.0.0." + std::to_string(10 + i % 44)).c_str()));
  }
  if (!wait_for_connections(*s.server, 1100)) state.SkipWithError("the server did not keep 1,100 idle connections");
  for (auto _ : state) time_paired_and_unpaired(state, s, 500);
  state.counters["open"] = static_cast<double>(s.server->active_connections());
  state.counters["table"] = static_cast<double>(s.server->connection_table_size());
  for (int fd : idle) ::close(fd);
  wait_for_connections(*s.server, 0);
}
BENCHMARK(BM_PairedClientWhile44AddressesHoldIdleConnections)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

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

/// Serves the status route until standard input closes; prints the port.
int serve_status() {
  StatusServer& s = status_server();
  std::cout << s.port << std::endl;
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--serve-status") return quorvane::serve_status();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
