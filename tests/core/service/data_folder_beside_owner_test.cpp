// Beside the data folder's owner nothing changes: a real child process
// (core_child) owns a folder in a temporary HOME, and the command line, a
// second process core and the desktop's core and surface work beside it.
// Every change is refused naming the owner, no file and not the folder
// itself (its mode, its time) changes; once the owner ends, the desktop
// takes the folder and starts its service.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/main_executor.hpp"
#include "base/timings.hpp"
#include "desktop/desktop_commands.hpp"
#include "desktop/desktop_core.hpp"
#include "desktop/desktop_process_wiring.hpp"
#include "lan/device_identity.hpp"
#include "lan/lan_address.hpp"
#include "lan/lan_router.hpp"
#include "mdns/bonjour_advertiser.hpp"
#include "service/lan_startup.hpp"
#include "service/data_folder_lock.hpp"
#include "service/folder_hold.hpp"
#include "service/process_core.hpp"
#include "service/unix_socket.hpp"
#include "session/session_info.hpp"
#include "support/fake_opencode_env.hpp"
#include "core/service/core_child_support.hpp"
#include "support/folder_holder.hpp"
#include "support/folder_snapshot.hpp"
#include "support/line_child.hpp"
#include "support/loopback_http_options.hpp"
#include "support/run_program.hpp"
#include "support/sanitizers.hpp"
#include "support/temp_home.hpp"
#include "support/test_paths.hpp"
#include "support/wait.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::LineChild;

const std::string& child_path() { return test::core_child_path(); }
using test::no_tools;

std::string owner_refusal(const LineChild& owner) {
  return std::string(kAgentAlreadyRunning) + " (process " + std::to_string(owner.pid()) + ")";
}

/// The word after `prefix` in `line`, or empty when the line is another one.
std::string after(const std::optional<std::string>& line, const std::string& prefix) {
  if (!line || line->rfind(prefix, 0) != 0) return {};
  return line->substr(prefix.size());
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

/// The test thread plays the main thread: posted work runs when it drains.
/// What a desktop beside `core` starts its service with, its LAN side on
/// loopback with an advertisement that is only recorded. Stays where it was
/// made: the dependencies it hands out point at it.
struct LoopbackDesktop {
  explicit LoopbackDesktop(ProcessCore& beside) : core(beside) {
    LanApiServices services;
    services.current_status = [&beside] { return beside.sessions().current_status(); };
    services.default_agent_id = [] { return std::string("opencode"); };
    services.agent_name = [](const std::string& id) { return id; };
    services.registered_agents = [] { return std::vector<LanAgentEntry>{}; };
    services.device_name = [] { return std::string("Studio"); };
    services.device_identity = [] { return DeviceIdentity{"qv_mac_0a1b2c3d", Date::now()}; };
    api = std::make_shared<HTTPAPI>(beside.pairing(), services);
  }
  LoopbackDesktop(const LoopbackDesktop&) = delete;
  LoopbackDesktop& operator=(const LoopbackDesktop&) = delete;

  DesktopCore::Dependencies dependencies() {
    DesktopCore::Dependencies d = process_desktop_core_dependencies(core);
    d.lan = std::make_shared<FixedLANAddressProvider>(LANInfo{"127.0.0.1", "lo", "lo"});
    d.service_options = [this] {
      LanStartup::Dependencies lan;
      lan.lan_provider = &loopback;
      lan.handler = [api = api](const HTTPRequest& r) { return api->handle(r); };
      lan.device_identity = [] { return DeviceIdentity{"qv_mac_0a1b2c3d", Date::now()}; };
      lan.device_name = [] { return std::string("Studio"); };
      lan.advertiser = &advertiser;
      lan.print = [](const std::string&) {};
      lan.server_options = test::loopback_server_options({0});
      AgentService::Options o = core.service_options();
      o.lan = std::make_shared<LanStartup>(std::move(lan));
      o.print = [](const std::string&) {};
      return o;
    };
    return d;
  }

  ProcessCore& core;
  FixedLANAddressProvider loopback{LANInfo{"127.0.0.1", "lo", "lo"}};
  std::shared_ptr<RecordingMdnsPublisher> publisher = std::make_shared<RecordingMdnsPublisher>();
  BonjourAdvertiser advertiser{publisher, [] { return std::string("opencode"); }, [](const std::string&) {}};
  std::shared_ptr<HTTPAPI> api;
};

class BesideTheOwner : public ::testing::Test {
 protected:
  void SetUp() override { old_executor_ = set_main_executor(executor_); }
  void TearDown() override {
    executor_->drain();
    set_main_executor(old_executor_);
  }

  /// "~/.quorvane" of the temporary HOME, where the command line looks.
  fs::path data() const { return home_.path() / ".quorvane"; }

  /// Starts the owner over `dir` and waits until it holds the folder.
  std::unique_ptr<LineChild> start_owner(const fs::path& dir) {
    auto owner = std::make_unique<LineChild>(child_path(), std::vector<std::string>{dir.string()});
    EXPECT_EQ(after(owner->read_line(), "owner "), std::to_string(owner->pid()));
    return owner;
  }

  test::ProgramResult quorvane(const std::vector<std::string>& args) {
    test::ProgramOptions o;
    o.env = {{"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", (home_.path() / ".config").string()}};
    o.limit = test::kWaitLimit;
    return test::run_program(test::cli_program(), args, o);
  }

  test::TempHome home_;
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  std::shared_ptr<MainExecutor> old_executor_;
};

// The desktop beside the owner refuses every change of the folder's
// settings with the owner's refusal: the default agent and models
// ("config.json"), the approval mode ("approval.json"), an agent's working
// folder ("workdirs.json") and the model providers ("model_providers.json").
// Not one file is made or rewritten, and the folder keeps the mode its user
// gave it.
TEST_F(BesideTheOwner, EveryChangeOfTheFolderIsRefusedNamingTheOwner) {
  const fs::path dir = data();
  std::unique_ptr<LineChild> owner = start_owner(dir);
  ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);
  const auto before = test::folder_snapshot(dir);
  const std::string expected = owner_refusal(*owner);

  {
    ProcessCore beside(ProcessCore::Options{dir, no_tools()});
    ASSERT_EQ(beside.refusal(), expected);
    DesktopCore desktop(process_desktop_core_dependencies(beside));
    DesktopCommands commands(process_desktop_services(beside, desktop));

    EXPECT_EQ(commands.status().setDefaultAgent("opencode"), expected);
    EXPECT_EQ(commands.status().switchActiveAgent("codex"), expected);
    EXPECT_EQ(commands.status().setDefaultModel("opencode", std::string("m1"), std::string("p1")), expected);
    EXPECT_EQ(commands.status().setDefaultModel("opencode", std::nullopt, std::nullopt), expected);
    const std::string mode = commands.status().getApprovalMode();
    EXPECT_EQ(commands.status().setApprovalMode(mode == "auto" ? "safe" : "auto"), mode);
    EXPECT_EQ(commands.chat().setAgentWorkdir("codex", home_.path().string()), std::nullopt);

    // A conversation's changes are the owner's too ("conversations/").
    using StoreFailure = DesktopChatCommands::StoreFailure;
    const StoreFailure refused = StoreFailure::refused(expected);
    const std::string conv = "conv_00000000-0000-0000-0000-000000000000";
    DesktopChatCommands& chat = commands.chat();
    const std::vector<std::pair<const char*, DesktopChatCommands::StoreOutcome<std::monostate>>> edits = {
        {"archive", chat.setConversationArchived(conv, true)},
        {"delete", chat.deleteConversation(conv)},
        {"pin", chat.togglePinConversation(conv, true)},
        {"folder", chat.setConversationWorkdir(conv, home_.path().string())},
        {"approval mode", chat.setConversationApprovalMode(conv, std::string("auto"))},
        {"model", chat.setConversationModel(conv, std::string("m1"), std::string("p1"))},
    };
    for (const auto& [name, outcome] : edits) {
      ASSERT_FALSE(outcome) << name;
      EXPECT_EQ(outcome.error(), refused) << name;
      EXPECT_EQ(outcome.error().message(), expected) << name;
    }

    ModelProviderConfig provider;
    provider.name = "Local";
    provider.base_url = "http://127.0.0.1:9";
    DesktopProviderCommands& providers = commands.providers();
    const std::vector<std::pair<const char*, Result<ModelProvidersInfo>>> changes = {
        {"save", providers.saveModelProvider(provider)},
        {"delete", providers.deleteModelProvider("0123456789abcdef0123456789abcdef")},
        {"switch", providers.switchModelProvider("0123456789abcdef0123456789abcdef", "opencode")},
        {"proxy", providers.setModelProxy(true, 9000)},
        {"failover", providers.setModelFailover(true)},
    };
    for (const auto& [name, result] : changes) {
      ASSERT_FALSE(result) << name;
      EXPECT_EQ(result.error(), expected) << name;
    }
  }
  executor_->drain();
  EXPECT_EQ(test::folder_snapshot(dir), before);
  EXPECT_EQ(mode_of(dir), 0750u);
}

// The command line's reads, a refused `quorvane agent` and the desktop's
// start and stop beside a running owner leave a user's 0750 folder as it is.
TEST_F(BesideTheOwner, NoProcessBesideTheOwnerChangesTheFolderMode) {
  std::unique_ptr<LineChild> owner = start_owner(data());
  ASSERT_EQ(::chmod(data().c_str(), 0750), 0);
  const auto before = test::folder_snapshot(data());

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"status"}, std::vector<std::string>{"send", "hello"},
        std::vector<std::string>{"stop"}}) {
    test::ProgramResult r = quorvane(args);
    EXPECT_EQ(r.output, "No active OpenCode session.\n") << args[0];
    EXPECT_EQ(test::folder_snapshot(data()), before) << args[0];
  }
  test::ProgramResult agent = quorvane({"agent"});
  EXPECT_EQ(agent.exit_code, 1);
  EXPECT_EQ(agent.output, owner_refusal(*owner) + "\n");
  EXPECT_EQ(test::folder_snapshot(data()), before) << "quorvane agent";

  {
    ProcessCore::Options options = ProcessCore::standard_options();
    options.detector = no_tools();
    ProcessCore beside(std::move(options));
    DesktopCore desktop(process_desktop_core_dependencies(beside));
    desktop.start();
    executor_->drain();
    EXPECT_EQ(desktop.serviceNote.get(), owner_refusal(*owner));
    desktop.stop();
  }
  executor_->drain();
  EXPECT_EQ(test::folder_snapshot(data()), before) << "the desktop";
  EXPECT_EQ(mode_of(data()), 0750u);
}

// A desktop that has just taken the folder (its service not yet up, the
// record of a killed owner still there): `quorvane start` asks who owns the
// folder first and says so, instead of clearing the record, starting a log
// and reporting the desktop's session as its own.
TEST_F(BesideTheOwner, StartBesideAStartingOwnerTouchesNothingAndNamesIt) {
  fs::create_directories(data());
  // The record of an owner that was killed: its process is gone.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  SessionInfo stale;
  stale.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  stale.pid = 0;
  stale.agent_pid = gone;
  stale.cwd = "/";
  stale.status = SessionStatus::running;
  test::write_text(data() / "session.json", stale.encode());

  std::unique_ptr<LineChild> owner = start_owner(data());
  const auto before = test::folder_snapshot(data());
  test::ProgramResult start = quorvane({"start"});
  EXPECT_EQ(start.exit_code, 1);
  EXPECT_EQ(start.output, owner_refusal(*owner) + "\n");
  EXPECT_EQ(test::folder_snapshot(data()), before);
  EXPECT_FALSE(fs::exists(data() / "agent.log"));
}

// The desktop started beside an owner shows it offline and refuses what is
// typed; when the owner ends, the desktop takes the folder at its next look:
// its stores are read again as an owner's (the command the owner left open
// is ended), its service starts as at launch, the window goes online and a
// change is kept again.
TEST_F(BesideTheOwner, ADesktopTakesTheFolderWhenItsOwnerEnds) {
  test::FakeOpenCodeEnv fake;
  Timings t = timings();
  t.status_probe_fast = Millis(20);
  t.status_probe = Millis(200);
  set_timings_for_testing(t);

  const fs::path dir = home_.path() / "data";
  std::unique_ptr<LineChild> owner = start_owner(dir);
  ASSERT_TRUE(owner->send("conv"));
  const std::string conv = after(owner->read_line(), "conv ");
  ASSERT_FALSE(conv.empty());
  ASSERT_TRUE(owner->send("take " + conv));
  const std::string open_id = after(owner->read_line(), "queued ");
  ASSERT_FALSE(open_id.empty());
  const std::string expected = owner_refusal(*owner);

  ProcessCore beside(ProcessCore::Options{dir, no_tools()});
  LoopbackDesktop served(beside);
  DesktopCore::Dependencies d = served.dependencies();
  {
    DesktopCore desktop(std::move(d));
    DesktopCommands commands(process_desktop_services(beside, desktop));
    desktop.start();
    executor_->drain();
    EXPECT_EQ(desktop.runtimeState.get(), RuntimeState::offline);
    EXPECT_EQ(desktop.serviceNote.get(), expected);
    auto refused = commands.chat().sendCommand("hello", conv, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, expected);

    // The owner changes the default agent before it ends.
    test::write_text(dir / "config.json",
                     R"({"defaultAgent":"codex","defaultModels":{},"defaultModelProviders":{}})");
    owner->close_input();
    EXPECT_EQ(owner->wait(), 0);

    auto settle = [&](auto condition) {
      return test::eventually(
          [&] {
            executor_->drain();
            return condition();
          },
          test::kWaitLimit, std::chrono::milliseconds(20));
    };
    ASSERT_TRUE(settle([&] { return desktop.runtimeState.get() == RuntimeState::online; }))
        << "note: " << desktop.serviceNote.get();
    EXPECT_EQ(desktop.serviceNote.get(), "");
    EXPECT_FALSE(beside.folder_owned_elsewhere());
    EXPECT_EQ(beside.refusal(), "");
    std::optional<CommandInfo> left = beside.commands().get(open_id);
    ASSERT_TRUE(left);
    EXPECT_FALSE(is_open(left->status));
    std::optional<SessionInfo> record = beside.sessions().load();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->agent_pid, ::getpid());
    EXPECT_FALSE(desktop.deviceId.get().empty());
    EXPECT_EQ(beside.agents().default_agent_id(), "codex");

    const std::string mode = commands.status().getApprovalMode();
    const std::string other = mode == "auto" ? "safe" : "auto";
    EXPECT_EQ(commands.status().setApprovalMode(other), other);
    EXPECT_TRUE(fs::exists(dir / "approval.json"));

    desktop.stop();
    EXPECT_EQ(desktop.runtimeState.get(), RuntimeState::idle);
  }
  executor_->drain();
}

// The desktop started while a service that was killed still holds the
// folder as it ends (its main thread held at its exit) waits it out as
// every start does: the window says "starting", nothing names the killed
// service, and once it has let go the desktop takes the folder and its own
// service comes online.
TEST_F(BesideTheOwner, ADesktopStartWaitsOutAServiceThatIsEnding) {
  using State = test::FolderHolder::State;
  const fs::path dir = home_.path() / "data";
  ASSERT_TRUE(files::ensure_directory(dir, 0700));
  // Forked first, while the test has one thread.
  test::FolderHolder holder(dir, (dir / "agent.sock").string(), true, State::killed_main_held);
  if (holder.unsupported()) GTEST_SKIP() << holder.why();
  ASSERT_TRUE(holder.ready()) << holder.why();
  const std::string named = "process " + std::to_string(holder.pid());
  test::FakeOpenCodeEnv fake;
  Timings t = timings();
  t.status_probe_fast = Millis(20);
  t.status_probe = Millis(200);
  set_timings_for_testing(t);

  ProcessCore beside(ProcessCore::Options{dir, no_tools()});
  ASSERT_TRUE(beside.folder_owned_elsewhere());
  EXPECT_EQ(beside.refusal().find(named), std::string::npos) << beside.refusal();
  EXPECT_FALSE(beside.folder_owner());
  LoopbackDesktop served(beside);
  DesktopCore::Dependencies d = served.dependencies();
  {
    DesktopCore desktop(std::move(d));
    desktop.start();
    executor_->drain();
    EXPECT_EQ(desktop.runtimeState.get(), RuntimeState::starting);
    EXPECT_EQ(desktop.serviceNote.get(), "");
    EXPECT_FALSE(desktop.serviceOwner.get());
    // Looked at again and again while it ends: still nothing names it.
    EXPECT_TRUE(test::eventually([&] { return beside.refusal().find("still held") != std::string::npos; }));
    executor_->drain();
    EXPECT_EQ(desktop.serviceNote.get().find(named), std::string::npos) << desktop.serviceNote.get();
    EXPECT_NE(desktop.serviceOwner.get(), std::optional<std::int64_t>(holder.pid()));

    ASSERT_TRUE(holder.let_go());
    auto settle = [&](auto condition) {
      return test::eventually(
          [&] {
            executor_->drain();
            return condition();
          },
          test::kWaitLimit, std::chrono::milliseconds(20));
    };
    ASSERT_TRUE(settle([&] { return desktop.runtimeState.get() == RuntimeState::online; }))
        << "note: " << desktop.serviceNote.get();
    EXPECT_EQ(desktop.serviceNote.get(), "");
    EXPECT_FALSE(beside.folder_owned_elsewhere());
    std::optional<SessionInfo> record = beside.sessions().load();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->agent_pid, ::getpid());
    desktop.stop();
    EXPECT_EQ(desktop.runtimeState.get(), RuntimeState::idle);
  }
  executor_->drain();
}

// The desktop started while what a killed service left behind holds the
// folder and never lets go (here a process that has the folder's locked
// descriptor from one that has ended: the system still names the ended one
// as the lock's holder) waits for it only within the bound every start
// gives it: then the window is shown beside it, its note naming the process
// that holds the folder, never the ended one.
TEST_F(BesideTheOwner, ADesktopStartWaitsForAnEndedServicesHoldOnlyWithinItsBound) {
  const fs::path dir = home_.path() / "data";
  ASSERT_TRUE(files::ensure_directory(dir, 0700));
  int release[2], told[2];
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
  // Only calls safe in a child of a process with threads.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) {
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0 || ::flock(folder, LOCK_EX | LOCK_NB) != 0) ::_exit(2);
    const pid_t left = ::fork();
    if (left == 0) {
      ::close(release[1]);
      char b;
      while (::read(release[0], &b, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::_exit(left > 0 && ::write(told[1], &left, sizeof left) == static_cast<ssize_t>(sizeof left) ? 0 : 2);
  }
  ::close(release[0]);
  ::close(told[1]);
  pid_t left = -1;
  const ssize_t got = ::read(told[0], &left, sizeof left);
  ::close(told[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  struct LetGo {
    int fd;
    ~LetGo() { ::close(fd); }  // the holder ends with the test
  } let_go{release[1]};
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof left));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(DataFolderLock::holder(dir), std::optional<pid_t>(ended));

  test::FakeOpenCodeEnv fake;  // restores the time limits too
  Timings t = timings();
  t.status_probe_fast = Millis(20);
  t.status_probe = Millis(200);
  t.cli_poll = Millis(20);
  t.ended_service_hold = Millis(300);
  set_timings_for_testing(t);

  ProcessCore beside(ProcessCore::Options{dir, no_tools()});
  ASSERT_TRUE(beside.folder_owned_elsewhere());
  LoopbackDesktop served(beside);
  {
    DesktopCore desktop(served.dependencies());
    desktop.start();
    EXPECT_EQ(desktop.runtimeState.get(), RuntimeState::starting);
    EXPECT_EQ(desktop.serviceNote.get(), "");
    ASSERT_TRUE(test::eventually(
        [&] {
          executor_->drain();
          return desktop.runtimeState.get() == RuntimeState::offline;
        },
        test::kWaitLimit, std::chrono::milliseconds(20)))
        << "still " << raw_value(desktop.runtimeState.get()) << " past the bound";
    const std::string note = desktop.serviceNote.get();
    EXPECT_EQ(note, folder_hold::still_held_refusal(dir));
    EXPECT_NE(note.find("process " + std::to_string(left)), std::string::npos) << note;
    EXPECT_EQ(note.find(std::to_string(ended)), std::string::npos) << note;
    EXPECT_FALSE(desktop.serviceOwner.get());
    desktop.stop();
  }
  executor_->drain();
}

// The desktop started while `quorvane start` holds the folder to hand it to
// the service it launches (here `start` is held at the gate right after it
// took the folder's lock) names no process: it waits, showing "starting",
// and its refusals name nobody. Once `start` goes on, the desktop either
// takes the folder and comes online, or is shown beside the service that
// `start` launched, naming that service; `start` never.
TEST_F(BesideTheOwner, ADesktopStartNamesNoStartThatHandsTheFolderOver) {
  if (test::run_program("/usr/bin/unshare", {"-n", "--", "/bin/true"}).exit_code != 0) {
    GTEST_SKIP() << "needs network namespaces (unshare -n)";
  }
  const std::string gate_library = test::binary_dir() + "/tests/core/agent_service/libquorvane_service_gate.so";
  ASSERT_TRUE(fs::exists(gate_library)) << gate_library;
  const fs::path gate = home_.path() / "service-gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  test::ProgramOptions o;
  o.env = test::preloading(gate_library);
  o.env["HOME"] = home_.path().string();
  o.env["XDG_CONFIG_HOME"] = (home_.path() / ".config").string();
  o.env["PATH"] = test::fake_bin_dir() + ":/usr/bin:/bin";
  o.env["QUORVANE_SERVICE_GATE"] = gate.string();
  o.env["QUORVANE_SERVICE_GATE_COMMAND"] = "start";
  o.env["QUORVANE_SERVICE_GATE_POINT"] = "locked";
  auto cli = [o](const std::vector<std::string>& args) {
    // The service it may start brings up its LAN side in a network
    // namespace of its own.
    std::vector<std::string> wrapped{"-n", "--", test::cli_program()};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return test::run_program("/usr/bin/unshare", wrapped, o);
  };
  auto start = std::async(std::launch::async, [cli] { return cli({"start"}); });
  auto done = [&] { return start.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  pid_t starter = -1;
  ASSERT_TRUE(test::eventually([&] {
    for (const auto& entry : fs::directory_iterator(home_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("service-gate.arrived.", 0) == 0) starter = std::stoi(name.substr(name.rfind('.') + 1));
    }
    return starter > 0 || done();
  }));
  ASSERT_GT(starter, 0) << start.get().output;
  auto let_go = [&] {
    const int open_gate = ::open(gate.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (open_gate >= 0) ::close(open_gate);
    return open_gate >= 0;
  };
  struct LetGoAtTheEnd {
    std::function<bool()> let_go;
    ~LetGoAtTheEnd() { let_go(); }
  } at_the_end{let_go};
  ASSERT_EQ(DataFolderLock::holder(data()), std::optional<pid_t>(starter));
  const std::string named = "process " + std::to_string(starter);

  test::FakeOpenCodeEnv fake;
  Timings t = timings();
  t.status_probe_fast = Millis(20);
  t.status_probe = Millis(200);
  t.cli_poll = Millis(20);
  t.ended_service_hold = std::chrono::minutes(10);  // `start` is let go well before
  set_timings_for_testing(t);

  ProcessCore beside(ProcessCore::Options{data(), no_tools()});
  ASSERT_TRUE(beside.folder_owned_elsewhere());
  EXPECT_EQ(beside.refusal(), kAgentAlreadyRunning);
  EXPECT_FALSE(beside.folder_owner());
  LoopbackDesktop served(beside);
  {
    DesktopCore desktop(served.dependencies());
    DesktopCommands commands(process_desktop_services(beside, desktop));
    desktop.start();
    executor_->drain();
    EXPECT_EQ(desktop.runtimeState.get(), RuntimeState::starting);
    EXPECT_EQ(desktop.serviceNote.get(), "");
    EXPECT_FALSE(desktop.serviceOwner.get());
    auto refused = commands.chat().sendCommand("hello", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kAgentAlreadyRunning);

    ASSERT_TRUE(let_go());
    bool named_start = false;
    std::optional<pid_t> service;
    ASSERT_TRUE(test::eventually(
        [&] {
          executor_->drain();
          named_start = named_start || desktop.serviceNote.get().find(named) != std::string::npos ||
                        desktop.serviceOwner.get() == std::optional<std::int64_t>(starter);
          if (desktop.runtimeState.get() == RuntimeState::online) return true;
          service = DataFolderLock::holder(data());
          return desktop.runtimeState.get() == RuntimeState::offline && service && *service != starter &&
                 desktop.serviceOwner.get() == std::optional<std::int64_t>(*service);
        },
        test::kWaitLimit, std::chrono::milliseconds(20)))
        << "state " << raw_value(desktop.runtimeState.get()) << ", note: " << desktop.serviceNote.get();
    EXPECT_FALSE(named_start) << desktop.serviceNote.get();
    if (desktop.runtimeState.get() == RuntimeState::offline) {
      EXPECT_EQ(desktop.serviceNote.get(),
                std::string(kAgentAlreadyRunning) + " (process " + std::to_string(*service) + ")");
    }
    const test::ProgramResult started = start.get();
    EXPECT_EQ(started.exit_code, 0) << started.output;
    EXPECT_EQ(started.output.find(named), std::string::npos) << started.output;
    if (desktop.runtimeState.get() == RuntimeState::offline) {
      const test::ProgramResult stopped = cli({"stop"});
      EXPECT_EQ(stopped.exit_code, 0) << stopped.output;
    }
    desktop.stop();
  }
  executor_->drain();
}

}  // namespace
}  // namespace quorvane
