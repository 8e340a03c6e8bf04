/*
 * Runs the desktop core through its life: starting the agent service on its own thread, polling
 * the status over HTTP, publishing the result and stopping it all again. Probe outcomes are posted
 * to the main executor, a ManualExecutor here, so they take effect only when the test drains it;
 * settle does that while waiting. Some tests run a real AgentService in process, others put a
 * loopback HTTP server behind the port written to session.json. Further tests cover the rules for
 * port, reply and next state, and the pairing data that DesktopCommands reads from the core.
 */
#include "desktop/desktop_core.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "base/main_executor.hpp"
#include "base/timings.hpp"
#include "support/fake_opencode_env.hpp"
#include "desktop/desktop_commands.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "agents/agent_discovery.hpp"
#include "desktop/status_probe.hpp"
#include "support/loopback_http_server.hpp"
#include "mdns/bonjour_advertiser.hpp"
#include "lan/lan_address.hpp"
#include "lan/lan_router.hpp"
#include "service/lan_startup.hpp"
#include "lan/pairing_store.hpp"
#include "lan/service_clock.hpp"
#include "service/unix_socket.hpp"
#include "session/session_manager.hpp"
#include "support/loopback_http_options.hpp"
#include "support/temp_home.hpp"
#include "lan/device_identity.hpp"
#include "terminal/pty_manager.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::eventually;

/// Names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    // A thread may end between the listing and this read; its name is then empty and matches none
    // of the names looked for. Linux keeps 15 characters of a thread name, and the names used here
    // all fit.
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

int threads_named(const std::string& name) {
  int n = 0;
  for (const std::string& t : thread_names()) n += (t == name) ? 1 : 0;
  return n;
}

/// The test thread plays the main thread: posted work runs when it drains.
class DesktopCoreTest : public ::testing::Test {
 protected:
  // Shortens the polling rhythm to 20 ms fast and 200 ms slow so that state changes show up
  // quickly, and creates the data folder that tests write session.json into. The executor and the
  // timings are process-wide, so TearDown puts both back.
  void SetUp() override {
    old_executor_ = set_main_executor(executor_);
    Timings t = saved_timings_;
    t.status_probe_fast = Millis(20);
    t.status_probe = Millis(200);
    set_timings_for_testing(t);
    fs::create_directories(dir());
  }
  void TearDown() override {
    // The core goes first, while the test's executor is still installed, so that the last drain
    // also runs whatever the core posted while it was ending.
    core_.reset();
    executor_->drain();
    set_main_executor(old_executor_);
    set_timings_for_testing(saved_timings_);
  }

  fs::path dir() const { return home_.path() / ".quorvane"; }

  /// Waits (draining the main queue) until `condition` holds.
  template <typename F>
  bool settle(F condition, std::chrono::milliseconds limit = test::kWaitLimit) {
    // Draining comes before the condition on every round, so work posted by the poll thread has
    // run on this thread by the time the condition reads the published values.
    return eventually([&] {
      executor_->drain();
      return condition();
    }, limit);
  }

  // service_options is left unset: tests that want an in-process service add it, the others rely
  // on the port in session.json or on agent.sock. Passing nullopt stands for a host without a LAN
  // address.
  DesktopCore::Dependencies base_deps(std::optional<LANInfo> lan = LANInfo{"127.0.0.1", "lo", "lo"}) {
    DesktopCore::Dependencies d;
    d.data_directory = dir();
    d.lan = std::make_shared<FixedLANAddressProvider>(std::move(lan));
    d.device_id = [] { return std::string("qv_mac_0a1b2c3d"); };
    d.device_name = [] { return std::string("Studio"); };
    d.discover_agents = [] { return std::vector<DetectedAgent>{{"opencode", "OpenCode", "opencode", true, "1.0", "/bin/opencode"}}; };
    // Reads the member at call time, so a test can change the active agent while the core is
    // running.
    d.active_agent_id = [this] { return active_agent_; };
    d.pairing = &pairing_;
    return d;
  }

  // Call this before the core starts: without a record the port falls back to 8787 and the probes
  // would miss the test's server.
  void write_session_port(std::int64_t port) {
    SessionInfo info;
    info.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    info.cwd = "/";
    info.status = SessionStatus::running;
    info.http_port = port;
    test::write_text(dir() / "session.json", info.encode());
  }

  test::TempHome home_;
  Timings saved_timings_ = timings();
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  std::shared_ptr<MainExecutor> old_executor_;
  PairingStore pairing_{home_.path() / ".quorvane", std::make_shared<RealServiceClock>()};
  std::string active_agent_ = "opencode";
  std::unique_ptr<DesktopCore> core_;
};

// Takes one core through three runs: ended by its own stop, by a stop request from a client on the
// socket, and by destruction while running. Only the second may ask the desktop to quit.
TEST_F(DesktopCoreTest, StartReachesOnlineAgainstTheInProcessServiceAndStopEndsIt) {
  test::FakeOpenCodeEnv fake;
  Timings t = timings();
  t.status_probe_fast = Millis(20);
  t.status_probe = Millis(200);
  set_timings_for_testing(t);

  PTYManager sessions_ptys;
  SessionManager sessions(sessions_ptys, SessionManager::Options{dir(), {}});
  FixedLANAddressProvider loopback(LANInfo{"127.0.0.1", "lo", "lo"});
  auto publisher = std::make_shared<RecordingMdnsPublisher>();
  BonjourAdvertiser advertiser(publisher, [] { return std::string("opencode"); }, [](const std::string&) {});
  LanApiServices services;
  services.current_status = [&sessions] { return sessions.current_status(); };
  services.default_agent_id = [] { return std::string("opencode"); };
  services.agent_name = [](const std::string& id) { return id; };
  services.registered_agents = [] { return std::vector<LanAgentEntry>{}; };
  services.device_name = [] { return std::string("Studio"); };
  services.device_identity = [] { return DeviceIdentity{"qv_mac_0a1b2c3d", Date::now()}; };
  auto api = std::make_shared<HTTPAPI>(pairing_, services);
  std::vector<std::string> printed;
  std::mutex printed_mu;
  // The service gets this callback and runs on another thread, so the list is guarded.
  auto print = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(printed_mu);
    printed.push_back(line);
  };

  bool quit_requested = false;
  DesktopCore::Dependencies d = base_deps();
  // Each call builds a new LanStartup, while the session manager, the advertiser and the API are
  // shared between the runs.
  d.service_options = [&] {
    LanStartup::Dependencies lan;
    lan.lan_provider = &loopback;
    lan.handler = [api](const HTTPRequest& r) { return api->handle(r); };
    lan.device_identity = [] { return DeviceIdentity{"qv_mac_0a1b2c3d", Date::now()}; };
    lan.device_name = [] { return std::string("Studio"); };
    lan.advertiser = &advertiser;
    lan.print = print;
    lan.server_options = test::loopback_server_options({0});
    AgentService::Options o;
    o.sessions = &sessions;
    o.lan = std::make_shared<LanStartup>(std::move(lan));
    o.print = print;
    return o;
  };
  d.on_quit_requested = [&] { quit_requested = true; };
  core_ = std::make_unique<DesktopCore>(std::move(d));

  core_->start();
  // Nothing has been drained yet, so start itself must have published the starting state and the
  // device data.
  EXPECT_EQ(core_->runtimeState.get(), RuntimeState::starting);
  EXPECT_FALSE(core_->isRunning.get());
  EXPECT_EQ(core_->sessionStatus.get(), "starting");
  EXPECT_EQ(core_->deviceId.get(), "qv_mac_0a1b2c3d");
  EXPECT_EQ(core_->deviceName.get(), "Studio");
  EXPECT_EQ(core_->lanIP.get(), "127.0.0.1");
  EXPECT_EQ(core_->agents.get().size(), 1u);
  // The thread names itself some time after it was started, hence the wait.
  EXPECT_TRUE(eventually([] { return threads_named("Desktop Agent") == 1; }));

  ASSERT_TRUE(settle([&] { return core_->runtimeState.get() == RuntimeState::online; }));
  EXPECT_TRUE(core_->isRunning.get());
  EXPECT_EQ(core_->sessionStatus.get(), "online");
  std::optional<SessionInfo> record = sessions.load();
  ASSERT_TRUE(record && record->http_port);
  // The port is not fixed by the test: the published one must equal the one the service saved in
  // the session record.
  EXPECT_EQ(core_->httpPort.get(), static_cast<std::uint16_t>(*record->http_port));

  // A second start changes nothing: still one service thread.
  core_->start();
  EXPECT_EQ(threads_named("Desktop Agent"), 1);

  core_->stop();
  // Checked without waiting: by the time stop returns, both threads are gone, the socket file is
  // removed and the record says exited.
  EXPECT_EQ(core_->runtimeState.get(), RuntimeState::idle);
  EXPECT_FALSE(core_->isRunning.get());
  EXPECT_EQ(core_->sessionStatus.get(), "");
  EXPECT_EQ(threads_named("Desktop Agent"), 0);
  EXPECT_EQ(threads_named("status poll"), 0);
  EXPECT_FALSE(fs::exists(dir() / "agent.sock"));
  record = sessions.load();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, SessionStatus::exited);
  // A quit request would arrive through the main executor, so the queue has to be drained before
  // its absence means anything.
  executor_->drain();
  EXPECT_FALSE(quit_requested) << "the host's own stop must not ask the desktop to quit";

  // Started anew, a stop request from someone else asks the desktop to quit.
  core_->start();
  ASSERT_TRUE(settle([&] { return core_->runtimeState.get() == RuntimeState::online; }));
  // Online is judged over the LAN API, which comes up before the socket.
  ASSERT_TRUE(eventually([&] {
    return unix_socket::request((dir() / "agent.sock").string(), R"({"cmd":"status"})", test::kWaitLimit)
        .has_value();
  }));
  std::optional<std::string> reply =
      unix_socket::request((dir() / "agent.sock").string(), R"({"cmd":"stop"})", test::kWaitLimit);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(settle([&] { return quit_requested; }));
  core_->stop();
  EXPECT_EQ(threads_named("Desktop Agent"), 0);

  // Its owner dropping a running core ends and joins every thread it started.
  core_->start();
  ASSERT_TRUE(settle([&] { return core_->runtimeState.get() == RuntimeState::online; }));
  EXPECT_EQ(threads_named("Desktop Agent"), 1);
  EXPECT_EQ(threads_named("status poll"), 1);
  core_.reset();
  EXPECT_EQ(threads_named("Desktop Agent"), 0);
  EXPECT_EQ(threads_named("status poll"), 0);
}

// A quit never waits on what the service is busy with: whatever it is stuck
// in (here for ten minutes each), `stop` ends it, joins its thread and leaves
// a clean record, well within the core's stop limit.
TEST_F(DesktopCoreTest, StopEndsTheServiceWhateverItIsBusyWith) {
  test::FakeOpenCodeEnv fake;
  Timings t = timings();
  // With limits this long, a timely stop has to come from interrupting the wait and not from the
  // wait running out.
  t.opencode_startup = std::chrono::minutes(10);
  t.paste_echo = std::chrono::minutes(10);
  t.socket_request_line = std::chrono::minutes(10);
  set_timings_for_testing(t);
  const fs::path pid_file = home_.path() / "opencode.pid";
  fake.set("PID_FILE", pid_file.string());
  const std::string sock = (dir() / "agent.sock").string();

  // True once the service has read everything `fd` sent.
  auto all_read = [](int fd) {
    int queued = -1;
    // On Linux this counts the bytes the other end has not consumed yet, so zero means that the
    // request has left the socket buffer and is in the service's hands.
    return ::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued == 0;
  };
  // A reply alone is not enough: the session must be reported as running before the service is
  // brought into one of the stuck states.
  auto answers = [&] {
    auto reply = unix_socket::request(sock, R"({"cmd":"status"})", test::kWaitLimit);
    return reply && reply->find("\"running\"") != std::string::npos;
  };

  enum class Stuck { opencode_never_ready, send_waiting_for_its_turn, unfinished_request_line, attached_terminal };
  for (Stuck stuck : {Stuck::opencode_never_ready, Stuck::send_waiting_for_its_turn, Stuck::unfinished_request_line,
                      Stuck::attached_terminal}) {
    SCOPED_TRACE(static_cast<int>(stuck));
    std::error_code ec;
    // Clears the pid of the previous round, or the wait below would return at once with a process
    // that has already ended.
    fs::remove(pid_file, ec);
    fake.set("MODE", stuck == Stuck::opencode_never_ready ? "never_ready" : "");
    PTYManager sessions_ptys;
    SessionManager sessions(sessions_ptys, SessionManager::Options{dir(), {}});
    DesktopCore::Dependencies d = base_deps();
    d.service_options = [&] {
      AgentService::Options o;
      o.sessions = &sessions;
      o.print = [](const std::string&) {};
      return o;
    };
    core_ = std::make_unique<DesktopCore>(std::move(d));
    core_->start();
    ASSERT_TRUE(eventually([&] { return !test::read_text(pid_file).empty(); }));
    const pid_t opencode = static_cast<pid_t>(std::stol(test::read_text(pid_file)));

    // The held turn locks a mutex of the session: the session is kept until
    // the turn is given back, though the service drops it when it stops.
    std::shared_ptr<PTYSession> turn_session;
    // Declared after turn_session, so on an early return the turn is released before the session
    // whose mutex it holds.
    std::optional<PTYSession::InputTurn> held_turn;
    std::future<std::optional<std::string>> send;
    int client = -1;
    switch (stuck) {
      case Stuck::opencode_never_ready:
        // Nothing more to arrange: the child has started, as its pid file shows, but will not
        // become ready.
        break;
      case Stuck::send_waiting_for_its_turn: {
        ASSERT_TRUE(eventually(answers));
        turn_session = sessions_ptys.session();
        ASSERT_TRUE(turn_session);
        held_turn.emplace(turn_session->take_input_turn());  // another sender that never finishes
        auto fd = unix_socket::connect(sock, test::kWaitLimit);
        ASSERT_TRUE(fd);
        client = *fd;
        ASSERT_TRUE(unix_socket::send_all(client, "{\"cmd\":\"send\",\"text\":\"hello\"}\n"));
        // Reads on a separate thread because a reply may not come before the stop. What it reads
        // is not checked.
        send = std::async(std::launch::async, [client] {
          return unix_socket::recv_line(client, test::kWaitLimit, 1 << 20);
        });
        // Without this the stop could come before the service has taken the request, and the
        // blocked send would not be tested.
        ASSERT_TRUE(eventually([&] { return all_read(client); }));
        break;
      }
      case Stuck::unfinished_request_line: {
        ASSERT_TRUE(eventually(answers));
        auto fd = unix_socket::connect(sock, test::kWaitLimit);
        ASSERT_TRUE(fd);
        client = *fd;
        // No newline follows, so the service keeps waiting for the rest of the line.
        ASSERT_TRUE(unix_socket::send_all(client, "{\"cmd\":"));
        ASSERT_TRUE(eventually([&] { return all_read(client); }));
        break;
      }
      case Stuck::attached_terminal: {
        ASSERT_TRUE(eventually(answers));
        auto fd = unix_socket::connect(sock, test::kWaitLimit);
        ASSERT_TRUE(fd);
        client = *fd;
        ASSERT_TRUE(unix_socket::send_all(client, "{\"cmd\":\"attach\"}\n"));
        ASSERT_TRUE(unix_socket::recv_line(client, test::kWaitLimit, 1 << 20));
        EXPECT_TRUE(eventually([] { return threads_named("attach stream") == 1; }));
        break;
      }
    }

    // stop runs on another thread so that a hang is reported through in_time instead of blocking
    // the test here.
    auto stopped = std::async(std::launch::async, [&] { core_->stop(); });
    const bool in_time = stopped.wait_for(test::kWaitLimit) == std::future_status::ready;
    EXPECT_TRUE(in_time) << "stop waited on the stuck service";
    held_turn.reset();  // lets a service that was not interrupted go on, so the test can end
    turn_session.reset();
    // Shutting the socket down wakes a reader still blocked in send. The descriptor is closed only
    // after send has finished, or the reader could be using a closed or reused number.
    if (client >= 0) ::shutdown(client, SHUT_RDWR);
    stopped.wait();
    if (send.valid()) send.get();
    if (client >= 0) ::close(client);

    EXPECT_EQ(threads_named("Desktop Agent"), 0);
    EXPECT_EQ(threads_named("attach stream"), 0);
    EXPECT_FALSE(fs::exists(sock));
    std::optional<SessionInfo> record = sessions.load();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, SessionStatus::exited);
    // Signal 0 sends nothing and only checks that the pid exists. An ended child that was not
    // reaped would still exist, so this also shows that it was waited for.
    EXPECT_TRUE(eventually([&] { return ::kill(opencode, 0) != 0; })) << "the OpenCode child has ended";
    core_.reset();
  }
}

// On a first launch the data folder does not exist yet: it is made (0700)
// before the core reads the identity, so the identity the core shows is the
// one stored, and the one every later reader gets.
TEST_F(DesktopCoreTest, FirstLaunchShowsTheStoredDeviceIdentity) {
  // SetUp has made the folder, so it is removed to get the state of a first launch.
  fs::remove_all(dir());
  DesktopCore::Dependencies d = base_deps();
  const fs::path folder = dir();
  d.device_id = [folder] { return DeviceIdentity::load_or_create(folder).device_id; };
  core_ = std::make_unique<DesktopCore>(std::move(d));
  core_->start();
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto stored = DeviceIdentity::decode(test::read_text(dir() / "device.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(core_->deviceId.get(), stored->device_id);
  EXPECT_EQ(DeviceIdentity::load_or_create(dir()).device_id, stored->device_id);
  core_->stop();
}

// A 503 answer counts as a failed probe, and a failed probe leaves the starting state as it is.
// With the intervals from SetUp, 25 fast probes take about 0.5 s and the next five about 1 s, so
// 30 probes reach into the slow phase.
TEST_F(DesktopCoreTest, AServiceThatComesUpLateStillReachesOnline) {
  test::LoopbackHttpServer service;
  service.set("/api/status", {503, R"({"status":"starting"})", ""});
  write_session_port(service.port());
  core_ = std::make_unique<DesktopCore>(base_deps());
  core_->start();

  // Past the 25 fast ticks the core keeps probing in the slow rhythm.
  ASSERT_TRUE(settle([&] { return core_->probes_for_testing() >= 30; }));
  EXPECT_EQ(core_->runtimeState.get(), RuntimeState::starting);
  EXPECT_EQ(core_->sessionStatus.get(), "starting");
  // The port comes from the session record and is published even though no probe has succeeded
  // yet.
  EXPECT_EQ(core_->httpPort.get(), static_cast<std::uint16_t>(service.port()));

  service.set("/api/status", {200, R"({"status":"online","host":"Studio"})", ""});
  ASSERT_TRUE(settle([&] { return core_->runtimeState.get() == RuntimeState::online; }));
  EXPECT_TRUE(core_->isRunning.get());
  EXPECT_EQ(core_->sessionStatus.get(), "online");

  // Once online, a failed probe publishes offline; polling goes on and the
  // next good probe publishes online again.
  active_agent_ = "codex";
  // Status 200 with a JSON array still fails: the body has to be an object whose status is online.
  service.set("/api/status", {200, R"(["online"])", ""});
  ASSERT_TRUE(settle([&] { return core_->runtimeState.get() == RuntimeState::offline; }));
  EXPECT_FALSE(core_->isRunning.get());
  EXPECT_EQ(core_->sessionStatus.get(), "offline");
  service.set("/api/status", {200, R"({"status":"online"})", ""});
  ASSERT_TRUE(settle([&] { return core_->runtimeState.get() == RuntimeState::online; }));
  // The agent id was changed while the core was running, and polling has picked up the new value.
  EXPECT_EQ(core_->activeAgentID.get(), "codex");
  core_->stop();
}

// Unlike a failed probe, a missing address moves the state from starting straight to offline.
TEST_F(DesktopCoreTest, WithoutALanAddressTheStateIsOfflineAndProbingGoesOn) {
  core_ = std::make_unique<DesktopCore>(base_deps(std::nullopt));
  core_->start();
  ASSERT_TRUE(settle([&] { return core_->runtimeState.get() == RuntimeState::offline; }));
  EXPECT_FALSE(core_->lanIP.get());
  EXPECT_FALSE(core_->httpPort.get());
  EXPECT_EQ(core_->sessionStatus.get(), "offline");
  int probes = core_->probes_for_testing();
  // Asking for two more probes and not one rules out counting a probe that was already under way.
  ASSERT_TRUE(settle([&] { return core_->probes_for_testing() >= probes + 2; }));
  core_->stop();
}

TEST_F(DesktopCoreTest, ProbesThatArriveAfterStopAreDropped) {
  test::LoopbackHttpServer service;
  service.set("/api/status", {200, R"({"status":"online"})", ""});
  write_session_port(service.port());
  core_ = std::make_unique<DesktopCore>(base_deps());
  core_->start();
  // Let outcomes pile up in the main queue without applying them.
  ASSERT_TRUE(eventually([&] { return executor_->pending() >= 2; }));
  core_->stop();
  // Runs the outcomes queued before the stop; applying one that says online would overwrite the
  // idle state.
  executor_->drain();
  EXPECT_EQ(core_->runtimeState.get(), RuntimeState::idle);
  EXPECT_FALSE(core_->isRunning.get());
  EXPECT_EQ(core_->sessionStatus.get(), "");
  EXPECT_EQ(threads_named("status poll"), 0);
}

TEST_F(DesktopCoreTest, StopWithoutStartStillAsksAServiceOnTheSocketToStop) {
  // Takes the place of a service the core did not start, listening on agent.sock in the data
  // folder.
  Result<UnixSocketServer> server = UnixSocketServer::open((dir() / "agent.sock").string());
  ASSERT_TRUE(server) << server.error();
  std::promise<std::string> received;
  std::thread listener([&] {
    int fd = ::accept(server->fd(), nullptr, nullptr);
    std::optional<std::string> line = unix_socket::recv_line(fd, test::kWaitLimit, 4096);
    unix_socket::send_all(fd, "{\"ok\":true}\n");
    ::close(fd);
    received.set_value(line.value_or("<none>"));
  });
  core_ = std::make_unique<DesktopCore>(base_deps());
  core_->stop();
  listener.join();
  EXPECT_EQ(received.get_future().get(), R"({"cmd":"stop"})");
  EXPECT_EQ(core_->runtimeState.get(), RuntimeState::idle);
  EXPECT_EQ(core_->sessionStatus.get(), "");
}

TEST_F(DesktopCoreTest, ActiveAgentFollowsTheRegistrysPublishedDefault) {
  active_agent_ = "pi";
  Observable<std::string> published{std::string("pi")};
  DesktopCore::Dependencies d = base_deps();
  // The core is never started in this test, so the changes have to arrive through this observable
  // and not through a probe.
  d.default_agent = &published;
  core_ = std::make_unique<DesktopCore>(std::move(d));
  EXPECT_EQ(core_->activeAgentID.get(), "pi");
  // The ids are passed through as published, without a check against known agents, as the last one
  // shows.
  for (const char* id : {"codex", "claude-code", "anything"}) {
    published.set(id);
    EXPECT_NE(core_->activeAgentID.get(), id) << "applied on the main executor";
    executor_->drain();
    EXPECT_EQ(core_->activeAgentID.get(), id);
  }
  core_.reset();
  published.set("pi");  // a core that is gone follows nothing
  executor_->drain();
}

TEST_F(DesktopCoreTest, PairingCodeExpiryAndURL) {
  test::LoopbackHttpServer service;
  service.set("/api/status", {200, R"({"status":"online"})", ""});
  write_session_port(service.port());
  core_ = std::make_unique<DesktopCore>(base_deps());

  // No port before the first probe: no URL even with a LAN address.
  EXPECT_FALSE(core_->pairing_url("123456"));

  core_->reveal_pairing_code();
  std::optional<std::string> first = core_->pairingCode.get();
  std::optional<Date> first_expiry = core_->pairingCodeExpiresAt.get();
  ASSERT_TRUE(first && first_expiry);
  EXPECT_EQ(first->size(), 6u);
  // Revealing again returns the code that is still valid, with the same expiry; regenerating is
  // what replaces it.
  core_->reveal_pairing_code();
  EXPECT_EQ(core_->pairingCode.get(), first);
  EXPECT_EQ(core_->pairingCodeExpiresAt.get(), first_expiry);
  core_->regenerate_pairing_code();
  ASSERT_TRUE(core_->pairingCodeExpiresAt.get());
  EXPECT_GE(*core_->pairingCodeExpiresAt.get(), *first_expiry);

  core_->start();
  ASSERT_TRUE(settle([&] { return core_->runtimeState.get() == RuntimeState::online; }));
  // The URL needs both an address and a port, so it exists only after a probe has published the
  // port. The code in it is the regenerated one.
  EXPECT_EQ(core_->pairing_url(core_->pairingCode.get()),
            "quorvane://pair?host=127.0.0.1&port=" + std::to_string(service.port()) +
                "&deviceId=qv_mac_0a1b2c3d&name=Studio&osType=mac&code=" + *core_->pairingCode.get());

  // The command surface's status snapshot reads the core's published values.
  AgentDiscovery discovery;
  DesktopEventBus events;
  DesktopCommands::Services s;
  s.discovery = &discovery;
  s.events = &events;
  s.core = core_.get();
  s.mdns_running = [] { return true; };
  s.status_sources.discover_agents = [] { return std::vector<DetectedAgent>{}; };
  s.status_sources.default_agent_id = [] { return std::string("opencode"); };
  s.status_sources.agent_name = [](const std::string& id) { return id; };
  // A failed session status shows up as no session in the snapshot, not as an error.
  s.status_sources.session_status = [] { return AgentResponse::failure("No active OpenCode session."); };
  s.status_sources.host_name = [] { return std::string("Studio"); };
  s.status_sources.device_id = [] { return std::string("qv_mac_0a1b2c3d"); };
  s.status_sources.active_conversation = [] { return std::optional<std::string>(); };
  DesktopCommands commands(std::move(s));
  DesktopStatus status = commands.status().getStatus();
  EXPECT_EQ(status.port, service.port());
  EXPECT_EQ(status.lanIp, "127.0.0.1");
  EXPECT_TRUE(status.mdnsRunning);
  EXPECT_EQ(status.runtimeState, "online");
  EXPECT_FALSE(status.session);
  core_->stop();
  // The snapshot is built anew on each call, so the stop is visible through the same commands
  // object.
  EXPECT_EQ(commands.status().getStatus().runtimeState, "idle");
}

TEST(StatusProbeRules, PortFromTheSessionRecord) {
  test::TempHome home;
  fs::path file = home.path() / "session.json";
  EXPECT_EQ(lan_port_from_session_file(file), 8787) << "missing file";
  struct Row {
    const char* text;
    std::uint16_t port;
  };
  // The object is left open on purpose: each row adds an optional httpPort and the closing brace.
  const std::string head = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","pid":1,"agentPID":2,"cwd":"/","status":"running","createdAt":0)";
  // 0 fits a 16-bit port and is returned as it is. 70000 is above 65535, -1 is below zero and the
  // quoted 8788 is a string, so all three give the default 8787, like a record without the key.
  const std::vector<Row> rows = {
      {R"(,"httpPort":8788})", 8788},
      {R"(,"httpPort":0})", 0},
      {R"(})", 8787},
      {R"(,"httpPort":70000})", 8787},
      {R"(,"httpPort":-1})", 8787},
      {R"(,"httpPort":"8788"})", 8787},
  };
  for (const Row& row : rows) {
    test::write_text(file, head + row.text);
    EXPECT_EQ(lan_port_from_session_file(file), row.port) << row.text;
  }
  test::write_text(file, "{not json");
  EXPECT_EQ(lan_port_from_session_file(file), 8787);
}

TEST(StatusProbeRules, OnlyAnObjectWithStatusOnlineCounts) {
  struct Row {
    const char* body;
    bool online;
  };
  // The match is on the exact lower-case text in an object: Online with a capital, the boolean
  // true and a bare array do not count, and neither does a body that is empty or not JSON.
  const std::vector<Row> rows = {
      {R"({"status":"online","host":"x"})", true},
      {R"({"status":"ok"})", false},
      {R"({"status":"Online"})", false},
      {R"({"status":true})", false},
      {R"(["online"])", false},
      {R"({})", false},
      {"online", false},
      {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(status_reply_is_online(row.body), row.online) << row.body;
}

TEST(StatusProbeRules, NextRuntimeState) {
  using K = StatusProbeOutcome::Kind;
  using S = RuntimeState;
  struct Row {
    S from;
    K kind;
    S to;
  };
  // A failed probe is forgiven only while starting, when the service may still be coming up; from
  // online, idle or offline it gives offline. A successful probe leads to online, also from
  // offline, so the core can recover.
  const std::vector<Row> rows = {
      {S::starting, K::online, S::online},   {S::starting, K::failed, S::starting},
      {S::starting, K::no_lan, S::offline},  {S::online, K::failed, S::offline},
      {S::offline, K::online, S::online},    {S::idle, K::failed, S::offline},
      {S::online, K::bad_url, S::offline},   {S::offline, K::failed, S::offline},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(runtime_state_after_probe(row.from, row.kind), row.to)
        << raw_value(row.from) << " " << static_cast<int>(row.kind);
  }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST_F(DesktopCoreTest, PairingRecordsOfTheCommandSurface) {
  core_ = std::make_unique<DesktopCore>(base_deps(std::nullopt));
  core_->start();
  AgentDiscovery discovery;
  DesktopEventBus events;
  DesktopCommands::Services s;
  s.discovery = &discovery;
  s.events = &events;
  s.core = core_.get();
  // This is the same store the core uses, handed over directly as well; that is how an expiry can
  // be seen for a code the core did not issue.
  s.pairing = &pairing_;
  DesktopCommands commands(std::move(s));

  PairingInfo before = commands.status().getPairingInfo();
  EXPECT_FALSE(before.code);
  EXPECT_FALSE(before.expiresAt);
  EXPECT_FALSE(before.url);
  EXPECT_EQ(before.deviceId, "qv_mac_0a1b2c3d");
  EXPECT_EQ(before.deviceName, "Studio");
  EXPECT_EQ(before.host, "");
  // No session record has been written, so the port is the default 8787.
  EXPECT_EQ(before.port, 8787);

  // A code issued past the core: an expiry without a code.
  pairing_.issue_pairing_code();
  PairingInfo foreign = commands.status().getPairingInfo();
  EXPECT_FALSE(foreign.code);
  EXPECT_TRUE(foreign.expiresAt);

  PairingInfo first = commands.status().revealPairingCode();
  PairingInfo second = commands.status().revealPairingCode();
  ASSERT_TRUE(first.code && first.expiresAt);
  EXPECT_EQ(second.code, first.code);
  EXPECT_EQ(second.expiresAt, first.expiresAt);
  EXPECT_FALSE(first.url) << "no LAN address, no URL";
  EXPECT_EQ(commands.status().getPairingInfo().code, first.code);

  PairingInfo fresh = commands.status().regeneratePairingCode();
  ASSERT_TRUE(fresh.expiresAt);
  // The expiry travels as ISO 8601 text in UTC. A code lasts 600 seconds, and the margin of 5
  // covers the time between issuing and checking.
  std::optional<Date> expiry = Date::parse_iso8601(*fresh.expiresAt);
  ASSERT_TRUE(expiry);
  EXPECT_NEAR(expiry->seconds_since(Date::now()), 600.0, 5.0);
  EXPECT_EQ(fresh.expiresAt->back(), 'Z');
  core_->stop();
}

}  // namespace
}  // namespace quorvane
