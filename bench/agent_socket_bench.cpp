// Round trip of {"cmd":"status"} over the agent service's local socket, with
// the real service loop and a stand-in interactive agent, plus the service's
// resident memory while it idles.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "service/agent_service.hpp"
#include "service/unix_socket.hpp"
#include "session/session_manager.hpp"
#include "agents/terminal_agent.hpp"

namespace {

using namespace quorvane;

// Answers at once and does no work: it counts as running under the benchmark's own pid, and start,
// deliver and stop report no error. No real agent's cost enters the measurement.
class IdleAgent final : public TerminalAgent {
 public:
  const std::string& session_id() const override { return id_; }
  const std::string& cwd() const override { return cwd_; }
  bool is_running() override { return true; }
  std::optional<pid_t> pid() override { return ::getpid(); }
  std::optional<int> current_exit_code() override { return std::nullopt; }
  std::optional<AgentError> start() override { return std::nullopt; }
  std::optional<AgentError> deliver(const std::string&, std::optional<std::chrono::steady_clock::time_point>) override {
    return std::nullopt;
  }
  std::optional<AgentError> stop() override { return std::nullopt; }

 private:
  std::string id_ = "00000000-0000-4000-8000-000000000000";
  std::string cwd_ = "/";
};

// Drops the six characters of "VmRSS:" and lets stol skip the blanks and stop at the unit, so
// "VmRSS:   5120 kB" gives 5120. Returns 0 when no such line is found.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void BM_StatusRoundTrip(benchmark::State& state) {
  char dir_template[] = "/tmp/quorvane-bench-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(dir_template);
  PTYManager sessions_ptys;
  SessionManager sessions(sessions_ptys, SessionManager::Options{dir / ".quorvane", [] { return std::make_shared<IdleAgent>(); }});
  AgentService::Options o;
  // A raw pointer: sessions is declared before the service and so is destroyed after it.
  o.sessions = &sessions;
  o.make_agent = [] { return std::make_shared<IdleAgent>(); };
  o.in_process = true;
  o.print = [](const std::string&) {};
  AgentService service(o);
  // run() gets its own thread so that this one can act as the client. The lambda refers to the
  // local service, which must outlive it.
  auto done = std::async(std::launch::async, [&] { return service.run(); });
  std::string sock = (dir / ".quorvane" / "agent.sock").string();
  // Retries until one request is answered, which keeps start-up out of the timed loop.
  while (!unix_socket::request(sock, R"({"cmd":"status"})", std::chrono::seconds(5))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Read after start-up but before the timed requests, so their memory use is not counted. The
  // figure covers the whole process, client included.
  long before = rss_kib();
  for (auto _ : state) {
    auto reply = unix_socket::request(sock, R"({"cmd":"status"})", std::chrono::seconds(5));
    benchmark::DoNotOptimize(reply);
  }
  state.counters["rss_kib"] = static_cast<double>(before);
  // Stop first, then wait for run() to return, and only then delete the folder that holds its
  // socket.
  service.request_stop();
  done.wait();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StatusRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
