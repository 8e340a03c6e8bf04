// The agent service in its in-process form, on a thread of the test, with its
// own data folder and session holder.
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "base/timings.hpp"
#include "support/fake_opencode_env.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/agent_response.hpp"
#include "service/agent_service.hpp"
#include "service/unix_socket.hpp"
#include "terminal/pty_session.hpp"
#include "session/session_manager.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "agents/opencode_agent.hpp"
#include "support/test_paths.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

/// Runs `service` on a thread of its own. Whatever the test does, the
/// service is asked to stop before that thread is waited for, so that a
/// failed assertion never leaves the test waiting on a service that runs on.
class ServiceThread {
 public:
  explicit ServiceThread(AgentService& service)
      : service_(service), done_(std::async(std::launch::async, [&service] { return service.run(); })) {}
  ~ServiceThread() {
    service_.request_stop();
    if (done_.valid()) done_.wait();
  }
  ServiceThread(const ServiceThread&) = delete;
  ServiceThread& operator=(const ServiceThread&) = delete;

  std::future_status wait_for(std::chrono::milliseconds limit) const { return done_.wait_for(limit); }
  int get() { return done_.get(); }

 private:
  AgentService& service_;
  std::future<int> done_;
};

class InProcessService : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = timings();
    dir_ = home_.path() / ".quorvane";
    holder_ = std::make_unique<PTYManager>();
    sessions_ = std::make_unique<SessionManager>(*holder_, SessionManager::Options{dir_, [this] { return make_agent(); }});
  }
  void TearDown() override { set_timings_for_testing(saved_); }

  std::shared_ptr<TerminalAgent> make_agent() {
    OpenCodeAgent::Options o;
    o.data_directory = dir_;
    std::string fake = opencode_;
    o.locate = [fake](const std::string&) -> std::optional<std::string> {
      if (fake.empty()) return std::nullopt;
      return fake;
    };
    o.fallback_path = (home_.path() / "no-such-opencode").string();
    return std::make_shared<OpenCodeAgent>(*holder_, o);
  }

  std::string sock() const { return (dir_ / "agent.sock").string(); }

  std::optional<AgentResponse> ask(const std::string& line) {
    auto reply = unix_socket::request(sock(), line, test::kWaitLimit);
    if (!reply) return std::nullopt;
    auto r = AgentResponse::parse(*reply);
    if (!r) return std::nullopt;
    return *r;
  }

  bool wait_for_socket() {
    return test::eventually(
        [&] {
          auto fd = unix_socket::connect(sock(), test::kWaitLimit);
          if (!fd) return false;
          // Let the loop answer this probe rather than wait on it.
          unix_socket::send_all(*fd, "{\"cmd\":\"status\"}\n");
          unix_socket::recv_line(*fd, test::kWaitLimit, 1 << 20);
          ::close(*fd);
          return true;
        },
        test::kWaitLimit, 20ms);
  }

  test::TempHome home_;
  Timings saved_;
  std::filesystem::path dir_;
  std::unique_ptr<PTYManager> holder_;
  std::unique_ptr<SessionManager> sessions_;
  std::string opencode_ = quorvane::test::fake_bin_dir() + "/opencode";
};

TEST_F(InProcessService, AnOpenCodeFailureStandsByAndAStopAsksTheHostToQuit) {
  opencode_.clear();  // not installed
  std::atomic<int> quit_requests{0};
  std::vector<std::string> printed;
  std::mutex printed_mu;
  AgentService::Options o;
  o.sessions = sessions_.get();
  o.make_agent = [this] { return make_agent(); };
  o.in_process = true;
  o.on_stop_requested = [&] { ++quit_requests; };
  o.print = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(printed_mu);
    printed.push_back(line);
  };
  AgentService service(o);
  ServiceThread done(service);

  ASSERT_TRUE(wait_for_socket()) << "the host keeps its socket although OpenCode failed";
  auto info = sessions_->load();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, SessionStatus::failed);
  auto status = ask(R"({"cmd":"status"})");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, "exited");

  auto stop = ask(R"({"cmd":"stop"})");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->message, "stopping");
  ASSERT_EQ(done.wait_for(test::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(quit_requests.load(), 1);
  EXPECT_FALSE(std::filesystem::exists(sock()));
  EXPECT_EQ(sessions_->load()->status, SessionStatus::exited);
  std::lock_guard<std::mutex> lock(printed_mu);
  ASSERT_FALSE(printed.empty());
  EXPECT_NE(printed[0].find("agent standing by"), std::string::npos) << printed[0];
}

TEST_F(InProcessService, ASlowSenderCannotHoldTheLoopPastTheLineLimit) {
  Timings t = saved_;
  t.socket_request_line = 400ms;
  set_timings_for_testing(t);
  AgentService::Options o;
  o.sessions = sessions_.get();
  o.make_agent = [this] { return make_agent(); };
  o.in_process = true;
  o.print = [](const std::string&) {};
  AgentService service(o);
  ServiceThread done(service);
  ASSERT_TRUE(wait_for_socket());

  auto slow = unix_socket::connect(sock(), test::kWaitLimit);
  ASSERT_TRUE(slow);
  std::atomic<bool> stop_trickle{false};
  std::thread trickle([&] {
    while (!stop_trickle) {
      if (!unix_socket::send_all(*slow, "{")) break;
      std::this_thread::sleep_for(50ms);
    }
  });
  // Served although the slow client never finishes its line.
  auto status = ask(R"({"cmd":"status"})");
  stop_trickle = true;
  trickle.join();
  ::close(*slow);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, "running");

  service.request_stop();
  ASSERT_EQ(done.wait_for(test::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(sessions_->load()->status, SessionStatus::exited);
}

// Session changes on other threads wake the loop, but never cut short a
// request the loop is reading: only a stop does that.
TEST_F(InProcessService, SessionChangesDoNotDropARequestBeingRead) {
  AgentService::Options o;
  o.sessions = sessions_.get();
  o.make_agent = [this] { return make_agent(); };
  o.in_process = true;
  o.print = [](const std::string&) {};
  AgentService service(o);
  ServiceThread done(service);
  ASSERT_TRUE(wait_for_socket());

  std::atomic<bool> stop_ringing{false};
  std::atomic<int> rings{0};
  std::thread ringer([&] {
    // Each replacement of the active agent tells the service's listener.
    while (!stop_ringing) {
      sessions_->set_active_agent(sessions_->active_agent());
      ++rings;
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    auto fd = unix_socket::connect(sock(), test::kWaitLimit);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(unix_socket::send_all(*fd, R"({"cmd":"sta)"));
    // Rings land while the loop waits for the rest of the line.
    const int seen = rings.load();
    ASSERT_TRUE(test::eventually([&] { return rings.load() >= seen + 20; }, test::kWaitLimit, 1ms));
    ASSERT_TRUE(unix_socket::send_all(*fd, "tus\"}\n"));
    auto reply = unix_socket::recv_line(*fd, test::kWaitLimit, 1 << 20);
    ::close(*fd);
    ASSERT_TRUE(reply);
    auto r = AgentResponse::parse(*reply);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "running");
  }
  stop_ringing = true;
  ringer.join();

  service.request_stop();
  ASSERT_EQ(done.wait_for(test::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
}

// The loop sleeps until something happens, with no timed look at the
// session: with its fallback check an hour away it still records the exit
// of OpenCode at once, follows a session started from another thread (as
// the LAN API does) to its exit too, and ends when the host asks it to.
TEST_F(InProcessService, TheLoopWakesForChildExitsNewSessionsAndStop) {
  test::FakeOpenCodeEnv env;
  Timings t = saved_;
  t.service_accept_wait = std::chrono::hours(1);
  set_timings_for_testing(t);
  std::vector<std::string> printed;
  std::mutex printed_mu;
  AgentService::Options o;
  o.sessions = sessions_.get();
  o.make_agent = [this] { return make_agent(); };
  o.in_process = true;
  o.print = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(printed_mu);
    printed.push_back(line);
  };
  AgentService service(o);
  ServiceThread done(service);
  ASSERT_TRUE(wait_for_socket());
  auto exits_reported = [&] {
    std::lock_guard<std::mutex> lock(printed_mu);
    return std::count_if(printed.begin(), printed.end(),
                         [](const std::string& l) { return l.find("agent standing by") != std::string::npos; });
  };

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) {
      // A session started on another thread: the loop must watch its child.
      AgentResponse started = sessions_->start_session();
      ASSERT_TRUE(started.ok) << started.error.value_or("");
      ASSERT_TRUE(started.pid);
    }
    auto info = sessions_->load();
    ASSERT_TRUE(info);
    ASSERT_EQ(info->status, SessionStatus::running);
    ASSERT_GT(info->pid, 0);
    ::kill(info->pid, SIGKILL);
    ASSERT_TRUE(test::eventually([&] { return exits_reported() == round + 1; }, test::kWaitLimit, 10ms));
    EXPECT_EQ(sessions_->load()->status, SessionStatus::exited);
    EXPECT_EQ(sessions_->load()->exit_code, -9);
  }

  service.request_stop();
  ASSERT_EQ(done.wait_for(test::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_FALSE(std::filesystem::exists(sock()));
}

// A session stopped from another thread (as the LAN API does, on the
// lifecycle queue) is recorded twice: by the stop, and by the loop that sees
// the child end. Whichever writes last, the record ends "exited" without the
// dead child's process id, each time. Every other round the session is
// started and stopped while the loop is busy reading a request, so that it
// never sees that session's child alive: its exit is still reported.
TEST_F(InProcessService, AStopFromAnotherThreadLeavesNoDeadChildInTheRecord) {
  test::FakeOpenCodeEnv env;
  std::atomic<int> exits{0};
  AgentService::Options o;
  o.sessions = sessions_.get();
  o.make_agent = [this] { return make_agent(); };
  o.in_process = true;
  o.print = [&](const std::string& line) {
    if (line.find("agent standing by") != std::string::npos) ++exits;
  };
  AgentService service(o);
  ServiceThread done(service);
  ASSERT_TRUE(wait_for_socket());

  for (int round = 0; round < 8; ++round) {
    const bool loop_busy = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + (loop_busy ? ", the loop busy" : ""));
    std::optional<int> reading;
    if (loop_busy) {
      // Half a request: the loop takes it and waits for the rest.
      reading = unix_socket::connect(sock(), test::kWaitLimit);
      ASSERT_TRUE(reading);
      ASSERT_TRUE(unix_socket::send_all(*reading, R"({"cmd":"sta)"));
      // Read by the loop once nothing of it waits in the socket any more.
      ASSERT_TRUE(test::eventually(
          [&] {
            int unread = -1;
            return ::ioctl(*reading, SIOCOUTQ, &unread) == 0 && unread == 0;
          },
          test::kWaitLimit, 1ms));
    }
    if (round > 0) {
      AgentResponse started = sessions_->start_session();
      ASSERT_TRUE(started.ok) << started.error.value_or("");
    }
    std::optional<SessionInfo> running = sessions_->load();
    ASSERT_TRUE(running);
    ASSERT_EQ(running->status, SessionStatus::running);
    ASSERT_GT(running->pid, 0);
    AgentResponse stopped = sessions_->stop_session();
    ASSERT_TRUE(stopped.ok) << stopped.error.value_or("");
    if (reading) {
      ASSERT_TRUE(unix_socket::send_all(*reading, "tus\"}\n"));
      std::optional<std::string> reply = unix_socket::recv_line(*reading, test::kWaitLimit, 1 << 20);
      ::close(*reading);
      ASSERT_TRUE(reply);
    }
    // Both writers are done once the loop has reported the exit.
    ASSERT_TRUE(test::eventually([&] { return exits.load() == round + 1; }, test::kWaitLimit, 10ms));
    std::optional<SessionInfo> info = sessions_->load();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, SessionStatus::exited);
    EXPECT_EQ(info->pid, 0) << "the record keeps the dead child " << running->pid;
    EXPECT_EQ(info->id, running->id);
    EXPECT_EQ(info->agent_pid, ::getpid());
  }

  service.request_stop();
  ASSERT_EQ(done.wait_for(test::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(sessions_->load()->pid, 0);
}

/// A LAN side that only counts what the service asks of it.
class CountingLanSide final : public ServiceLanSide {
 public:
  void start(SessionInfo&, const std::function<void(const SessionInfo&)>&) override { ++starts; }
  void stop_advertising() override {}
  void stop_listener() override {}
  std::atomic<int> starts{0};
};

// A second service on a data folder that another one owns (serving on its
// socket, or still bringing OpenCode up) is refused before it touches
// anything: it writes no record, makes no agent, brings up no LAN side, and
// says why.
TEST_F(InProcessService, ASecondServiceIsRefusedBeforeItTouchesAnything) {
  test::FakeOpenCodeEnv env;
  struct Row {
    const char* name;
    bool first_serving;  // else the first service is still starting OpenCode
  };
  for (const Row& row : {Row{"serving", true}, Row{"starting", false}}) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path pid_file = home_.path() / (std::string("pid-") + row.name);
    env.set("PID_FILE", pid_file.string());
    env.set("MODE", row.first_serving ? "" : "never_ready");

    AgentService::Options first;
    first.sessions = sessions_.get();
    first.make_agent = [this] { return make_agent(); };
    first.in_process = true;
    first.print = [](const std::string&) {};
    AgentService service(first);
    ServiceThread done(service);
    if (row.first_serving) {
      ASSERT_TRUE(wait_for_socket());
    } else {
      // The first service has written its record and started OpenCode, which
      // never gets ready: no socket yet.
      ASSERT_TRUE(test::eventually([&] { return !test::read_text(pid_file).empty(); }));
      ASSERT_FALSE(std::filesystem::exists(sock()));
    }
    const std::string record = test::read_text(dir_ / "session.json");
    ASSERT_FALSE(record.empty());

    PTYManager other_sessions_ptys;
    SessionManager other_sessions(other_sessions_ptys, SessionManager::Options{dir_, nullptr});
    std::atomic<int> agents_made{0};
    auto lan = std::make_shared<CountingLanSide>();
    std::vector<std::string> printed;
    AgentService::Options second;
    second.sessions = &other_sessions;
    second.make_agent = [&]() -> std::shared_ptr<TerminalAgent> {
      ++agents_made;
      return make_agent();
    };
    second.lan = lan;
    second.print = [&](const std::string& line) { printed.push_back(line); };
    AgentService refused(second);
    EXPECT_EQ(refused.run(), 1);
    // The first service's process holds the folder: the refusal names it.
    EXPECT_EQ(printed, std::vector<std::string>{"Quorvane agent is already running. (process " +
                                                std::to_string(::getpid()) + ")"});
    EXPECT_EQ(agents_made.load(), 0);
    EXPECT_EQ(lan->starts.load(), 0);
    EXPECT_EQ(other_sessions.active_agent(), nullptr);
    EXPECT_EQ(test::read_text(dir_ / "session.json"), record);

    if (!row.first_serving) {
      // Its OpenCode dies during start-up; the first service then stands by
      // with its socket up.
      ::kill(static_cast<pid_t>(std::stol(test::read_text(pid_file))), SIGKILL);
      ASSERT_TRUE(wait_for_socket());
    }
    auto status = ask(R"({"cmd":"status"})");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->ok);
    service.request_stop();
    ASSERT_EQ(done.wait_for(test::kWaitLimit), std::future_status::ready);
    EXPECT_EQ(done.get(), 0);
  }
}

// A request says when its caller stops waiting for the answer. Work that
// could not end, and be answered, before then is never begun (its caller
// would be told nothing true of it): a send types nothing, a start starts
// nothing, a stop stops nothing. Work that can is done as ever, and so is a
// request that does not say.
TEST_F(InProcessService, BeginsNoWorkThatCouldOutlastItsCallersLimit) {
  test::FakeOpenCodeEnv env;
  std::atomic<int> typed{0};
  AgentService::Options o;
  o.sessions = sessions_.get();
  o.make_agent = [this] { return make_agent(); };
  o.in_process = true;
  o.send = [&typed](const std::string&) {
    ++typed;
    return AgentResponse::success("Message sent");
  };
  o.print = [](const std::string&) {};
  AgentService service(o);
  ServiceThread done(service);
  ASSERT_TRUE(wait_for_socket());

  using Clock = std::chrono::steady_clock;
  const Timings t = timings();
  const auto send_takes = OpenCodeAgent::longest_send(t) + t.service_reply_margin;
  const auto start_takes = OpenCodeAgent::longest_start(t) + t.service_reply_margin;
  const auto stop_takes = t.service_reply_margin;
  // The line of `body` (a JSON object without its closing brace) with the
  // caller's deadline `in` from now, when given.
  auto line = [](const std::string& body, std::optional<std::chrono::milliseconds> in) {
    if (!in) return body + "}";
    return body + ",\"deadline\":" + std::to_string(AgentRequest::clock_reading(Clock::now() + *in)) + "}";
  };
  const std::string send = R"({"cmd":"send","text":"hello")";
  const std::string start = R"({"cmd":"start")";
  struct Row {
    const char* name;
    std::string line;
    std::string error;  // empty: begun
  };
  // The session runs: a start that is begun finds it running.
  const std::string begun_start = "OpenCode session is already running.";
  const Row rows[] = {
      {"a send its caller waits for", line(send, send_takes + test::kWaitLimit), ""},
      {"a send that does not say", line(send, std::nullopt), ""},
      {"a send whose caller gives up just before it could end", line(send, send_takes - 1ms), kSendTooLate},
      {"a send whose caller has given up", line(send, -1s), kSendTooLate},
      {"a start its caller waits for", line(start, start_takes + test::kWaitLimit), begun_start},
      {"a start whose caller gives up just before it could end", line(start, start_takes - 1ms), kRequestTooLate},
      {"a status whose caller has given up", line(R"({"cmd":"status")", -1s), ""},
      {"a stop whose caller gives up before the answer could reach it", line(R"({"cmd":"stop")", stop_takes - 1ms),
       kRequestTooLate},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int typed_before = typed.load();
    auto reply = ask(row.line);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error.value_or(""), row.error);
    const bool typing = row.line.rfind(send, 0) == 0 && row.error.empty();
    EXPECT_EQ(typed.load(), typed_before + (typing ? 1 : 0));
  }
  // Nothing of it stopped the service; a stop its caller waits for does.
  auto status = ask(R"({"cmd":"status"})");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, "running");
  auto stop = ask(line(R"({"cmd":"stop")", stop_takes + test::kWaitLimit));
  ASSERT_TRUE(stop);
  EXPECT_TRUE(stop->ok) << stop->error.value_or("");
  ASSERT_EQ(done.wait_for(test::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
}

// A send that waits behind another sender (here an attached terminal holds
// OpenCode's input) is typed only if its turn still leaves it the time to be
// confirmed and answered before its caller stops waiting. Its turn comes
// after that moment, though well before the caller's own end: nothing is
// typed and the caller is told so, so that the message sent again is typed
// once, not twice.
TEST_F(InProcessService, ASendWhoseTurnComesTooLateForItsCallerIsNeverTyped) {
  test::FakeOpenCodeEnv env;
  const std::filesystem::path submitted = home_.path() / "submitted";
  const std::filesystem::path input = home_.path() / "input";
  env.set("SUBMIT_LOG", submitted.string());
  env.set("INPUT_LOG", input.string());
  AgentService::Options o;
  o.sessions = sessions_.get();
  o.make_agent = [this] { return make_agent(); };
  o.in_process = true;
  o.print = [](const std::string&) {};
  AgentService service(o);
  ServiceThread done(service);
  ASSERT_TRUE(wait_for_socket());
  const std::shared_ptr<PTYSession> session = holder_->session();
  ASSERT_NE(session, nullptr);

  using Clock = std::chrono::steady_clock;
  const Timings t = timings();
  const auto send_takes = OpenCodeAgent::longest_send(t) + t.service_reply_margin;
  const std::string text = "waited behind a terminal";
  PTYSession::InputTurn other = session->take_input_turn();
  // The caller waits this long; the send must begin a second from now.
  const auto caller_gives_up = Clock::now() + send_takes + 1s;
  const auto must_begin_by = caller_gives_up - send_takes;
  const std::string line = R"({"cmd":"send","text":")" + text + R"(","deadline":)" +
                           std::to_string(AgentRequest::clock_reading(caller_gives_up)) + "}";
  auto reply = std::async(std::launch::async, [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(caller_gives_up - Clock::now());
    return unix_socket::request(sock(), line, left);
  });
  while (Clock::now() <= must_begin_by + 100ms) std::this_thread::sleep_for(10ms);
  other.unlock();
  const std::optional<std::string> said = reply.get();
  ASSERT_TRUE(said);
  const auto answer = AgentResponse::parse(*said);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error.value_or(""), kSendTooLate);

  // Sent again, it is typed once.
  auto again = ask(R"({"cmd":"send","text":")" + text + R"("})");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->ok) << again->error.value_or("");
  const std::string record = std::to_string(text.size()) + ":" + text + "\n";
  ASSERT_TRUE(test::eventually([&] { return test::read_text(submitted).find(record) != std::string::npos; }));
  const std::string log = test::read_text(input);
  std::size_t typed = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++typed;
  EXPECT_EQ(typed, 1u) << ::testing::PrintToString(log);
  EXPECT_EQ(test::read_text(submitted), record);
}

}  // namespace
}  // namespace quorvane
