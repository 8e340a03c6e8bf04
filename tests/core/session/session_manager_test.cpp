#include "session/session_manager.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.hpp"
#include "core/terminal/fake_opencode_env.hpp"
#include "support/temp_home.hpp"
#include "agents/opencode_agent.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::eventually;

class SessionManagerTest : public ::testing::Test {
 protected:
  SessionManagerTest() {
    SessionManager::Options o;
    o.make_agent = [this] {
      OpenCodeAgent::Options a;
      a.manager = &holder_;
      a.data_directory = home_.path() / ".quorvane";
      return std::make_shared<OpenCodeAgent>(std::move(a));
    };
    manager_ = std::make_unique<SessionManager>(std::move(o));
  }
  ~SessionManagerTest() override {
    if (auto s = holder_.session()) {
      Timings t = timings();
      t.shutdown_first = milliseconds(200);
      set_timings_for_testing(t);
      s->shutdown();
    }
  }

  std::string output() const {
    auto s = holder_.session();
    return s ? s->bytes(0) : std::string();
  }
  SessionInfo record() const {
    Result<SessionInfo> info = SessionInfo::parse(test::read_text(manager_->session_file()));
    EXPECT_TRUE(info.is_ok()) << info.error();
    return info.is_ok() ? *info : SessionInfo{};
  }

  test::TempHome home_;
  test::FakeOpenCodeEnv env_;
  PTYManager holder_;
  std::unique_ptr<SessionManager> manager_;
};

TEST_F(SessionManagerTest, DataFolderIsPrivate) {
  EXPECT_EQ(manager_->directory(), home_.path() / ".quorvane");
  struct stat st {};
  ASSERT_EQ(::stat(manager_->directory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // An existing folder with a wider mode is tightened.
  fs::path other = home_.path() / "wide";
  fs::create_directories(other);
  ::chmod(other.c_str(), 0755);
  SessionManager::Options o;
  o.directory = other;
  SessionManager second(o);
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SessionManagerTest, WithoutASessionEverythingSaysSo) {
  EXPECT_EQ(manager_->current_status(), AgentResponse::failure("No active OpenCode session."));
  EXPECT_EQ(manager_->stop_session(), AgentResponse::failure("No active OpenCode session."));
  EXPECT_EQ(manager_->send_message("hi"), AgentResponse::failure("No active OpenCode session."));
  EXPECT_FALSE(fs::exists(manager_->session_file()));
}

TEST_F(SessionManagerTest, SessionLifecycleAndItsRecord) {
  const Date before = Date::now();
  AgentResponse started = manager_->start_session();
  ASSERT_TRUE(started.ok) << started.error.value_or("");
  EXPECT_EQ(started.status, "running");
  EXPECT_EQ(started.message, "Session started");
  ASSERT_TRUE(started.pid.has_value());
  EXPECT_EQ(*started.pid, holder_.session()->child_pid());
  ASSERT_TRUE(started.session_id.has_value());
  EXPECT_EQ(started.session_id, manager_->active_agent()->session_id());
  EXPECT_EQ(started.cwd, fs::current_path().string());

  SessionInfo info = record();
  EXPECT_EQ(info.id, *started.session_id);
  EXPECT_EQ(info.pid, *started.pid);
  EXPECT_EQ(info.agent_pid, ::getpid());
  EXPECT_EQ(info.cwd, *started.cwd);
  EXPECT_EQ(info.status, SessionStatus::running);
  EXPECT_GE(info.created_at.reference_seconds, before.reference_seconds - 1);
  EXPECT_FALSE(info.exit_code.has_value());
  EXPECT_EQ(SessionManager::effective_status(info), SessionStatus::running);

  EXPECT_EQ(manager_->start_session(), AgentResponse::failure("OpenCode session is already running."));
  AgentResponse status = manager_->current_status();
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.status, "running");
  EXPECT_EQ(status.pid, started.pid);

  EXPECT_EQ(manager_->send_message("hello pty alpha bravo"), AgentResponse::success("Message sent"));
  EXPECT_TRUE(eventually([&] { return output().find("FAKE-ANSWER: bravo alpha pty hello") != std::string::npos; }));

  // The agent service records where the LAN API listens; stops keep it.
  info = record();
  info.http_port = 8788;
  info.http_ip = "10.1.2.3";
  manager_->save(info);

  EXPECT_EQ(manager_->stop_session(), AgentResponse::success("Session stopped"));
  SessionInfo stopped = record();
  EXPECT_EQ(stopped.status, SessionStatus::exited);
  EXPECT_EQ(stopped.exit_code, 0);
  EXPECT_EQ(stopped.pid, 0);
  EXPECT_EQ(stopped.http_port, 8788);
  EXPECT_EQ(stopped.http_ip, "10.1.2.3");
  EXPECT_EQ(stopped.created_at, info.created_at);

  status = manager_->current_status();
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.status, "exited");
  EXPECT_FALSE(status.pid.has_value());
  EXPECT_EQ(status.session_id, started.session_id);

  // A second stop refuses and leaves the record alone.
  std::string bytes = test::read_text(manager_->session_file());
  EXPECT_EQ(manager_->stop_session(), AgentResponse::failure("OpenCode session is unavailable."));
  EXPECT_EQ(test::read_text(manager_->session_file()), bytes);
  EXPECT_EQ(manager_->send_message("hi"), AgentResponse::failure("OpenCode is not running."));

  // A new start makes a new agent with a new id and a fresh createdAt.
  AgentResponse again = manager_->start_session();
  ASSERT_TRUE(again.ok) << again.error.value_or("");
  EXPECT_NE(again.session_id, started.session_id);
  SessionInfo restarted = record();
  EXPECT_EQ(restarted.status, SessionStatus::running);
  EXPECT_FALSE(restarted.exit_code.has_value());
  EXPECT_GE(restarted.created_at.reference_seconds, stopped.created_at.reference_seconds);
  EXPECT_EQ(restarted.http_port, 8788);
}

TEST_F(SessionManagerTest, FailedStartChangesNothing) {
  Timings t = timings();
  t.opencode_startup = milliseconds(1000);
  set_timings_for_testing(t);
  env_.set("MODE", "never_ready");
  EXPECT_EQ(manager_->start_session(), AgentResponse::failure("OpenCode did not reach interactive state in time"));
  EXPECT_EQ(manager_->active_agent(), nullptr);
  EXPECT_FALSE(fs::exists(manager_->session_file()));

  env_.set("MODE", "die_on_start");
  EXPECT_EQ(manager_->start_session(), AgentResponse::failure("OpenCode exited unexpectedly: during startup"));
  EXPECT_EQ(manager_->active_agent(), nullptr);
}

TEST_F(SessionManagerTest, StopThatHadToKillIsReportedAndRecorded) {
  Timings t = timings();
  t.shutdown_first = milliseconds(300);
  t.shutdown_second = milliseconds(200);
  set_timings_for_testing(t);
  env_.set("MODE", "ignore_signals");
  ASSERT_TRUE(manager_->start_session().ok);
  EXPECT_EQ(manager_->stop_session(), AgentResponse::failure("Stop failed: opencode exit status -9"));
  SessionInfo info = record();
  EXPECT_EQ(info.status, SessionStatus::exited);
  EXPECT_EQ(info.exit_code, -9);
}

TEST_F(SessionManagerTest, UnreadableRecordIsReplacedAndKept) {
  const std::string broken = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","pid":1,"agentPID":1,"cwd":"/",)"
                             R"("status":"paused","createdAt":1,"httpPort":9999})";
  test::write_text(manager_->session_file(), broken);
  EXPECT_FALSE(manager_->load().has_value());
  const Date before = Date::now();
  ASSERT_TRUE(manager_->start_session().ok);
  SessionInfo info = record();
  EXPECT_EQ(info.status, SessionStatus::running);
  EXPECT_FALSE(info.http_port.has_value());
  EXPECT_GE(info.created_at.reference_seconds, before.reference_seconds - 1);
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(manager_->directory())) {
    if (entry.path().filename().string().rfind("session.json.corrupt-", 0) == 0) {
      kept = true;
      EXPECT_EQ(test::read_text(entry.path()), broken);
    }
  }
  EXPECT_TRUE(kept);
}

TEST_F(SessionManagerTest, StartsAndStopsRunOneAtATime) {
  std::vector<std::thread> threads;
  std::vector<AgentResponse> replies(3);
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] { replies[static_cast<std::size_t>(i)] = manager_->start_session(); });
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
  EXPECT_TRUE(manager_->stop_session().ok);
}

TEST(SessionManagerStatus, EffectiveStatusProbesRunningRecords) {
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);

  struct Row {
    SessionStatus status;
    std::int32_t pid;
    SessionStatus expected;
  };
  const std::vector<Row> rows = {
      {SessionStatus::running, ::getpid(), SessionStatus::running},
      {SessionStatus::running, gone, SessionStatus::exited},
      {SessionStatus::running, 1, SessionStatus::running},  // exists, whoever owns it
      {SessionStatus::running, 0, SessionStatus::exited},
      {SessionStatus::running, -1, SessionStatus::exited},
      {SessionStatus::starting, gone, SessionStatus::starting},
      {SessionStatus::exited, ::getpid(), SessionStatus::exited},
      {SessionStatus::failed, 0, SessionStatus::failed},
  };
  for (const Row& row : rows) {
    SessionInfo info;
    info.status = row.status;
    info.pid = row.pid;
    EXPECT_EQ(SessionManager::effective_status(info), row.expected) << raw_value(row.status) << " " << row.pid;
  }
}

}  // namespace
}  // namespace quorvane
