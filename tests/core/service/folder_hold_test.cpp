// What a killed service leaves holding its data folder: a real process takes
// the folder's lock (and makes its socket), forks a child that keeps those
// descriptors, and is killed; the system still names it for the lock and the
// socket while its child holds them.
#include "service/folder_hold.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "service/data_folder_lock.hpp"
#include "service/unix_socket.hpp"
#include "session/session_info.hpp"
#include "support/folder_holder.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A service stand-in: holds the folder's lock and, when asked, listens on
// its socket; its child keeps both until `let_go`.
class HoldingService {
 public:
  HoldingService(const fs::path& folder, const std::string& socket, bool with_socket) {
    int report[2];
    int release[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    service_ = ::fork();
    if (service_ == 0) {
      DataFolderLock lock(folder);
      std::optional<UnixSocketServer> server;
      if (with_socket) {
        auto opened = UnixSocketServer::open(socket);
        if (opened) server.emplace(std::move(*opened));
      }
      pid_t child = -1;
      if (lock.held() && (!with_socket || server)) child = ::fork();
      if (child == 0) {
        // Keeps every descriptor of its parent until the test lets it go.
        ::close(release[1]);
        char byte = 0;
        while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
      }
      ssize_t ignored = ::write(report[1], &child, sizeof child);
      (void)ignored;
      for (;;) ::pause();
    }
    ::close(report[1]);
    ::close(release[0]);
    release_ = release[1];
    if (::read(report[0], &child_, sizeof child_) != static_cast<ssize_t>(sizeof child_)) child_ = -1;
    ::close(report[0]);
  }
  ~HoldingService() {
    let_go();
    if (service_ > 0) {
      ::kill(service_, SIGKILL);
      ::waitpid(service_, nullptr, 0);
    }
  }

  pid_t service() const { return service_; }
  pid_t child() const { return child_; }
  /// Kills the service, and reaps it when `reap`; its child lives on.
  void kill(bool reap) {
    ::kill(service_, SIGKILL);
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(service_), &info, WEXITED | (reap ? 0 : WNOWAIT));
    if (reap) service_ = -1;
  }
  /// Lets the child end, which lets go of what it holds.
  void let_go() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
  }

 private:
  pid_t service_ = -1;
  pid_t child_ = -1;
  int release_ = -1;
};

// Seen as left by an ended service, however often it is looked at (each
// look of the socket is a connection nobody accepts), until the child lets
// go; never while the service lives.
TEST(FolderHold, AHoldLeftByAnEndedServiceIsSeenUntilItIsLetGo) {
  struct Case {
    const char* name;
    bool with_socket;
    bool reaped;
  };
  const Case cases[] = {
      {"the lock, the service reaped", false, true},
      {"the lock and the socket, the service reaped", true, true},
      {"the lock and the socket, the service not yet reaped", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const fs::path folder = home.path() / ".quorvane";
    fs::create_directories(folder);
    const std::string socket = (folder / "agent.sock").string();
    HoldingService holding(folder, socket, c.with_socket);
    ASSERT_GT(holding.child(), 0);
    EXPECT_FALSE(folder_hold::held_by_ended_service(folder, socket)) << "the service lives";
    EXPECT_TRUE(folder_hold::wait_until_let_go(folder, socket, 0ms, 1ms)) << "the service lives";

    const pid_t service = holding.service();
    holding.kill(c.reaped);
    // The system still names the killed service.
    ASSERT_EQ(DataFolderLock::holder(folder), std::optional<pid_t>(service));
    if (c.with_socket) {
      ASSERT_EQ(unix_socket::listener_pid(socket), std::optional<pid_t>(service));
    }
    for (int look = 0; look < 20; ++look) {
      ASSERT_TRUE(folder_hold::held_by_ended_service(folder, socket)) << "look " << look;
    }
    EXPECT_FALSE(folder_hold::wait_until_let_go(folder, socket, 1ms, 1ms));
    if (!c.with_socket) {
      // A live process listening on the socket is never waited for.
      auto live = UnixSocketServer::open(socket);
      ASSERT_TRUE(live) << live.error();
      EXPECT_FALSE(folder_hold::held_by_ended_service(folder, socket));
      live->close_and_remove();
    }
    const std::string refusal = folder_hold::still_held_refusal(folder);
    EXPECT_EQ(refusal, "Quorvane agent cannot start: the data folder " + folder.string() + " is still held by process " +
                           std::to_string(holding.child()) +
                           ", left behind by a Quorvane agent that has ended. Try again shortly.");

    holding.let_go();
    EXPECT_TRUE(folder_hold::wait_until_let_go(folder, socket, test::kWaitLimit, 10ms));
    EXPECT_FALSE(folder_hold::held_by_ended_service(folder, socket));
    EXPECT_FALSE(DataFolderLock::holder(folder));
    EXPECT_FALSE(unix_socket::listener_present(socket));
  }
}

// An ending service lets go of the folder's lock a moment before its
// socket: the socket alone, held by an ended service, is waited for; a live
// service's socket beside a free lock never is.
TEST(FolderHold, ASocketLeftByAnEndedServiceWithTheLockFreeIsSeenUntilItIsLetGo) {
  for (const bool reaped : {true, false}) {
    SCOPED_TRACE(reaped ? "the service reaped" : "the service not yet reaped");
    test::TempHome home;
    const fs::path folder = home.path() / ".quorvane";
    const fs::path elsewhere = home.path() / "elsewhere";
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    const std::string socket = (folder / "agent.sock").string();
    // Holds another folder's lock, and this folder's socket.
    HoldingService holding(elsewhere, socket, true);
    ASSERT_GT(holding.child(), 0);
    ASSERT_FALSE(DataFolderLock::holder(folder));
    EXPECT_FALSE(folder_hold::held_by_ended_service(folder, socket)) << "the service lives";

    const pid_t service = holding.service();
    holding.kill(reaped);
    ASSERT_EQ(unix_socket::listener_pid(socket), std::optional<pid_t>(service));
    EXPECT_TRUE(folder_hold::held_by_ended_service(folder, socket));
    EXPECT_FALSE(folder_hold::wait_until_let_go(folder, socket, 1ms, 1ms));

    holding.let_go();
    EXPECT_TRUE(folder_hold::wait_until_let_go(folder, socket, test::kWaitLimit, 10ms));
    EXPECT_FALSE(folder_hold::held_by_ended_service(folder, socket));
    EXPECT_FALSE(unix_socket::listener_present(socket));
  }
}

// Nothing held, and a live process named: nothing to wait for.
TEST(FolderHold, NothingHeldOrALiveHolderIsNoHoldOfAnEndedService) {
  test::TempHome home;
  const fs::path folder = home.path() / ".quorvane";
  fs::create_directories(folder);
  const std::string socket = (folder / "agent.sock").string();
  EXPECT_FALSE(folder_hold::held_by_ended_service(folder, socket));
  // This process holds the lock.
  DataFolderLock own(folder);
  ASSERT_TRUE(own.held());
  EXPECT_FALSE(folder_hold::held_by_ended_service(folder, socket));
}

// A `start`'s hand-over mark is seen while it is held, beside the folder's
// own lock (neither keeps the other from being taken), and is gone with it.
// The folder's holder is taken for a `start` handing it over only while a
// mark is held, while it runs, and until it is the service that holds the
// folder (the record names it).
TEST(FolderHold, AHolderHandsTheFolderOverWhileAMarkIsHeldUntilItIsTheService) {
  test::TempHome home;
  const fs::path folder = home.path() / ".quorvane";
  fs::create_directories(folder);
  const std::string socket = (folder / "agent.sock").string();
  EXPECT_FALSE(folder_hold::handing_over(folder));
  EXPECT_FALSE(folder_hold::held_for_hand_over(folder, socket));
  {
    folder_hold::HandOverMark mark(folder);
    ASSERT_TRUE(mark.held());
    EXPECT_TRUE(folder_hold::handing_over(folder));
    // Nobody holds the folder's lock: nothing of it to wait for yet.
    EXPECT_FALSE(folder_hold::held_for_hand_over(folder, socket));
    // The folder's lock is taken beside the mark, and a second mark beside both.
    DataFolderLock own(folder);
    EXPECT_TRUE(own.held());
    folder_hold::HandOverMark second(folder);
    EXPECT_TRUE(second.held());
  }
  EXPECT_FALSE(folder_hold::handing_over(folder));

  HoldingService holder(folder, socket, false);
  ASSERT_GT(holder.child(), 0);
  ASSERT_EQ(DataFolderLock::holder(folder), std::optional<pid_t>(holder.service()));
  EXPECT_FALSE(folder_hold::held_for_hand_over(folder, socket));  // no mark: a holder of its own
  {
    folder_hold::HandOverMark mark(folder);
    ASSERT_TRUE(mark.held());
    EXPECT_TRUE(folder_hold::held_for_hand_over(folder, socket));
    SessionInfo record;
    record.id = "11111111-2222-4333-8444-555555555555";
    record.agent_pid = holder.service();
    record.cwd = "/";
    record.status = SessionStatus::starting;
    record.created_at = Date::now();
    ASSERT_TRUE(files::write_atomically(folder / "session.json", record.encode()));
    EXPECT_FALSE(folder_hold::held_for_hand_over(folder, socket));  // the service, recorded
    fs::remove(folder / "session.json");
    EXPECT_TRUE(folder_hold::held_for_hand_over(folder, socket));
  }
  EXPECT_FALSE(folder_hold::held_for_hand_over(folder, socket));
}

// A zombie counts as ended once its last thread has; a live process and
// this one do not.
TEST(FolderHold, AProcessHasEndedOnceGoneOrAZombie) {
  EXPECT_FALSE(folder_hold::process_ended(::getpid()));
  EXPECT_FALSE(folder_hold::process_ending(::getpid()));
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(folder_hold::process_ended(zombie));
  EXPECT_TRUE(folder_hold::process_ending(zombie));
  ::waitpid(zombie, nullptr, 0);
  EXPECT_TRUE(folder_hold::process_ended(zombie));
  EXPECT_TRUE(folder_hold::process_ending(zombie));
}

// A service killed (or whose main thread has ended) still holds the folder's
// lock and socket until its last thread has ended: that hold is waited out
// until it is let go, and named by no refusal. A holder that runs (also one
// stopped, or with other signals pending) is never waited for. Each holder
// is a real process, kept in its state until the test lets it go.
TEST(FolderHold, AServiceThatIsEndingIsWaitedOutAndOneThatRunsIsNot) {
  using State = test::FolderHolder::State;
  struct Case {
    State state;
    bool listen;  // on the socket too
  };
  const Case cases[] = {
      {State::running, true},           {State::stopped, true},          {State::signals_pending, true},
      {State::main_thread_ended, true}, {State::killed_main_held, true}, {State::killed_other_held, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(test::FolderHolder::name(c.state)) +
                 (c.listen ? ", the lock and the socket" : ", the lock"));
    test::TempHome home;
    const fs::path folder = home.path() / ".quorvane";
    fs::create_directories(folder);
    const std::string socket = (folder / "agent.sock").string();
    test::FolderHolder holder(folder, socket, c.listen, c.state);
    if (holder.unsupported()) {
      std::printf("skipped: %s\n", holder.why().c_str());
      continue;
    }
    ASSERT_TRUE(holder.ready()) << holder.why();
    ASSERT_EQ(DataFolderLock::holder(folder), std::optional<pid_t>(holder.pid()));
    if (c.listen) {
      ASSERT_EQ(unix_socket::listener_pid(socket), std::optional<pid_t>(holder.pid()));
    }
    const bool ending = test::FolderHolder::ending(c.state);
    // It has not ended: a thread of it still runs, or is held.
    EXPECT_FALSE(folder_hold::process_ended(holder.pid()));
    EXPECT_EQ(folder_hold::process_ending(holder.pid()), ending);
    if (!ending) {
      EXPECT_FALSE(folder_hold::held_by_ended_service(folder, socket));
      EXPECT_TRUE(folder_hold::wait_until_let_go(folder, socket, 0ms, 1ms));
      continue;
    }
    int looks_held = 0;
    while (looks_held < 20 && folder_hold::held_by_ended_service(folder, socket)) ++looks_held;
    EXPECT_EQ(looks_held, 20) << "held at every look";
    EXPECT_FALSE(folder_hold::wait_until_let_go(folder, socket, 1ms, 1ms));
    EXPECT_EQ(folder_hold::still_held_refusal(folder),
              "Quorvane agent cannot start: the data folder " + folder.string() +
                  " is still held by what a Quorvane agent that has ended left behind (its lock or its socket). "
                  "Try again shortly.");
    ASSERT_TRUE(holder.let_go());
    EXPECT_TRUE(folder_hold::wait_until_let_go(folder, socket, 0ms, 1ms));
    EXPECT_FALSE(DataFolderLock::holder(folder));
    EXPECT_FALSE(unix_socket::listener_present(socket));
  }
}

// The system's line for a process's main thread, read for its state and for
// whether it has begun to exit (the flags' "exiting" bit, 0x4). The name
// may hold anything, a closing parenthesis and a state among it too: the
// fields follow its last closing parenthesis.
TEST(FolderHold, TheMainThreadIsReadFromItsLineOfTheProcessTable) {
  struct Row {
    const char* what;
    std::string line;
    bool read;
    char state;
    bool exiting;
    bool ending;
  };
  const Row rows[] = {
      {"running", "4242 (quorvane) S 1 4242 4242 0 -1 4194560 120 0 0 0 5 1 0 0 20 0 3 0", true, 'S', false, false},
      {"its exit begun", "4242 (quorvane) S 1 4242 4242 0 -1 4194564 120 0 0 0 5 1 0 0 20 0 3 0", true, 'S', true,
       true},
      {"its exit begun, held by a tracer", "4242 (quorvane) t 1 4242 4242 0 -1 4 0", true, 't', true, true},
      {"ended, its other threads running", "4242 (quorvane) Z 1 4242 4242 0 -1 4227076 0", true, 'Z', true, true},
      {"ended, no flag", "4242 (quorvane) Z 1 4242 4242 0 -1 4194560 0", true, 'Z', false, true},
      {"dead", "4242 (quorvane) X 1 4242 4242 0 -1 4194560 0", true, 'X', false, true},
      {"a name holding ') Z ('", "4242 (a) Z (b) S 1 4242 4242 0 -1 4194560 0", true, 'S', false, false},
      {"a name holding a whole exiting line", "4242 (x) R 1 1 1 1 1 4 (y) S 1 4242 4242 0 -1 4194560 0", true, 'S',
       false, false},
      {"a name holding blanks and a newline", "4242 (a b\n) R 1 4242 4242 0 -1 4194564 0", true, 'R', true, true},
      {"flags cut off", "4242 (quorvane) S 1 4242 4242", true, 'S', false, false},
      {"only the state", "4242 (quorvane) S", true, 'S', false, false},
      {"no state", "4242 (quorvane)", false, 0, false, false},
      {"no state after the name", "4242 (quorvane) ", false, 0, false, false},
      {"no name", "4242 quorvane S 1", false, 0, false, false},
      {"empty", "", false, 0, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::optional<folder_hold::MainThread> main = folder_hold::read_main_thread(row.line);
    ASSERT_EQ(main.has_value(), row.read);
    if (!main) continue;
    EXPECT_EQ(main->state, row.state);
    EXPECT_EQ(main->exiting, row.exiting);
    EXPECT_EQ(main->ending(), row.ending);
  }
}

}  // namespace
}  // namespace quorvane
