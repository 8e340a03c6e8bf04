#include "session/session_manager.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "support/opencode_session.hpp"
#include "support/temp_home.hpp"
#include "agents/opencode_agent.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::eventually;

class SessionManagerTest : public ::testing::Test {
 protected:

  std::string output() const {
    auto s = opencode_.holder().session();
    return s ? s->bytes(0) : std::string();
  }
  SessionInfo record() const {
    Result<SessionInfo> info = SessionInfo::parse(test::read_text(opencode_.manager().session_file()));
    EXPECT_TRUE(info.is_ok()) << info.error();
    return info.is_ok() ? *info : SessionInfo{};
  }

  test::OpenCodeSessionFixture opencode_;
};

TEST_F(SessionManagerTest, DataFolderIsPrivate) {
  EXPECT_EQ(opencode_.manager().directory(), opencode_.home() / ".quorvane");
  struct stat st {};
  ASSERT_EQ(::stat(opencode_.manager().directory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // An existing folder keeps the mode its user gave it: the session manager
  // runs beside the folder's owner too, and only that owner sets the mode.
  fs::path other = opencode_.home() / "wide";
  fs::create_directories(other);
  ::chmod(other.c_str(), 0750);
  SessionManager::Options o;
  o.directory = other;
  PTYManager second_ptys;
  SessionManager second(second_ptys, o);
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST_F(SessionManagerTest, WithoutASessionEverythingSaysSo) {
  EXPECT_EQ(opencode_.manager().current_status(), AgentResponse::failure("No active OpenCode session."));
  EXPECT_EQ(opencode_.manager().stop_session(), AgentResponse::failure("No active OpenCode session."));
  EXPECT_EQ(opencode_.manager().send_message("hi"), AgentResponse::failure("No active OpenCode session."));
  EXPECT_FALSE(fs::exists(opencode_.manager().session_file()));
}

TEST_F(SessionManagerTest, SessionLifecycleAndItsRecord) {
  const Date before = Date::now();
  AgentResponse started = opencode_.manager().start_session();
  ASSERT_TRUE(started.ok) << started.error.value_or("");
  EXPECT_EQ(started.status, "running");
  EXPECT_EQ(started.message, "Session started");
  ASSERT_TRUE(started.pid.has_value());
  EXPECT_EQ(*started.pid, opencode_.holder().session()->child_pid());
  ASSERT_TRUE(started.session_id.has_value());
  EXPECT_EQ(started.session_id, opencode_.manager().active_agent()->session_id());
  EXPECT_EQ(started.cwd, fs::current_path().string());

  SessionInfo info = record();
  EXPECT_EQ(info.id, *started.session_id);
  EXPECT_EQ(info.pid, *started.pid);
  EXPECT_EQ(info.agent_pid, ::getpid());
  EXPECT_EQ(info.cwd, *started.cwd);
  EXPECT_EQ(info.status, SessionStatus::running);
  EXPECT_GE(info.created_at.reference_seconds, before.reference_seconds - 1);
  EXPECT_FALSE(info.exit_code.has_value());
  // As another process reads it while this one holds the data folder.
  EXPECT_EQ(SessionManager::effective_status(info, ::getpid()), SessionStatus::running);

  EXPECT_EQ(opencode_.manager().start_session(), AgentResponse::failure("OpenCode session is already running."));
  AgentResponse status = opencode_.manager().current_status();
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.status, "running");
  EXPECT_EQ(status.pid, started.pid);

  EXPECT_EQ(opencode_.manager().send_message("hello pty alpha bravo"), AgentResponse::success("Message sent"));
  EXPECT_TRUE(eventually([&] { return output().find("FAKE-ANSWER: bravo alpha pty hello") != std::string::npos; }));

  // The agent service records where the LAN API listens; stops keep it.
  info = record();
  info.http_port = 8788;
  info.http_ip = "10.1.2.3";
  opencode_.manager().save(info);

  EXPECT_EQ(opencode_.manager().stop_session(), AgentResponse::success("Session stopped"));
  SessionInfo stopped = record();
  EXPECT_EQ(stopped.status, SessionStatus::exited);
  EXPECT_EQ(stopped.exit_code, 0);
  EXPECT_EQ(stopped.pid, 0);
  EXPECT_EQ(stopped.http_port, 8788);
  EXPECT_EQ(stopped.http_ip, "10.1.2.3");
  EXPECT_EQ(stopped.created_at, info.created_at);

  status = opencode_.manager().current_status();
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.status, "exited");
  EXPECT_FALSE(status.pid.has_value());
  EXPECT_EQ(status.session_id, started.session_id);

  // A second stop refuses and leaves the record alone.
  std::string bytes = test::read_text(opencode_.manager().session_file());
  EXPECT_EQ(opencode_.manager().stop_session(), AgentResponse::failure("OpenCode session is unavailable."));
  EXPECT_EQ(test::read_text(opencode_.manager().session_file()), bytes);
  EXPECT_EQ(opencode_.manager().send_message("hi"), AgentResponse::failure("OpenCode is not running."));

  // A new start makes a new agent with a new id and a fresh createdAt.
  AgentResponse again = opencode_.manager().start_session();
  ASSERT_TRUE(again.ok) << again.error.value_or("");
  EXPECT_NE(again.session_id, started.session_id);
  SessionInfo restarted = record();
  EXPECT_EQ(restarted.status, SessionStatus::running);
  EXPECT_FALSE(restarted.exit_code.has_value());
  EXPECT_GE(restarted.created_at.reference_seconds, stopped.created_at.reference_seconds);
  EXPECT_EQ(restarted.http_port, 8788);
}

TEST_F(SessionManagerTest, FailedStartChangesNothing) {
  const Timings saved = timings();
  Timings t = saved;
  t.opencode_startup = milliseconds(1000);
  set_timings_for_testing(t);
  opencode_.env().set("MODE", "never_ready");
  EXPECT_EQ(opencode_.manager().start_session(), AgentResponse::failure("OpenCode did not reach interactive state in time"));
  EXPECT_EQ(opencode_.manager().active_agent(), nullptr);
  EXPECT_FALSE(fs::exists(opencode_.manager().session_file()));

  // A child that dies at its start has the whole start-up limit to do so.
  set_timings_for_testing(saved);
  opencode_.env().set("MODE", "die_on_start");
  EXPECT_EQ(opencode_.manager().start_session(), AgentResponse::failure("OpenCode exited unexpectedly: during startup"));
  EXPECT_EQ(opencode_.manager().active_agent(), nullptr);
}

TEST_F(SessionManagerTest, StopThatHadToKillIsReportedAndRecorded) {
  Timings t = timings();
  t.shutdown_first = milliseconds(300);
  t.shutdown_second = milliseconds(200);
  set_timings_for_testing(t);
  opencode_.env().set("MODE", "ignore_signals");
  ASSERT_TRUE(opencode_.manager().start_session().ok);
  EXPECT_EQ(opencode_.manager().stop_session(), AgentResponse::failure("Stop failed: opencode exit status -9"));
  SessionInfo info = record();
  EXPECT_EQ(info.status, SessionStatus::exited);
  EXPECT_EQ(info.exit_code, -9);
}

// Every writer that reads the record before it changes it (a start, the
// service's updates of an exit, a stop or its LAN address) keeps an
// unreadable file's bytes beside it before it replaces the file. A start
// stamps a fresh createdAt; an update writes the caller's record in its
// place, createdAt and all, however long the rows before it took.
TEST_F(SessionManagerTest, UnreadableRecordIsReplacedAndKept) {
  const std::string broken = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","pid":1,"agentPID":1,"cwd":"/",)"
                             R"("status":"paused","createdAt":1,"httpPort":9999})";
  SessionInfo fallback;
  fallback.id = "11111111-2222-4333-8444-555555555555";
  fallback.cwd = "/";
  fallback.status = SessionStatus::running;
  fallback.created_at = Date::from_unix_seconds(1765000000.25);
  struct Row {
    const char* name;
    std::function<void()> write;
    SessionStatus status;
    std::optional<Date> created;  // the createdAt written; none for a fresh one
  } rows[] = {
      {"a start", [&] { ASSERT_TRUE(opencode_.manager().start_session().ok); }, SessionStatus::running, std::nullopt},
      {"an update",
       [&] {
         opencode_.manager().update(fallback, [](SessionInfo& r) {
           r.pid = 0;
           r.status = SessionStatus::exited;
         });
       },
       SessionStatus::exited, fallback.created_at},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& entry : fs::directory_iterator(opencode_.manager().directory())) {
      if (entry.path().filename().string().rfind("session.json.corrupt-", 0) == 0) fs::remove(entry.path());
    }
    test::write_text(opencode_.manager().session_file(), broken);
    EXPECT_FALSE(opencode_.manager().load().has_value());
    const Date before = Date::now();
    row.write();
    SessionInfo info = record();
    EXPECT_EQ(info.status, row.status);
    EXPECT_FALSE(info.http_port.has_value());
    if (row.created) {
      EXPECT_DOUBLE_EQ(info.created_at.reference_seconds, row.created->reference_seconds);
    } else {
      EXPECT_GE(info.created_at.reference_seconds, before.reference_seconds - 1);
    }
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(opencode_.manager().directory())) {
      if (entry.path().filename().string().rfind("session.json.corrupt-", 0) == 0) {
        ++kept;
        EXPECT_EQ(test::read_text(entry.path()), broken);
      }
    }
    EXPECT_EQ(kept, 1u);
  }
}

TEST_F(SessionManagerTest, StartsAndStopsRunOneAtATime) {
  std::vector<std::thread> threads;
  std::vector<AgentResponse> replies(3);
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] { replies[static_cast<std::size_t>(i)] = opencode_.manager().start_session(); });
  }
  for (auto& th : threads) th.join();
  int ok = 0;
  for (const AgentResponse& r : replies) {
    if (r.ok) {
      ++ok;
    } else {
      EXPECT_EQ(r.error, "OpenCode session is already running.");
    }
  }
  EXPECT_EQ(ok, 1);
  EXPECT_TRUE(opencode_.manager().stop_session().ok);
}

// A stopping service interrupts the session: a start in progress gives up
// (its child is ended), a send gives up, new starts are refused; `resume`
// accepts starts again.
TEST_F(SessionManagerTest, InterruptEndsWaitsAndRefusesStartsUntilResumed) {
  Timings t = timings();
  t.opencode_startup = std::chrono::minutes(10);
  set_timings_for_testing(t);
  opencode_.env().set("MODE", "never_ready");
  std::thread starter([&] {
    EXPECT_EQ(opencode_.manager().start_session(), AgentResponse::failure("OpenCode exited unexpectedly: stopped during startup"));
  });
  ASSERT_TRUE(eventually([&] { return opencode_.session() != nullptr; }));
  opencode_.manager().interrupt();
  starter.join();
  EXPECT_EQ(opencode_.session(), nullptr) << "the child it started is ended";
  EXPECT_EQ(opencode_.manager().start_session(), AgentResponse::failure("The agent service is stopping."));

  opencode_.manager().resume();
  opencode_.env().set("MODE", "");
  ASSERT_TRUE(opencode_.manager().start_session().ok);
  // A send that waits for its turn gives up once interrupted.
  PTYSession::InputTurn turn = opencode_.session()->take_input_turn();
  std::thread sender([&] {
    EXPECT_EQ(opencode_.manager().send_message("hi"),
              AgentResponse::failure("Message delivery could not be confirmed: the session is stopping"));
  });
  opencode_.manager().interrupt();
  sender.join();
  turn.unlock();
  EXPECT_TRUE(opencode_.manager().stop_session().ok) << "a stop still works";
}

// A record read in another process, judged by the process holding the
// data folder: only its service's record counts as it says, and a "running"
// one only while its OpenCode child runs.
TEST(SessionManagerStatus, EffectiveStatusProbesRunningRecords) {
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);
  // Ended and not reaped until the test ends.
  pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  ASSERT_GT(zombie, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() { ::waitpid(pid, nullptr, 0); }
  } reaper{zombie};
  siginfo_t ended{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &ended, WEXITED | WNOWAIT), 0);

  const pid_t service = ::getpid();
  const std::optional<pid_t> none;
  struct Row {
    SessionStatus status;
    std::int32_t pid;
    std::optional<pid_t> holder;
    SessionStatus expected;
  };
  const std::vector<Row> rows = {
      {SessionStatus::running, ::getpid(), service, SessionStatus::running},
      {SessionStatus::running, gone, service, SessionStatus::exited},
      {SessionStatus::running, zombie, service, SessionStatus::exited},
      {SessionStatus::running, 1, service, SessionStatus::running},  // exists, whoever owns it
      {SessionStatus::running, 0, service, SessionStatus::exited},
      {SessionStatus::running, -1, service, SessionStatus::exited},
      {SessionStatus::starting, gone, service, SessionStatus::starting},
      // Its service holds the folder no more: its ids may name any process.
      {SessionStatus::running, ::getpid(), none, SessionStatus::exited},
      {SessionStatus::running, ::getpid(), 1, SessionStatus::exited},
      {SessionStatus::starting, 0, none, SessionStatus::exited},
      {SessionStatus::starting, 0, 1, SessionStatus::exited},
      {SessionStatus::exited, ::getpid(), service, SessionStatus::exited},
      {SessionStatus::exited, ::getpid(), none, SessionStatus::exited},
      {SessionStatus::failed, 0, service, SessionStatus::failed},
      {SessionStatus::failed, 0, none, SessionStatus::failed},
  };
  for (const Row& row : rows) {
    SessionInfo info;
    info.status = row.status;
    info.pid = row.pid;
    info.agent_pid = service;
    EXPECT_EQ(SessionManager::effective_status(info, row.holder), row.expected)
        << raw_value(row.status) << " " << row.pid << " held by " << row.holder.value_or(0);
  }
  // A record naming no service is none, whoever holds the folder.
  SessionInfo nameless;
  nameless.status = SessionStatus::running;
  nameless.pid = ::getpid();
  EXPECT_EQ(SessionManager::effective_status(nameless, 0), SessionStatus::exited);
}

}  // namespace
}  // namespace quorvane
