// Time from DesktopCore::start() to the published state "online", with the
// real in-process agent service, its LAN side on 127.0.0.1 (status route of
// the real LAN API) and a stand-in interactive agent that is ready at once.
// Each iteration starts and stops the core in a fresh data folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "base/main_executor.hpp"
#include "desktop/desktop_core.hpp"
#include "mdns/bonjour_advertiser.hpp"
#include "lan/lan_address.hpp"
#include "lan/lan_router.hpp"
#include "service/lan_startup.hpp"
#include "lan/pairing_store.hpp"
#include "lan/service_clock.hpp"
#include "session/session_manager.hpp"
#include "agents/terminal_agent.hpp"

namespace {

using namespace quorvane;

// Reports itself running even before start(), and start(), deliver() and stop() return no error at
// once, so no agent launch enters the measured time.
class ReadyAgent final : public TerminalAgent {
 public:
  const std::string& session_id() const override { return id_; }
  const std::string& cwd() const override { return cwd_; }
  bool is_running() override { return true; }
  // The benchmark's own process id: a live pid without spawning a child.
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

// Only the span from start() until the subscriber sees "online" is timed; building the services
// and tearing them down happen with the clock stopped.
void BM_StartToOnline(benchmark::State& state) {
  auto executor = std::make_shared<ThreadExecutor>();
  // The main executor is replaced for the whole run; the previous one is kept so the last line can
  // put it back.
  auto old_executor = set_main_executor(executor);
  FixedLANAddressProvider loopback(LANInfo{"127.0.0.1", "lo", "lo"});
  auto publisher = std::make_shared<RecordingMdnsPublisher>();
  BonjourAdvertiser advertiser(publisher, [] { return std::string("opencode"); }, [](const std::string&) {});

  PTYManager ptys;
  for (auto _ : state) {
    state.PauseTiming();
    // mkdtemp overwrites the X's in place, so this must be a writable array, set up anew in each
    // iteration.
    char dir_template[] = "/tmp/quorvane-bench-XXXXXX";
    // The data folder is a child of the temporary one, which is why cleanup removes
    // dir.parent_path().
    std::filesystem::path dir = std::filesystem::path(::mkdtemp(dir_template)) / ".quorvane";
    std::filesystem::create_directories(dir);
    auto sessions = std::make_unique<SessionManager>(ptys, SessionManager::Options{dir, [] { return std::make_shared<ReadyAgent>(); }});
    auto pairing = std::make_unique<PairingStore>(dir, std::make_shared<RealServiceClock>());
    LanApiServices services;
    // Borrowed pointer, captured by the lambdas below. `sessions` must outlive the core, which is
    // why the core is reset before this scope ends.
    SessionManager* s = sessions.get();
    services.current_status = [s] { return s->current_status(); };
    services.default_agent_id = [] { return std::string("opencode"); };
    services.agent_name = [](const std::string& id) { return id; };
    services.registered_agents = [] { return std::vector<LanAgentEntry>{}; };
    services.device_name = [] { return std::string("Bench"); };
    services.device_identity = [] { return DeviceIdentity{"qv_mac_0a1b2c3d", Date::now()}; };
    auto api = std::make_shared<HTTPAPI>(*pairing, services);

    DesktopCore::Dependencies d;
    d.data_directory = dir;
    d.lan = std::make_shared<FixedLANAddressProvider>(LANInfo{"127.0.0.1", "lo", "lo"});
    d.device_id = [] { return std::string("qv_mac_0a1b2c3d"); };
    d.device_name = [] { return std::string("Bench"); };
    d.pairing = pairing.get();
    // `loopback` and `advertiser` are captured by reference and live outside the loop; `s` and
    // `api` are copied, so the request handler shares ownership of the router. The router in turn
    // refers to `pairing`, which must stay alive as long.
    d.service_options = [&, s, api] {
      LanStartup::Dependencies lan;
      lan.lan_provider = &loopback;
      lan.handler = [api](const HTTPRequest& r) { return api->handle(r); };
      lan.device_identity = [] { return DeviceIdentity{"qv_mac_0a1b2c3d", Date::now()}; };
      lan.device_name = [] { return std::string("Bench"); };
      lan.advertiser = &advertiser;
      lan.print = [](const std::string&) {};
      // Port 0 lets the system pick a free port, so iterations need no fixed one.
      lan.server_options = HTTPServer::Options{{0}, "127.0.0.1", {}, {}, {}, 0};
      AgentService::Options o;
      o.sessions = s;
      o.make_agent = [] { return std::make_shared<ReadyAgent>(); };
      o.lan = std::make_shared<LanStartup>(std::move(lan));
      o.print = [](const std::string&) {};
      return o;
    };
    auto core = std::make_unique<DesktopCore>(std::move(d));
    std::mutex mu;
    std::condition_variable cv;
    bool online = false;
    // The callback may run on another thread than the waiting one, so the flag changes under `mu`.
    // States other than online are ignored.
    Subscription sub = core->runtimeState.subscribe([&](const RuntimeState& r) {
      if (r != RuntimeState::online) return;
      std::lock_guard<std::mutex> lock(mu);
      online = true;
      cv.notify_all();
    });
    state.ResumeTiming();

    core->start();
    {
      std::unique_lock<std::mutex> lock(mu);
      // The predicate covers the case where online was published before the wait began, when the
      // notification would be missed. After 30 seconds the wait gives up with the flag still
      // false, and the run is reported as an error.
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return online; });
    }

    state.PauseTiming();
    if (!online) state.SkipWithError("the core did not reach online");
    // Order matters: stop the core, drop the subscription that refers to this iteration's locals,
    // flush the executor while the core still exists, then destroy it. The folder goes last, once
    // nothing owned by the core can use it.
    core->stop();
    sub.reset();
    executor->flush();
    core.reset();
    std::filesystem::remove_all(dir.parent_path());
    // The next iteration opens with PauseTiming, which needs a running timer.
    state.ResumeTiming();
  }
  set_main_executor(old_executor);
}
// Real time, because the benchmark thread mostly sleeps on the condition variable while other
// threads work; its CPU time would miss most of the start.
BENCHMARK(BM_StartToOnline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
