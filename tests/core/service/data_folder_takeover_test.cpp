// Taking the data folder, and losing it: a process owns the folder only
// while it holds the lock of the folder its path names. Real owners (the
// core_child stand-in, `quorvane start`'s detached service, a second process
// core with its desktop core) hold a folder in a temporary HOME; the folder
// is removed under them while a desktop waits beside, and a desktop whose
// calls keep overlapping takes the folder when its owner ends.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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
#include "service/data_folder_lock.hpp"
#include "service/lan_startup.hpp"
#include "service/process_core.hpp"
#include "service/unix_socket.hpp"
#include "session/session_info.hpp"
#include "support/fake_opencode_env.hpp"
#include "core/service/core_child_support.hpp"
#include "support/line_child.hpp"
#include "support/loopback_http_options.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"
#include "support/test_paths.hpp"
#include "support/wait.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::LineChild;
using test::no_tools;

/// The word after `prefix` in `line`, or empty when the line is another one.
std::string after(const std::optional<std::string>& line, const std::string& prefix) {
  if (!line || line->rfind(prefix, 0) != 0) return {};
  return line->substr(prefix.size());
}

std::string lost_note(const fs::path& dir) {
  return "The data folder " + dir.string() +
         " was removed or replaced while Quorvane owned it; nothing more is written there. "
         "Quit Quorvane and start it again to use a new data folder.";
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

/// A desktop over one process core, its in-process service on the loopback
/// address with the `opencode` stand-in, as the desktop's main builds it.
struct Desktop {
  explicit Desktop(ProcessCore& owner_core) : process(owner_core) {
    services.current_status = [&owner_core] { return owner_core.sessions().current_status(); };
    services.default_agent_id = [] { return std::string("opencode"); };
    services.agent_name = [](const std::string& id) { return id; };
    services.registered_agents = [] { return std::vector<LanAgentEntry>{}; };
    services.device_name = [] { return std::string("Studio"); };
    services.device_identity = [] { return DeviceIdentity{"qv_mac_0a1b2c3d", Date::now()}; };
    api = std::make_shared<HTTPAPI>(owner_core.pairing(), services);
    DesktopCore::Dependencies d = process_desktop_core_dependencies(owner_core);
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
      AgentService::Options o = this->process.service_options();
      o.lan = std::make_shared<LanStartup>(std::move(lan));
      o.print = [](const std::string&) {};
      return o;
    };
    core = std::make_unique<DesktopCore>(std::move(d));
    commands = std::make_unique<DesktopCommands>(process_desktop_services(owner_core, *core));
  }
  ~Desktop() {
    commands.reset();
    core.reset();
  }

  ProcessCore& process;
  FixedLANAddressProvider loopback{LANInfo{"127.0.0.1", "lo", "lo"}};
  std::shared_ptr<RecordingMdnsPublisher> publisher = std::make_shared<RecordingMdnsPublisher>();
  BonjourAdvertiser advertiser{publisher, [] { return std::string("opencode"); }, [](const std::string&) {}};
  LanApiServices services;
  std::shared_ptr<HTTPAPI> api;
  std::unique_ptr<DesktopCore> core;
  std::unique_ptr<DesktopCommands> commands;
};

/// The test thread plays the main thread: posted work runs when it drains.
class FolderTakeover : public ::testing::Test {
 protected:
  void SetUp() override {
    old_executor_ = set_main_executor(executor_);
    Timings t = timings();
    t.status_probe_fast = Millis(20);
    t.status_probe = Millis(100);
    set_timings_for_testing(t);
  }
  void TearDown() override {
    executor_->drain();
    set_main_executor(old_executor_);
  }

  std::unique_ptr<LineChild> start_owner(const fs::path& dir) {
    auto owner = std::make_unique<LineChild>(test::core_child_path(), std::vector<std::string>{dir.string()});
    EXPECT_EQ(after(owner->read_line(), "owner "), std::to_string(owner->pid()));
    return owner;
  }

  /// A conversation of the owner's that holds a message (an empty one is
  /// removed when the folder is taken).
  std::string conversation_with_a_message(LineChild& owner) {
    EXPECT_TRUE(owner.send("conv"));
    const std::string conv = after(owner.read_line(), "conv ");
    EXPECT_TRUE(owner.send("take " + conv));
    EXPECT_FALSE(after(owner.read_line(), "queued ").empty());
    return conv;
  }

  template <typename Condition>
  bool settle(Condition condition) {
    return test::eventually(
        [&] {
          executor_->drain();
          return condition();
        },
        test::kWaitLimit, std::chrono::milliseconds(10));
  }

  test::FakeOpenCodeEnv fake_;  // first: restores the timings after the others
  test::TempHome home_;
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  std::shared_ptr<MainExecutor> old_executor_;
};

// Six threads of desktop calls that keep overlapping (each holds the stores
// until another call is in too) do not keep the take waiting: it takes the
// folder while they are still going, and the calls go on over the new parts.
// The calls go on until the take has ended, however long the owner's end
// and the take last on a busy machine; only a take that waited for them to
// stop would see them run out (at a limit only such a hang meets). The
// core's active conversation survives the take.
TEST_F(FolderTakeover, OverlappingDesktopCallsNeverStallTheTake) {
  const fs::path dir = home_.path() / "data";
  std::unique_ptr<LineChild> owner = start_owner(dir);
  const std::string conv = conversation_with_a_message(*owner);

  ProcessCore beside(ProcessCore::Options{dir, no_tools()});
  ASSERT_TRUE(beside.folder_owned_elsewhere());
  beside.conversations().set_active_conversation(conv);
  Desktop desktop(beside);

  constexpr int kCallers = 6;
  const auto calls_end = test::wait_deadline();
  std::atomic<int> inside{0};
  std::atomic<bool> taken{false};
  std::atomic<int> callers_left{kCallers};
  std::atomic<long> calls{0};
  std::atomic<long> failed_reads{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      while (!taken.load() && std::chrono::steady_clock::now() < calls_end) {
        auto held = desktop.commands->hold_parts();
        inside.fetch_add(1);
        std::vector<ConversationSummary> list = desktop.commands->chat().listConversations(true);
        if (list.empty()) failed_reads.fetch_add(1);
        calls.fetch_add(1);
        for (int spin = 0; spin < 1000 && inside.load() < 2 && !taken.load(); ++spin) std::this_thread::yield();
        inside.fetch_sub(1);
      }
      callers_left.fetch_sub(1);
    });
  }
  auto stop_callers = [&] {
    taken = true;
    for (std::thread& t : callers) t.join();
  };
  if (!test::eventually([&] { return calls.load() > 100; })) {
    stop_callers();
    FAIL() << "the desktop's calls never ran";
  }

  owner->close_input();
  EXPECT_EQ(owner->wait(), 0);
  const bool took = beside.take_folder();
  const int still_calling = callers_left.load();
  stop_callers();

  EXPECT_TRUE(took) << beside.refusal();
  EXPECT_EQ(still_calling, kCallers) << "the take waited for the calls to run out";
  EXPECT_EQ(failed_reads.load(), 0);
  EXPECT_FALSE(beside.folder_owned_elsewhere());
  EXPECT_EQ(beside.conversations().active_conversation(), std::optional<std::string>(conv));
  EXPECT_EQ(desktop.commands->status().getStatus().activeConversationId, std::optional<std::string>(conv));
}

// The folder removed while its owner runs and a process core waits beside
// it: the one beside never makes the folder again while the owner may still
// write (its look finds no folder and the old one still locked); once the
// owner has ended, the folder is made anew and taken.
TEST_F(FolderTakeover, AFolderRemovedUnderItsOwnerIsMadeAgainOnlyOnceTheOwnerEnded) {
  const fs::path dir = home_.path() / "data";
  std::unique_ptr<LineChild> owner = start_owner(dir);
  ProcessCore beside(ProcessCore::Options{dir, no_tools()});
  ASSERT_TRUE(beside.folder_owned_elsewhere());

  fs::remove_all(dir);
  for (int look = 0; look < 3; ++look) {
    EXPECT_FALSE(beside.take_folder());
    EXPECT_FALSE(fs::exists(dir)) << "made again beside its owner";
    EXPECT_TRUE(beside.folder_owned_elsewhere());
    EXPECT_NE(beside.refusal().find("Cannot open the data folder " + dir.string()), std::string::npos)
        << beside.refusal();
  }
  // The owner still writes where it thinks its folder is: nothing of it
  // comes back, and a conversation whose file cannot be written is refused.
  ASSERT_TRUE(owner->send("conv"));
  EXPECT_EQ(owner->read_line(), "refused-conv");
  EXPECT_FALSE(fs::exists(dir));

  owner->close_input();
  EXPECT_EQ(owner->wait(), 0);
  EXPECT_TRUE(beside.take_folder()) << beside.refusal();
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(beside.folder_lock().held());
  EXPECT_FALSE(beside.folder_lock().lost());
  EXPECT_EQ(beside.refusal(), "");
  // Its own now: a second process is refused naming this one.
  ProcessCore third(ProcessCore::Options{dir, no_tools()});
  EXPECT_EQ(third.refusal(), std::string(kAgentAlreadyRunning) + " (process " + std::to_string(::getpid()) + ")");
}

// Two desktops over one folder, the folder removed: the owner finds it has
// lost it (its window offline, saying so; every change refused; its service
// ends without writing a record or removing a socket there), the other
// keeps waiting and makes nothing while the first may still write; when the
// first ends, the second makes the folder anew, takes it and goes online.
TEST_F(FolderTakeover, TwoDesktopsAFolderRemovedUnderTheOwnerGivesOneOwner) {
  const fs::path dir = home_.path() / "data";
  auto first_process = std::make_unique<ProcessCore>(ProcessCore::Options{dir, no_tools()});
  auto first = std::make_unique<Desktop>(*first_process);
  first->core->start();
  ASSERT_TRUE(settle([&] { return first->core->runtimeState.get() == RuntimeState::online; }))
      << first->core->serviceNote.get();

  ProcessCore second_process(ProcessCore::Options{dir, no_tools()});
  Desktop second(second_process);
  second.core->start();
  executor_->drain();
  ASSERT_EQ(second.core->runtimeState.get(), RuntimeState::offline);
  ASSERT_FALSE(second.core->serviceNote.get().empty());

  fs::remove_all(dir);
  ASSERT_TRUE(settle([&] { return first->core->serviceNote.get() == lost_note(dir); }))
      << first->core->serviceNote.get();
  EXPECT_EQ(first->core->runtimeState.get(), RuntimeState::offline);
  EXPECT_FALSE(first->core->isRunning.get());
  EXPECT_TRUE(first_process->folder_owned_elsewhere());
  EXPECT_FALSE(first_process->take_folder());
  EXPECT_EQ(first->commands->status().setDefaultAgent("codex"), lost_note(dir));
  auto sent = first->commands->chat().sendCommand("hello", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, lost_note(dir));
  // The second one looks again and again meanwhile; the first still holds
  // the lock of the folder that went away.
  EXPECT_FALSE(second_process.take_folder());
  EXPECT_FALSE(fs::exists(dir));

  first->core->stop();
  EXPECT_FALSE(fs::exists(dir)) << "the stopped service wrote in the folder it lost";
  first.reset();
  first_process.reset();

  ASSERT_TRUE(settle([&] { return second.core->runtimeState.get() == RuntimeState::online; }))
      << second.core->serviceNote.get();
  EXPECT_EQ(second.core->serviceNote.get(), "");
  EXPECT_FALSE(second_process.folder_owned_elsewhere());
  std::optional<SessionInfo> record = second_process.sessions().load();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->agent_pid, ::getpid());
  second.core->stop();
}

// `quorvane start`'s detached service owns "~/.quorvane" and a desktop
// waits beside it; the folder is removed. The service finds it has lost its
// folder and ends; the desktop then makes the folder anew, takes it, starts
// its service and goes online.
TEST_F(FolderTakeover, TheDetachedServiceEndsWhenItsFolderIsRemovedAndTheDesktopTakesOver) {
  if (test::run_program("/usr/bin/unshare", {"-n", "--", "/bin/true"}).exit_code != 0) {
    GTEST_SKIP() << "needs network namespaces (unshare -n)";
  }
  const fs::path dir = home_.path() / ".quorvane";
  test::ProgramOptions o;
  o.env = {{"HOME", home_.path().string()},
           {"XDG_CONFIG_HOME", (home_.path() / ".config").string()},
           {"PATH", test::fake_bin_dir() + ":/usr/bin:/bin"}};
  o.limit = test::kWaitLimit;
  test::ProgramResult start = test::run_program("/usr/bin/unshare", {"-n", "--", test::cli_program(), "start"}, o);
  ASSERT_EQ(start.exit_code, 0) << start.output;
  std::optional<std::string> text = files::read_if_exists(dir / "session.json");
  ASSERT_TRUE(text);
  auto info = SessionInfo::parse(*text);
  ASSERT_TRUE(info);
  const pid_t service = info->agent_pid;
  ASSERT_GT(service, 0);
  struct Reaper {
    pid_t service, opencode;
    ~Reaper() {
      if (service > 0) ::kill(service, SIGKILL);
      if (opencode > 0) ::kill(opencode, SIGKILL);
    }
  } reaper{service, info->pid};

  ProcessCore beside(ProcessCore::Options{dir, no_tools()});
  Desktop desktop(beside);
  desktop.core->start();
  executor_->drain();
  ASSERT_EQ(desktop.core->runtimeState.get(), RuntimeState::offline);
  ASSERT_EQ(desktop.core->serviceOwner.get(), std::optional<std::int64_t>(service));

  fs::remove_all(dir);
  ASSERT_TRUE(test::eventually([&] { return !process_exists(service); }))
      << "the service went on over a folder that is no longer its own";
  ASSERT_TRUE(settle([&] { return desktop.core->runtimeState.get() == RuntimeState::online; }))
      << desktop.core->serviceNote.get();
  EXPECT_FALSE(beside.folder_owned_elsewhere());
  EXPECT_EQ(DataFolderLock(dir).owner(), std::optional<pid_t>(::getpid()));
  std::optional<SessionInfo> record = beside.sessions().load();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->agent_pid, ::getpid());
  desktop.core->stop();
}

}  // namespace
}  // namespace quorvane
