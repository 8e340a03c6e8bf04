// The `quorvane` command against a detached agent service it starts itself,
// with a temporary HOME and the stand-in opencode on PATH.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <pty.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/json_lenient.hpp"
#include "lan/device_identity.hpp"
#include "service/data_folder_lock.hpp"
#include "service/folder_hold.hpp"
#include "core/service/raw_http_client.hpp"
#include "core/service/request_signer.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/agent_response.hpp"
#include "service/agent_service.hpp"
#include "service/unix_socket.hpp"
#include "session/session_info.hpp"
#include "support/run_program.hpp"
#include "support/sanitizers.hpp"
#include "support/fault_injector.hpp"
#include "support/folder_holder.hpp"
#include "support/line_child.hpp"
#include "support/small_tmpfs.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "support/test_paths.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CliEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::run_program("/usr/bin/unshare", {"-n", "--", "/bin/true"}).exit_code != 0) {
      GTEST_SKIP() << "needs network namespaces (unshare -n)";
    }
  }
  void TearDown() override {
    // Whatever happened, no service outlives the test. Only processes of
    // this test are ended: a record's ids may name another's by now (the
    // system reuses them), so they count only for a process that runs with
    // this test's HOME.
    if (auto info = session()) {
      if (info->agent_pid > 0 && info->agent_pid != ::getpid() && of_this_test(info->agent_pid)) {
        ::kill(info->agent_pid, SIGKILL);
      }
      if (info->pid > 0 && of_this_test(info->pid)) ::kill(info->pid, SIGKILL);
    }
    if (std::optional<pid_t> holder = DataFolderLock::holder(data()); holder && *holder != ::getpid()) {
      ::kill(*holder, SIGKILL);
    }
  }

  /// Whether process `pid` runs with this test's HOME.
  bool of_this_test(pid_t pid) const {
    const std::string environ = test::read_text("/proc/" + std::to_string(pid) + "/environ");
    const std::string home = "HOME=" + home_.path().string();
    for (std::size_t at = 0; at < environ.size();) {
      const std::size_t end = std::min(environ.find('\0', at), environ.size());
      if (environ.compare(at, end - at, home) == 0) return true;
      at = end + 1;
    }
    return false;
  }

  fs::path data() const { return home_.path() / ".quorvane"; }
  std::string sock() const { return (data() / "agent.sock").string(); }

  test::ProgramResult quorvane(std::vector<std::string> args, std::map<std::string, std::string> extra = {},
                               std::chrono::milliseconds limit = test::kWaitLimit,
                               std::vector<int> blocked_signals = {}) {
    test::ProgramOptions o;
    o.blocked_signals = std::move(blocked_signals);
    o.env = {{"HOME", home_.path().string()},
             {"XDG_CONFIG_HOME", (home_.path() / ".config").string()},
             {"PATH", path_},
             {"FAKE_OPENCODE_SUBMIT_LOG", (home_.path() / "submits.log").string()}};
    for (auto& [k, v] : extra) o.env[k] = v;
    o.limit = limit;
    // The service brings up its LAN side; in a network namespace of its own
    // it can never reach the machine's real network.
    std::vector<std::string> wrapped{"-n", "--", quorvane::test::cli_program()};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return test::run_program("/usr/bin/unshare", wrapped, o);
  }

  std::optional<SessionInfo> session() const {
    auto text = files::read_if_exists(data() / "session.json");
    if (!text) return std::nullopt;
    auto info = SessionInfo::parse(*text);
    if (!info) return std::nullopt;
    return *info;
  }

  std::optional<AgentResponse> ask(const std::string& line) {
    auto reply = unix_socket::request(sock(), line, test::kWaitLimit);
    if (!reply) return std::nullopt;
    auto r = AgentResponse::parse(*reply);
    if (!r) return std::nullopt;
    return *r;
  }

  /// Whether process `pid` has ended (gone, or a zombie) now.
  static bool ended_now(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
  }
  /// Whether process `pid` ends within the usual limit.
  static bool ended(pid_t pid) {
    return test::eventually([pid] { return ended_now(pid); }, test::kWaitLimit, 20ms);
  }

  template <typename Pred>
  bool eventually(Pred pred, std::chrono::milliseconds limit = test::kWaitLimit) {
    return test::eventually(pred, limit, 50ms);
  }

  /// Runs `work` on a thread of its own inside the network namespace of
  /// process `pid` (a service started by `quorvane` runs in one of its own),
  /// with its loopback up; false when it could not join.
  static bool in_namespace_of(pid_t pid, const std::function<void()>& work) {
    bool joined = false;
    std::thread client([&] {
      int ns = ::open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0) return;
      const bool entered = ::setns(ns, CLONE_NEWNET) == 0;
      ::close(ns);
      int s = entered ? ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
      ifreq lo{};
      std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
      if (s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &lo) == 0) {
        lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
        joined = ::ioctl(s, SIOCSIFFLAGS, &lo) == 0;
      }
      if (s >= 0) ::close(s);
      if (joined) work();
    });
    client.join();
    return joined;
  }

  /// The TCP port that the process `pid` listens on in its own network
  /// namespace (where the service's LAN API is all that listens), or 0.
  static std::uint16_t listening_port(pid_t pid) {
    for (const char* table : {"tcp", "tcp6"}) {
      std::istringstream lines(test::read_text("/proc/" + std::to_string(pid) + "/net/" + table));
      std::string line;
      std::getline(lines, line);  // the heading
      while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const std::size_t colon = local.rfind(':');
        if (state == "0A" && colon != std::string::npos) {
          return static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
        }
      }
    }
    return 0;
  }

  /// One signed request to the LAN API on `port` (from inside the service's
  /// namespace): its status (0 without an answer) and its body.
  static std::pair<int, Json> call(std::uint16_t port, const test::RequestSigner& signer, const std::string& method,
                                   const std::string& path, const std::string& body = {}) {
    test::ReadResult r = test::exchange_raw(
        port, {{method + " " + path + " HTTP/1.1\r\nConnection: close\r\n" + signer.header_lines() +
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}});
    if (r.bytes.empty()) return {0, Json()};
    auto [head, rest] = test::split_reply(r.bytes);
    return {std::atoi(head.substr(head.find(' ') + 1).c_str()), json::parse(rest).value_or(Json())};
  }

  /// Whether a `quorvane` process watches process `pid` for its end (holds
  /// a process descriptor of it: its fdinfo names the process).
  static bool watched_by_quorvane(pid_t pid) {
    const std::string wanted = "Pid:\t" + std::to_string(pid) + "\n";
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
      if (test::read_text(proc.path() / "comm") != "quorvane\n") continue;
      for (const auto& fd : fs::directory_iterator(proc.path() / "fdinfo", ec)) {
        if (test::read_text(fd.path()).find(wanted) != std::string::npos) return true;
      }
    }
    return false;
  }

  /// The `quorvane` process of this test that runs with the arguments
  /// `args`, if one does now.
  std::optional<pid_t> command_process(const std::vector<std::string>& args) const {
    std::string wanted;
    for (const std::string& arg : args) wanted += arg + '\0';
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
      if (test::read_text(proc.path() / "comm") != "quorvane\n") continue;
      const std::string cmdline = test::read_text(proc.path() / "cmdline");
      const std::size_t first = cmdline.find('\0');
      if (first == std::string::npos || cmdline.compare(first + 1, std::string::npos, wanted) != 0) continue;
      const pid_t pid = static_cast<pid_t>(std::atoi(proc.path().filename().c_str()));
      if (of_this_test(pid)) return pid;
    }
    return std::nullopt;
  }
  /// Whether process `pid` has a socket open.
  static bool has_socket(pid_t pid) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd.path(), link_ec).string().rfind("socket:", 0) == 0) return true;
    }
    return false;
  }
  /// Whether the queue of connections waiting on the socket is full: the
  /// system turns a connection away instead of queueing it.
  bool queue_full() const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = sock();
    std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const bool turned_away = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == EAGAIN;
    ::close(fd);
    return turned_away;
  }
  /// Fills that queue (a look that finds room leaves its connection
  /// there); whether it is full.
  bool fill_queue() const {
    for (int i = 0; i < 64; ++i) {
      if (queue_full()) return true;
    }
    return false;
  }

  /// `start`'s answer when the data folder was removed or replaced while
  /// its service started: the service has ended.
  static void expect_start_ended_for_replaced_folder(const test::ProgramResult& result, const fs::path& folder,
                                                     pid_t service) {
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_EQ(result.output, "ERROR: The data folder " + folder.string() +
                                 " was removed or replaced while the agent service started; the agent service stops.\n");
    EXPECT_TRUE(ended(service));
  }
  /// The names in `folder`, in no particular order.
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
  }
  /// The marks the service gate (service_gate_library.c) at HOME's
  /// "service-gate" leaves beside it, one for each service that came to it
  /// ("service-gate.arrived.PID").
  std::vector<fs::path> gate_arrivals() const { return marks_named("service-gate.arrived."); }
  /// The files in HOME whose names begin with `prefix` (the marks a gate
  /// leaves).
  std::vector<fs::path> marks_named(const std::string& prefix) const {
    std::vector<fs::path> marks;
    for (const auto& entry : fs::directory_iterator(home_.path())) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) marks.push_back(entry.path());
    }
    return marks;
  }

  /// A record of a session whose process ids are `agent_pid` (its service)
  /// and `pid` (its OpenCode), with `status`.
  static SessionInfo record_of(SessionStatus status, std::int32_t agent_pid, std::int32_t pid = 0) {
    SessionInfo info;
    info.id = "11111111-2222-4333-8444-555555555555";
    info.pid = pid;
    info.agent_pid = agent_pid;
    info.cwd = "/";
    info.status = status;
    info.created_at = Date::now();
    return info;
  }
  /// That record, written as the service would.
  void write_record(SessionStatus status, std::int32_t agent_pid, std::int32_t pid = 0) {
    ASSERT_TRUE(files::ensure_directory(data(), 0700));
    ASSERT_TRUE(files::write_atomically(data() / "session.json", record_of(status, agent_pid, pid).encode()));
  }

  /// A child of the test that sleeps until the test ends (an unrelated
  /// live process for a record to name).
  static pid_t unrelated_process() {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }
  /// A child of the test that has ended and is not reaped (a zombie), or -1.
  static pid_t zombie_process() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    if (pid < 0) return -1;
    siginfo_t info{};
    // Waits for the end without reaping it.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) return -1;
    return pid;
  }
  /// Ends and reaps the test's own children when the test goes.
  struct Children {
    std::vector<pid_t> pids;
    ~Children() {
      for (pid_t pid : pids) {
        if (pid <= 0) continue;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  };

  test::TempHome home_;
  std::string path_ = quorvane::test::fake_bin_dir() + ":/usr/bin:/bin";
};

TEST_F(CliEndToEnd, UsageAndNothingRunning) {
  auto usage = quorvane({});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_NE(usage.output.find("Commands:\n  start         Start OpenCode in a PTY session\n"), std::string::npos)
      << usage.output;
  EXPECT_EQ(usage.output.find("agent"), std::string::npos) << "the internal command is not listed";

  auto send_empty = quorvane({"send", "", ""});
  EXPECT_EQ(send_empty.exit_code, 1);
  EXPECT_NE(send_empty.output.find("send \"<message>\""), std::string::npos) << send_empty.output;

  for (const char* cmd : {"status", "send", "stop"}) {
    std::vector<std::string> args{cmd};
    if (std::string(cmd) == "send") args.push_back("hi");
    auto r = quorvane(args);
    EXPECT_EQ(r.exit_code, 1) << cmd;
    EXPECT_EQ(r.output, "No active OpenCode session.\n") << cmd;
  }
}

TEST_F(CliEndToEnd, StartStatusSendAttachStop) {
  auto start = quorvane({"start"});
  ASSERT_EQ(start.exit_code, 0) << start.output;
  auto info = session();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, SessionStatus::running);
  EXPECT_NE(start.output.find("OpenCode started\nSession: " + info->id + "\nPID: " + std::to_string(info->pid) + "\n"),
            std::string::npos)
      << start.output;
  // The LAN side came up (alone in its namespace: all interfaces, no address).
  ASSERT_TRUE(info->http_port);
  EXPECT_FALSE(info->http_ip);
  EXPECT_NE(start.output.find("HTTP API: http://127.0.0.1:" + std::to_string(*info->http_port) + " (dev use only)\n"),
            std::string::npos)
      << start.output;
  EXPECT_NE(test::read_text(data() / "agent.log").find("HTTP API: http://0.0.0.0:" + std::to_string(*info->http_port)),
            std::string::npos)
      << test::read_text(data() / "agent.log");
  struct stat st {};
  ASSERT_EQ(::stat(sock().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = quorvane({"start"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.output.rfind("OpenCode session already running.\nSession: " + info->id, 0), 0u) << again.output;

  auto status = quorvane({"status"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_NE(status.output.find("Status: running\n"), std::string::npos) << status.output;

  auto sent = quorvane({"send", "hello", "there"});
  EXPECT_EQ(sent.exit_code, 0) << sent.output;
  EXPECT_EQ(sent.output, "Message sent\n");
  // The stand-in records a submission once it has handled it, a little after
  // the echo that confirms the send.
  EXPECT_TRUE(eventually(
      [&] { return test::read_text(home_.path() / "submits.log").find("hello there") != std::string::npos; }));

  // Raw requests on the socket.
  struct Row {
    std::string line;
    std::string error;
  } rows[] = {
      {"", "bad request"},
      {"not json", "bad request"},
      {R"({"text":"x"})", "bad request"},
      {R"({"cmd":"STOP"})", "unknown command: STOP"},
      {R"({"cmd":"send"})", "missing message text"},
      {R"({"cmd":"send","text":""})", "missing message text"},
      // Refused whole, as the LAN does, rather than typed cut at the NUL.
      {R"({"cmd":"send","text":"nul\u0000cut"})", "text holds a NUL character, which no agent can receive"},
  };
  for (const auto& row : rows) {
    auto reply = ask(row.line);
    ASSERT_TRUE(reply) << row.line;
    EXPECT_FALSE(reply->ok) << row.line;
    EXPECT_EQ(reply->error, row.error) << row.line;
  }
  // Nothing of the refused text reached the session: a send typed after it
  // is the next submission.
  ASSERT_EQ(quorvane({"send", "after"}).exit_code, 0);
  EXPECT_TRUE(eventually([&] { return test::read_text(home_.path() / "submits.log").find("after") != std::string::npos; }));
  EXPECT_EQ(test::read_text(home_.path() / "submits.log").find("nul"), std::string::npos)
      << test::read_text(home_.path() / "submits.log");

  // Attach over the raw socket: the accepted line, then the replayed screen.
  auto fd = unix_socket::connect(sock(), test::kWaitLimit);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(unix_socket::send_all(*fd, "{\"cmd\":\"attach\"}\n"));
  // The replay may arrive in the same read as the accepted line.
  std::string replay;
  auto accepted = unix_socket::recv_line(*fd, test::kWaitLimit, 1 << 20, &replay);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(*accepted, "{\"ok\":true,\"sessionId\":\"" + info->id + "\",\"message\":\"attached\"}");
  EXPECT_TRUE(eventually([&] {
    char buf[65536];
    ssize_t n = ::recv(*fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) replay.append(buf, static_cast<std::size_t>(n));
    return replay.find("Ask anything") != std::string::npos;
  }));
  // A letter and Ctrl+D in one chunk: the service answers CR LF and closes.
  ASSERT_TRUE(unix_socket::send_all(*fd, "q\x04"));
  std::string tail;
  EXPECT_TRUE(eventually([&] {
    char buf[4096];
    ssize_t n = ::recv(*fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) tail.append(buf, static_cast<std::size_t>(n));
    return n == 0;
  }));
  EXPECT_EQ(tail.substr(tail.size() >= 2 ? tail.size() - 2 : 0), "\r\n");
  ::close(*fd);

  // The service still serves after the attach.
  auto still = ask(R"({"cmd":"status"})");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, "running");

  // A second service on the live socket refuses before it touches anything:
  // the record, the OpenCode child and the port stay the first one's.
  const std::string record = test::read_text(data() / "session.json");
  const std::string log_before = test::read_text(data() / "agent.log");
  auto second = quorvane({"agent"}, {});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.output, "Quorvane agent is already running. (process " + std::to_string(info->agent_pid) + ")\n");
  EXPECT_EQ(test::read_text(data() / "session.json"), record);
  EXPECT_EQ(test::read_text(data() / "agent.log"), log_before);
  EXPECT_TRUE(fs::exists(sock()));
  auto after = ask(R"({"cmd":"status"})");
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->ok);
  EXPECT_EQ(after->status, "running");
  EXPECT_EQ(after->pid, info->pid);
  EXPECT_EQ(after->session_id, info->id);

  auto stop = quorvane({"stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.output;
  EXPECT_EQ(stop.output.rfind("Session stopped\nOpenCode exit code: ", 0), 0u) << stop.output;
  EXPECT_TRUE(eventually([&] { return !fs::exists(sock()); }));
  auto final_info = session();
  ASSERT_TRUE(final_info);
  EXPECT_EQ(final_info->status, SessionStatus::exited);
}

/// The messages the stand-in took as prompts, in order (its submit log).
std::vector<std::string> prompts_in(const fs::path& log) {
  const std::string text = test::read_text(log);
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t colon = text.find(':', at);
    if (colon == std::string::npos) break;
    const std::size_t n = std::stoul(text.substr(at, colon - at));
    out.push_back(text.substr(colon + 1, n));
    at = colon + 1 + n + 1;
  }
  return out;
}

// OpenCode lets an Enter pass that arrives before it has put the paste in
// its input box (as it may right after a start): messages sent right after
// each other, from the command line, straight on the socket, and from the
// phone beside the socket, are still each a prompt of their own, whole.
TEST_F(CliEndToEnd, MessagesSentBackToBackAreEachAPromptOfTheirOwn) {
  auto start = quorvane({"start"}, {{"FAKE_OPENCODE_PASTE_LAG_MS", "600"}});
  ASSERT_EQ(start.exit_code, 0) << start.output;
  const fs::path log = home_.path() / "submits.log";
  for (const char* text : {"kilo lima", "mike november"}) {
    auto sent = quorvane({"send", text});
    EXPECT_EQ(sent.exit_code, 0) << sent.output;
    EXPECT_EQ(sent.output, "Message sent\n");
  }
  ASSERT_TRUE(eventually([&] { return prompts_in(log).size() >= 2; })) << test::read_text(log);
  EXPECT_EQ(prompts_in(log), (std::vector<std::string>{"kilo lima", "mike november"}));

  // Two at once on the socket: each is answered once it is a prompt.
  std::optional<AgentResponse> replies[2];
  std::thread first([&] { replies[0] = ask(R"({"cmd":"send","text":"oscar papa"})"); });
  std::thread second([&] { replies[1] = ask(R"({"cmd":"send","text":"quebec romeo"})"); });
  first.join();
  second.join();
  for (const auto& reply : replies) {
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok) << reply->error.value_or("");
    EXPECT_EQ(reply->message, "Message sent");
  }
  ASSERT_TRUE(eventually([&] { return prompts_in(log).size() >= 4; })) << test::read_text(log);
  std::vector<std::string> prompts = prompts_in(log);
  std::multiset<std::string> pair(prompts.begin() + 2, prompts.end());
  EXPECT_EQ(pair, (std::multiset<std::string>{"oscar papa", "quebec romeo"}));

  // A message from the phone, which the service runs as a command and
  // watches, beside one sent on the socket.
  std::optional<SessionInfo> info = session();
  ASSERT_TRUE(info && info->http_port);
  auto token = json::parse(test::read_text(data() / "pairing.json"));
  ASSERT_TRUE(token);
  const test::RequestSigner signer{token->value("token", "")};
  std::pair<int, Json> lan{0, Json()};
  std::optional<AgentResponse> plain;
  const bool joined = in_namespace_of(info->agent_pid, [&] {
    std::thread phone([&] {
      lan = call(static_cast<std::uint16_t>(*info->http_port), signer, "POST", "/api/message",
                 Json{{"text", "sierra tango"}}.dump());
    });
    plain = ask(R"({"cmd":"send","text":"uniform victor"})");
    phone.join();
  });
  if (!joined) GTEST_SKIP() << "cannot join the service's network namespace";
  EXPECT_EQ(lan.first, 200) << lan.second.dump();
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->ok) << plain->error.value_or("");
  ASSERT_TRUE(eventually([&] { return prompts_in(log).size() >= 6; })) << test::read_text(log);
  prompts = prompts_in(log);
  pair = std::multiset<std::string>(prompts.begin() + 4, prompts.end());
  EXPECT_EQ(pair, (std::multiset<std::string>{"sierra tango", "uniform victor"}));
}

// A message OpenCode never takes as a prompt is not answered as sent.
TEST_F(CliEndToEnd, AMessageNeverTakenAsAPromptIsAnError) {
  auto start = quorvane({"start"}, {{"FAKE_OPENCODE_MODE", "ignore_enter"}});
  ASSERT_EQ(start.exit_code, 0) << start.output;
  auto sent = quorvane({"send", "kilo", "lima"});
  EXPECT_EQ(sent.exit_code, 1) << sent.output;
  EXPECT_EQ(sent.output,
            "ERROR: Message delivery could not be confirmed: OpenCode did not take the message as a prompt\n");
  EXPECT_TRUE(prompts_in(home_.path() / "submits.log").empty());
}

// `start` reports success only once the service answers on its socket. Here
// the service is held in its LAN side (its device identity is a pipe nobody
// writes yet) after its record already says "running"; a stand-in listener
// sees whether `start` is still asking the service or has already returned.
TEST_F(CliEndToEnd, StartWaitsUntilTheServiceAnswers) {
  ASSERT_TRUE(files::ensure_directory(data(), 0700));
  const fs::path identity = data() / "device.json";
  ASSERT_EQ(::mkfifo(identity.c_str(), 0600), 0);
  auto start = std::async(std::launch::async, [&] { return quorvane({"start"}); });
  auto returned = [&] { return start.wait_for(0s) == std::future_status::ready; };
  ASSERT_TRUE(eventually([&] {
    auto s = session();
    return returned() || (s && s->status == SessionStatus::running);
  }));

  auto probe = UnixSocketServer::open(sock());
  ASSERT_TRUE(probe) << probe.error();
  bool probed = false;
  auto deadline = test::wait_deadline();
  while (!probed && !returned() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{probe->fd(), POLLIN, 0};
    probed = ::poll(&p, 1, 50) > 0;
  }
  if (!probed) {
    // Let the service go on before failing, so it can be stopped.
    ::close(::open(identity.c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "start returned before the service answered: " << (returned() ? start.get().output : "");
  }
  ::close(::accept(probe->fd(), nullptr, nullptr));  // no answer: the service is not up yet
  probe->close_and_remove();

  // Let the LAN side go on; the identity is then made afresh.
  int writer = ::open(identity.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ::close(writer);
  auto result = start.get();
  ASSERT_EQ(result.exit_code, 0) << result.output;
  auto info = session();
  ASSERT_TRUE(info);
  ASSERT_TRUE(info->http_port);
  EXPECT_NE(result.output.find("HTTP API: http://127.0.0.1:" + std::to_string(*info->http_port) + " (dev use only)\n"),
            std::string::npos)
      << result.output;
  auto status = ask(R"({"cmd":"status"})");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, "running");
  EXPECT_EQ(status->session_id, info->id);
  ASSERT_EQ(quorvane({"stop"}).exit_code, 0);
}

TEST_F(CliEndToEnd, RecordsAChildExitOnceAndRestartsWhileStandingBy) {
  ASSERT_EQ(quorvane({"start"}).exit_code, 0);
  auto info = session();
  ASSERT_TRUE(info);
  ASSERT_GT(info->pid, 0);
  ::kill(info->pid, SIGKILL);
  ASSERT_TRUE(eventually([&] {
    auto s = session();
    return s && s->status == SessionStatus::exited;
  }));
  EXPECT_EQ(session()->exit_code, -9);
  auto status = quorvane({"status"});
  EXPECT_EQ(status.exit_code, 1);
  EXPECT_NE(status.output.find("Status: exited\n"), std::string::npos) << status.output;
  auto reply = ask(R"({"cmd":"status"})");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->pid) << "no pid once the child is gone";

  auto restart = quorvane({"start"});
  EXPECT_EQ(restart.exit_code, 0) << restart.output;
  EXPECT_EQ(restart.output.rfind("Agent is standing by; restarting OpenCode session...\nOpenCode started\n", 0), 0u)
      << restart.output;
  auto restarted = session();
  ASSERT_TRUE(restarted);
  EXPECT_NE(restarted->id, info->id);

  // The second child's exit is reported again; the line appears once per exit.
  ::kill(restarted->pid, SIGTERM);
  ASSERT_TRUE(eventually([&] {
    auto log = test::read_text(data() / "agent.log");
    std::size_t count = 0;
    for (auto pos = log.find("agent standing by"); pos != std::string::npos; pos = log.find("agent standing by", pos + 1))
      ++count;
    return count == 2;
  }));
  auto log = test::read_text(data() / "agent.log");
  EXPECT_NE(log.find("OpenCode session exited (code -9); agent standing by\n"), std::string::npos) << log;
  ASSERT_EQ(quorvane({"stop"}).exit_code, 0);
}

TEST_F(CliEndToEnd, MissingOpenCodeFailsTheStart) {
  path_ = "/usr/bin:/bin";
  auto start = quorvane({"start"});
  EXPECT_EQ(start.exit_code, 1);
  EXPECT_EQ(start.output, "ERROR: OpenCode failed to start, see " + (data() / "agent.log").string() + "\n");
  auto info = session();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, SessionStatus::failed);
  EXPECT_FALSE(info->http_port);
  EXPECT_TRUE(eventually([&] { return !fs::exists(sock()); }));
  // The log the error points to says why.
  const std::string log = test::read_text(data() / "agent.log");
  EXPECT_NE(log.find("OpenCode failed to start: "), std::string::npos) << log;
  EXPECT_NE(log.find("opencode not found"), std::string::npos) << log;
}

// A service whose socket cannot be made (a folder holds its name) ends
// after stopping the OpenCode it started, and its log says why.
TEST_F(CliEndToEnd, UnavailableSocketFailsTheStartAndTheLogSaysWhy) {
  fs::create_directories(data() / "agent.sock" / "kept");
  auto start = quorvane({"start"});
  EXPECT_EQ(start.exit_code, 1);
  // The cause, not OpenCode's start (which went well), though the record
  // says "failed" before the service has told why.
  EXPECT_EQ(start.output.rfind("ERROR: Agent socket unavailable: ", 0), 0u) << start.output;
  auto info = session();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, SessionStatus::failed);
  EXPECT_TRUE(fs::is_directory(data() / "agent.sock" / "kept")) << "the folder in the way is left alone";
  const std::string log = test::read_text(data() / "agent.log");
  EXPECT_NE(log.find("Agent socket unavailable: "), std::string::npos) << log;
}

TEST_F(CliEndToEnd, StaleRecordsAreJudgedByTheirProcesses) {
  // "running" with a dead pid reads as exited when nobody answers.
  SessionInfo info;
  info.id = "11111111-2222-4333-8444-555555555555";
  info.pid = 999999;
  info.agent_pid = 999999;
  info.cwd = "/";
  info.status = SessionStatus::running;
  info.created_at = Date::now();
  ASSERT_TRUE(files::ensure_directory(data(), 0700));
  ASSERT_TRUE(files::write_atomically(data() / "session.json", info.encode()));
  auto status = quorvane({"status"});
  EXPECT_EQ(status.exit_code, 1);
  EXPECT_EQ(status.output, "OpenCode\nStatus: exited\nPID: 999999\nSession: " + info.id + "\n");

  // "starting" whose service holds the folder and has not opened its
  // socket yet (here the test): try again later, nothing spawned.
  info.status = SessionStatus::starting;
  info.agent_pid = static_cast<std::int32_t>(::getpid());
  ASSERT_TRUE(files::write_atomically(data() / "session.json", info.encode()));
  {
    DataFolderLock held(data());
    ASSERT_TRUE(held.held());
    auto starting = quorvane({"start"});
    EXPECT_EQ(starting.exit_code, 0);
    EXPECT_EQ(starting.output, "OpenCode session is starting. Try again shortly.\n");
    for (const char* command : {"send", "attach"}) {
      auto refused = quorvane({command, "x"});
      EXPECT_EQ(refused.exit_code, 1) << command;
      EXPECT_EQ(refused.output, "OpenCode session is starting. Try again shortly.\n") << command;
    }
    EXPECT_FALSE(fs::exists(data() / "agent.log")) << "no service was started";
  }

  // "starting" whose service is gone: the record is dropped and a service spawned.
  info.agent_pid = 999999;
  ASSERT_TRUE(files::write_atomically(data() / "session.json", info.encode()));
  auto start = quorvane({"start"});
  EXPECT_EQ(start.exit_code, 0) << start.output;
  EXPECT_NE(session()->id, info.id);
  ASSERT_EQ(quorvane({"stop"}).exit_code, 0);
}

// After a crash or a reboot the record's process ids may name unrelated
// processes. With nothing holding the folder and nothing listening on its
// socket there is no service, whatever the record says: `start` starts one,
// and `send` says there is no session.
TEST_F(CliEndToEnd, ARecordNamingAnUnrelatedProcessIsNoService) {
  const pid_t unrelated = ::fork();
  ASSERT_GE(unrelated, 0);
  if (unrelated == 0) {
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{unrelated};
  for (SessionStatus status : {SessionStatus::starting, SessionStatus::running}) {
    SCOPED_TRACE(raw_value(status));
    write_record(status, unrelated, unrelated);
    for (const char* command : {"send", "attach"}) {
      auto refused = quorvane({command, "x"});
      EXPECT_EQ(refused.exit_code, 1) << command;
      EXPECT_EQ(refused.output, "No active OpenCode session.\n") << command;
    }
    auto start = quorvane({"start"}, {});
    ASSERT_EQ(start.exit_code, 0) << start.output;
    EXPECT_EQ(start.output.rfind("OpenCode started\n", 0), 0u) << start.output;
    std::optional<SessionInfo> info = session();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, SessionStatus::running);
    EXPECT_NE(info->agent_pid, unrelated);
    EXPECT_EQ(DataFolderLock::holder(data()), info->agent_pid);
    ASSERT_EQ(quorvane({"stop"}).exit_code, 0);
    EXPECT_EQ(::kill(unrelated, 0), 0) << "the unrelated process was left alone";
  }
}

// SIGTERM, SIGINT and SIGHUP stop the detached service as a "stop" request
// does: OpenCode ends, the record says "exited", the socket is removed and
// the process ends with status 0; also while it still waits for OpenCode.
TEST_F(CliEndToEnd, StopSignalsEndTheServiceCleanly) {
  const fs::path pid_file = home_.path() / "opencode.pid";
  struct Row {
    const char* name;
    int sig;
    bool while_starting;
  } rows[] = {
      {"SIGTERM", SIGTERM, false},
      {"SIGINT", SIGINT, false},
      {"SIGHUP", SIGHUP, false},
      {"SIGTERM while OpenCode starts", SIGTERM, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove(pid_file, ec);
    fs::remove(data() / "session.json", ec);
    auto service = std::async(std::launch::async, [&] {
      return quorvane({"agent"},
                      {{"FAKE_OPENCODE_PID_FILE", pid_file.string()},
                       {"FAKE_OPENCODE_MODE", row.while_starting ? "never_ready" : ""}});
    });
    ASSERT_TRUE(eventually([&] { return !test::read_text(pid_file).empty(); }));
    const pid_t opencode = static_cast<pid_t>(std::stol(test::read_text(pid_file)));
    if (!row.while_starting) {
      ASSERT_TRUE(eventually([&] { return ask(R"({"cmd":"status"})").has_value(); }));
    }
    auto info = session();
    ASSERT_TRUE(info);
    ASSERT_GT(info->agent_pid, 0);
    ASSERT_EQ(::kill(info->agent_pid, row.sig), 0);

    auto result = service.get();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_FALSE(fs::exists(sock()));
    auto final_info = session();
    ASSERT_TRUE(final_info);
    EXPECT_EQ(final_info->status, SessionStatus::exited);
    EXPECT_NE(::kill(opencode, 0), 0) << "the OpenCode child has ended";
  }
}

// A service that does not answer within the status limit (busy with a long
// send or start) is still the service: its record stays, nothing is spawned,
// and the user is told to try again.
TEST_F(CliEndToEnd, StartAgainstABusyServiceKeepsItsRecord) {
  ASSERT_TRUE(files::ensure_directory(data(), 0700));
  struct Row {
    const char* name;
    bool record;
    std::int32_t agent_pid;
  } rows[] = {
      {"record of a live service", true, static_cast<std::int32_t>(::getpid())},
      {"no record, a listener on the socket", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Stands in for the busy service: listens, never answers. Each row has
    // its own, as the queue of connections nobody takes fills up.
    auto busy = UnixSocketServer::open(sock());
    ASSERT_TRUE(busy) << busy.error();
    std::error_code ec;
    fs::remove(data() / "session.json", ec);
    std::string record;
    if (row.record) {
      SessionInfo info;
      info.id = "11111111-2222-4333-8444-555555555555";
      info.pid = 0;
      info.agent_pid = row.agent_pid;
      info.cwd = "/";
      info.status = SessionStatus::running;
      info.created_at = Date::now();
      record = info.encode();
      ASSERT_TRUE(files::write_atomically(data() / "session.json", record));
    }
    auto start = quorvane({"start"});
    EXPECT_EQ(start.exit_code, 1);
    // The refusal names the process: the live service of the record, or
    // the one listening on the socket (here this test).
    EXPECT_EQ(start.output, "Quorvane agent is busy. Try again shortly. (process " + std::to_string(::getpid()) + ")\n");
    EXPECT_EQ(test::read_text(data() / "session.json"), record);
    EXPECT_FALSE(fs::exists(data() / "agent.log")) << "no second service was started";
    busy->close_and_remove();
  }
}

// A service that takes no connection (stopped here; a hung one is the same)
// leaves every connection in its queue, and once the queue is full the
// system holds a plain connect for ever. Twelve `status` at once, and then
// each other command: every one ends within its own limit and answers as
// for a service that does not answer, naming the service where the command
// names one.
TEST_F(CliEndToEnd, EveryCommandEndsWhenTheServiceTakesNoConnection) {
  auto start = quorvane({"start"});
  ASSERT_EQ(start.exit_code, 0) << start.output;
  std::optional<SessionInfo> info = session();
  ASSERT_TRUE(info);
  const pid_t service = info->agent_pid;
  ASSERT_EQ(::kill(service, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{service};
  const std::string named = "(process " + std::to_string(service) + ")";
  // The record, as `status` shows it for a service that does not answer.
  const std::string recorded =
      "OpenCode\nStatus: running\nPID: " + std::to_string(info->pid) + "\nSession: " + info->id + "\n";

  std::vector<std::future<test::ProgramResult>> statuses;
  for (int i = 0; i < 12; ++i) statuses.push_back(std::async(std::launch::async, [&] { return quorvane({"status"}); }));
  for (auto& status : statuses) {
    auto result = status.get();
    EXPECT_FALSE(result.timed_out) << "status waited without a limit";
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, recorded);
  }
  ASSERT_TRUE(queue_full()) << "the commands that follow would not meet a full queue";

  struct Row {
    std::vector<std::string> args;
    std::string said;
  };
  const Row rows[] = {
      {{"agent"}, "Quorvane agent is already running. " + named + "\n"},
      {{"send", "hello"}, "No active OpenCode session.\n"},
      {{"start"}, "Quorvane agent is busy. Try again shortly. " + named + "\n"},
      {{"stop"}, "No active OpenCode session.\n"},
      {{"attach"}, "No active OpenCode session.\n"},
  };
  std::vector<std::future<test::ProgramResult>> commands;
  for (const Row& row : rows) commands.push_back(std::async(std::launch::async, [&] { return quorvane(row.args); }));
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(rows[i].args[0]);
    auto result = commands[i].get();
    EXPECT_FALSE(result.timed_out) << "waited without a limit";
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_EQ(result.output, rows[i].said);
  }
  EXPECT_EQ(DataFolderLock::holder(data()), std::optional<pid_t>(service)) << "another service took the folder";
}

// A caller that gave up on a held service (its command told the user the
// request failed) has its request dropped once the service goes on, rather
// than carried out behind its back: no message typed, no stop. A caller
// still waiting is served as ever.
TEST_F(CliEndToEnd, ARequestWhoseCallerGaveUpIsNotCarriedOutWhenTheServiceGoesOn) {
  auto start = quorvane({"start"});
  ASSERT_EQ(start.exit_code, 0) << start.output;
  std::optional<SessionInfo> info = session();
  ASSERT_TRUE(info);
  const pid_t service = info->agent_pid;
  ASSERT_EQ(::kill(service, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{service};

  // Each given up as a command does at its limit: sent, then closed.
  for (const char* line : {R"({"cmd":"send","text":"given up"})", R"({"cmd":"stop"})"}) {
    auto fd = unix_socket::connect(sock(), test::kWaitLimit);
    ASSERT_TRUE(fd) << line;
    ASSERT_TRUE(unix_socket::send_all(*fd, std::string(line) + "\n")) << line;
    ::close(*fd);
  }
  auto waiting = std::async(std::launch::async, [&] { return ask(R"({"cmd":"send","text":"still waiting"})"); });
  ASSERT_EQ(::kill(service, SIGCONT), 0);

  // Served in the order they came, so the two before it were judged first.
  std::optional<AgentResponse> reply = waiting.get();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok) << reply->error.value_or("");
  auto after = quorvane({"send", "after"});
  EXPECT_EQ(after.exit_code, 0) << after.output;
  const fs::path log = home_.path() / "submits.log";
  ASSERT_TRUE(eventually([&] { return prompts_in(log).size() >= 2; })) << test::read_text(log);
  EXPECT_EQ(prompts_in(log), (std::vector<std::string>{"still waiting", "after"}));
  EXPECT_EQ(DataFolderLock::holder(data()), std::optional<pid_t>(service)) << "the given-up stop was carried out";
  ASSERT_EQ(quorvane({"stop"}).exit_code, 0);
}

// A command whose whole request reached the service, and that got no reply
// within its limit, cannot know whether the request was carried out: it
// says so, never that there is no session. (Here the listener reads the
// request and goes without a word; to the command that is the same as a
// service held past its limit.) A service that answers that the request
// came too late to be carried out is reported as it says. Each request
// tells the service when the command stops waiting.
TEST_F(CliEndToEnd, ACommandSaysWhatBecameOfItsRequestOrThatItDoesNotKnow) {
  ASSERT_TRUE(files::ensure_directory(data(), 0700));
  auto listener = UnixSocketServer::open(sock());
  ASSERT_TRUE(listener) << listener.error();
  const std::string standing_by = "Agent is standing by; restarting OpenCode session...\n";
  const std::string send_too_late = AgentResponse::failure(kSendTooLate).encode_line();
  const std::string too_late = AgentResponse::failure(kRequestTooLate).encode_line();
  struct Row {
    std::vector<std::string> args;
    std::chrono::milliseconds limit;  // the command's limit for its request
    std::string reply;                // the listener's; empty: none
    std::string said;
  };
  const Row rows[] = {
      {{"send", "hello"}, 60s, "",
       "No reply from the agent service in time. The message may or may not have been sent.\n"},
      // A service that stands by is asked to start a session.
      {{"start"}, 90s, "",
       standing_by + "No reply from the agent service in time. The session may or may not have been restarted.\n"},
      {{"stop"}, 30s, "", "No reply from the agent service in time. The session may or may not have been stopped.\n"},
      {{"send", "hello"}, 60s, send_too_late, "ERROR: " + std::string(kSendTooLate) + "\n"},
      {{"start"}, 90s, too_late, standing_by + "ERROR: " + std::string(kRequestTooLate) + "\n"},
      {{"stop"}, 30s, too_late, "ERROR: " + std::string(kRequestTooLate) + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0] + (row.reply.empty() ? ", no reply" : ", too late"));
    const auto before = std::chrono::steady_clock::now();
    auto command = std::async(std::launch::async, [&] { return quorvane(row.args); });
    std::optional<AgentRequest> taken;
    std::chrono::steady_clock::time_point taken_at;
    const auto until = test::wait_deadline();
    while (!taken && std::chrono::steady_clock::now() < until) {
      pollfd p{listener->fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int c = ::accept4(listener->fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::optional<std::string> line = unix_socket::recv_line(c, test::kWaitLimit, 1 << 20);
      Result<AgentRequest> request = line ? AgentRequest::parse(*line) : Result<AgentRequest>::error("no line");
      if (request && request->cmd == "status") {
        unix_socket::send_all(c, R"({"ok":true,"status":"exited"})" "\n");
      } else if (request) {
        taken = *request;
        taken_at = std::chrono::steady_clock::now();
        if (!row.reply.empty()) unix_socket::send_all(c, row.reply);
      }
      ::close(c);
    }
    ASSERT_TRUE(taken) << "the command's request never came";
    EXPECT_EQ(taken->cmd, row.args[0]);
    ASSERT_TRUE(taken->deadline) << "the request does not say when the command stops waiting";
    EXPECT_GE(*taken->deadline, AgentRequest::clock_reading(before + row.limit) - 1);
    EXPECT_LE(*taken->deadline, AgentRequest::clock_reading(taken_at + row.limit));
    auto result = command.get();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_EQ(result.output, row.said);
  }
  listener->close_and_remove();
}

// A service held stopped while a `send` waits on it, going on at times
// around the command's limit: what the command says is true. "Message
// sent": typed once. Not sent: never typed. No reply in time: the command
// says it does not know, and the service, which never begins typing with
// less time left than a send can take, has typed nothing either.
//
// The service is held with its clock reading ahead, as if it had been
// stopped for most of the command's limit before it took the request; the
// command's clock jumps by as much right before it connects, as if it had
// waited that long to connect (both still read one clock). So the command
// gives up a few seconds after it has sent its request, and the service
// judges the time left as it would after such a stall.
TEST_F(CliEndToEnd, WhatASendSaysOfAServiceHeldAroundItsLimitIsTrue) {
  const std::string gate_library = test::binary_dir() + "/tests/core/agent_service/libquorvane_service_gate.so";
  ASSERT_TRUE(fs::exists(gate_library)) << gate_library;
  const fs::path log = home_.path() / "submits.log";
  auto typed = [&](const std::string& text) {
    const std::vector<std::string> prompts = prompts_in(log);
    return std::count(prompts.begin(), prompts.end(), text);
  };
  struct Resume {
    pid_t pid = 0;
    ~Resume() {
      if (pid > 0) ::kill(pid, SIGCONT);
    }
  };

  // Held a moment, with nearly all of the command's limit left: typed, and
  // said so.
  {
    auto start = quorvane({"start"});
    ASSERT_EQ(start.exit_code, 0) << start.output;
    const pid_t service = session()->agent_pid;
    ASSERT_EQ(::kill(service, SIGSTOP), 0);
    Resume resume{service};
    const std::vector<std::string> args{"send", "held a moment"};
    auto send = std::async(std::launch::async, [&] { return quorvane(args); });
    auto done = [&] { return send.wait_for(0s) == std::future_status::ready; };
    ASSERT_TRUE(eventually([&] {
      const std::optional<pid_t> waiting = command_process(args);
      return (waiting && has_socket(*waiting)) || done();
    }));
    ASSERT_EQ(::kill(service, SIGCONT), 0);
    auto result = send.get();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, "Message sent\n");
    EXPECT_EQ(typed("held a moment"), 1);
    ASSERT_EQ(quorvane({"stop"}).exit_code, 0);
  }

  const fs::path gate = home_.path() / "service-gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // Kept open for writing: every process passes the gate at once.
  const int gate_open = ::open(gate.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(gate_open, 0);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_gate{gate_open};
  constexpr std::chrono::milliseconds kSendLimit = 60s;  // the command's
  constexpr std::chrono::milliseconds kLead = 52s;       // leaves it 8 s once it has connected
  std::map<std::string, std::string> env = test::preloading(gate_library);
  env["QUORVANE_SERVICE_GATE"] = gate.string();
  env["QUORVANE_SERVICE_GATE_AHEAD_MS"] = std::to_string(kLead.count());
  std::map<std::string, std::string> service_env = env;
  service_env["QUORVANE_SERVICE_GATE_POINT"] = "socket";  // once its session runs
  std::map<std::string, std::string> send_env = env;
  send_env["QUORVANE_SERVICE_GATE_COMMAND"] = "send";
  send_env["QUORVANE_SERVICE_GATE_POINT"] = "connect";
  auto start = quorvane({"start"}, service_env);
  ASSERT_EQ(start.exit_code, 0) << start.output;
  const pid_t service = session()->agent_pid;

  enum class Resumed { at_once, before_the_limit, after_the_command_ended };
  struct Row {
    const char* text;
    Resumed resumed;
    std::chrono::milliseconds early;  // before_the_limit: how long before the command's limit
    std::vector<std::string> said;    // what it may say
  };
  const std::string not_sent = "ERROR: " + std::string(kSendTooLate) + "\n";
  const std::string unknown = "No reply from the agent service in time. The message may or may not have been sent.\n";
  const Row rows[] = {
      {"resumed at once", Resumed::at_once, 0ms, {not_sent}},
      {"resumed half a second before the limit", Resumed::before_the_limit, 500ms, {not_sent, unknown}},
      {"resumed a moment before the limit", Resumed::before_the_limit, 150ms, {not_sent, unknown}},
      {"resumed after the command ended", Resumed::after_the_command_ended, 0ms, {unknown}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::vector<fs::path> arrived_before = gate_arrivals();
    ASSERT_EQ(::kill(service, SIGSTOP), 0);
    Resume resume{service};
    const std::vector<std::string> args{"send", row.text};
    auto send = std::async(std::launch::async, [&] { return quorvane(args, send_env); });
    auto done = [&] { return send.wait_for(0s) == std::future_status::ready; };
    // The command connects (its clock jumps there).
    ASSERT_TRUE(eventually([&] { return gate_arrivals().size() > arrived_before.size() || done(); }));
    const auto connected = std::chrono::steady_clock::now();
    ASSERT_FALSE(done()) << send.get().output;
    if (row.resumed == Resumed::at_once) {
      ASSERT_TRUE(eventually([&] {
        const std::optional<pid_t> waiting = command_process(args);
        return (waiting && has_socket(*waiting)) || done();
      }));
    } else if (row.resumed == Resumed::before_the_limit) {
      std::this_thread::sleep_until(connected + (kSendLimit - kLead) - row.early);  // the stall
    } else {
      send.wait();
    }
    ASSERT_EQ(::kill(service, SIGCONT), 0);
    resume.pid = 0;
    auto result = send.get();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_TRUE(std::find(row.said.begin(), row.said.end(), result.output) != row.said.end())
        << "said: " << result.output;
    // Requests are served in turn: once a later one is answered, the send
    // has been carried out or not.
    std::optional<AgentResponse> status = ask(R"({"cmd":"status"})");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, "running");
    EXPECT_EQ(typed(row.text), 0) << "typed, and the command said: " << result.output;
  }
  ASSERT_EQ(::kill(service, SIGTERM), 0);
  EXPECT_TRUE(ended(service));
}

// The service stalled (stopped here) right after it pressed Enter, for
// longer than a message's wait for its prompt, while OpenCode shows the
// prompt taken during the stall or a while after the service goes on: the
// stall is not counted as waiting, what OpenCode drew meanwhile is read, and
// the message is said sent, typed once.
TEST_F(CliEndToEnd, AMessageTakenWhileTheServiceWasStalledIsSaidSent) {
  const struct Row {
    const char* text;
    const char* shown_after_ms;  // after the Enter
  } rows[] = {
      {"shown during the stall", "1000"},
      {"shown after the stall", "14000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const fs::path input = home_.path() / "input.log";
    const fs::path submits = home_.path() / "submits.log";
    fs::remove(input);
    fs::remove(submits);
    auto start = quorvane({"start"}, {{"FAKE_OPENCODE_SUBMIT_PAUSE_MS", row.shown_after_ms},
                                      {"FAKE_OPENCODE_INPUT_LOG", input.string()}});
    ASSERT_EQ(start.exit_code, 0) << start.output;
    const pid_t service = session()->agent_pid;
    struct Resume {
      pid_t pid = 0;
      ~Resume() {
        if (pid > 0) ::kill(pid, SIGCONT);
      }
    } resume;
    auto send = std::async(std::launch::async, [&] { return quorvane({"send", row.text}); });
    ASSERT_TRUE(eventually([&] { return test::read_text(input).find(std::string(row.text) + "\x1b[201~\r") != std::string::npos; }));
    ASSERT_EQ(::kill(service, SIGSTOP), 0);
    resume.pid = service;
    // The stall itself: past the 10 s a message waits for its prompt.
    std::this_thread::sleep_for(12s);
    ASSERT_EQ(::kill(service, SIGCONT), 0);
    resume.pid = 0;
    auto result = send.get();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, "Message sent\n");
    EXPECT_EQ(prompts_in(submits), std::vector<std::string>{row.text});
    ASSERT_EQ(quorvane({"stop"}).exit_code, 0);
  }
}

// A command waiting on a service that takes no connection still ends on
// SIGINT and SIGTERM, also when it was started with them blocked.
TEST_F(CliEndToEnd, ACommandWaitingOnAServiceThatTakesNoConnectionEndsOnASignal) {
  ASSERT_TRUE(files::ensure_directory(data(), 0700));
  // Stands in for the stopped service: listens, never takes a connection.
  auto stopped = UnixSocketServer::open(sock());
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_TRUE(fill_queue());
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const std::vector<std::string> args{"send", "hello"};
    auto send = std::async(std::launch::async, [&] { return quorvane(args, {}, test::kWaitLimit, {SIGINT, SIGTERM}); });
    auto done = [&] { return send.wait_for(0s) == std::future_status::ready; };
    std::optional<pid_t> waiting;
    ASSERT_TRUE(eventually([&] {
      waiting = command_process(args);
      return (waiting && has_socket(*waiting)) || done();
    }));
    if (done()) FAIL() << "ended before it waited: " << send.get().output;
    ASSERT_EQ(::kill(*waiting, sig), 0);
    auto result = send.get();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, -sig) << result.output;
  }
  stopped->close_and_remove();
}

// The service command ends on SIGTERM (what `timeout` sends) and SIGINT
// while it looks whether a service runs, before it has built anything:
// here it is held at its first look at the folder's lock.
TEST_F(CliEndToEnd, TheServiceCommandEndsOnASignalWhileItLooksForARunningService) {
  const fs::path gate = home_.path() / "service-gate";
  std::map<std::string, std::string> env =
      test::preloading(test::binary_dir() + "/tests/core/agent_service/libquorvane_service_gate.so");
  env["QUORVANE_SERVICE_GATE"] = gate.string();
  env["QUORVANE_SERVICE_GATE_POINT"] = "look";
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    for (const fs::path& mark : marks_named("service-gate")) fs::remove(mark);
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    auto agent = std::async(std::launch::async, [&] { return quorvane({"agent"}, env); });
    auto done = [&] { return agent.wait_for(0s) == std::future_status::ready; };
    ASSERT_TRUE(eventually([&] { return !gate_arrivals().empty() || done(); }));
    if (done()) FAIL() << "never came to look: " << agent.get().output;
    const std::string mark = gate_arrivals().front().filename().string();
    const pid_t held = static_cast<pid_t>(std::atoi(mark.substr(mark.rfind('.') + 1).c_str()));
    ASSERT_EQ(::kill(held, sig), 0);
    auto result = agent.get();
    // Let through whatever is still held (nothing, once it has ended).
    ::close(::open(gate.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, -sig) << result.output;
    EXPECT_FALSE(DataFolderLock::holder(data())) << "a service runs";
  }
}

// `stop` answers once the service process has ended, so that the `start`
// right after it starts a new service instead of meeting the old one.
TEST_F(CliEndToEnd, StopThenStartInARowStartsANewServiceEachTime) {
  auto first = quorvane({"start"});
  ASSERT_EQ(first.exit_code, 0) << first.output;
  std::optional<SessionInfo> info = session();
  ASSERT_TRUE(info);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t old_service = info->agent_pid;
    auto stop = quorvane({"stop"});
    ASSERT_EQ(stop.exit_code, 0) << stop.output;
    EXPECT_EQ(stop.output.rfind("Session stopped\nOpenCode exit code: ", 0), 0u) << stop.output;
    EXPECT_TRUE(ended_now(old_service)) << "stop answered while the service still ran";

    auto start = quorvane({"start"});
    ASSERT_EQ(start.exit_code, 0) << start.output;
    EXPECT_EQ(start.output.rfind("OpenCode started\n", 0), 0u) << start.output;
    info = session();
    ASSERT_TRUE(info);
    EXPECT_NE(info->agent_pid, old_service);
    EXPECT_EQ(info->status, SessionStatus::running);
  }
  ASSERT_EQ(quorvane({"stop"}).exit_code, 0);
}

// A `start` that meets a service still going through its stop waits for it
// to end, then starts a new one. The old service is held (stopped by a
// signal) right after it answered the stop, as a loaded machine may hold
// it, and let go only once `start` watches it end.
TEST_F(CliEndToEnd, StartWaitsForAnEndingService) {
  std::optional<SessionInfo> info;
  pid_t old_service = 0;
  struct Resume {
    pid_t pid = 0;
    ~Resume() {
      if (pid > 0) ::kill(pid, SIGCONT);
    }
  } resume;
  // The service is held right after its answer, still holding the folder.
  // On a loaded machine it may have ended before the hold landed: that round
  // shows nothing, and the next one is tried.
  for (int round = 0;; ++round) {
    ASSERT_LT(round, 10) << "the service was never held before it let go of the folder";
    ASSERT_EQ(quorvane({"start"}).exit_code, 0);
    info = session();
    ASSERT_TRUE(info);
    old_service = info->agent_pid;
    auto reply = ask(R"({"cmd":"stop"})");
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->ok);
    ASSERT_EQ(::kill(old_service, SIGSTOP), 0);
    resume.pid = old_service;
    if (DataFolderLock::holder(data()) == std::optional<pid_t>(old_service)) break;
    ASSERT_EQ(::kill(old_service, SIGCONT), 0);
    resume.pid = 0;
    ASSERT_TRUE(ended(old_service));
  }
  // Held right after its answer, it must not look like a running service:
  // its socket has gone, so a start waits for it to end instead of meeting
  // a socket nobody answers on.
  EXPECT_FALSE(fs::exists(sock()));
  EXPECT_FALSE(unix_socket::listener_present(sock()));
  auto start = std::async(std::launch::async, [&] { return quorvane({"start"}); });
  ASSERT_TRUE(eventually([&] { return watched_by_quorvane(old_service); }))
      << "start never waited for the ending service";
  EXPECT_NE(start.wait_for(0s), std::future_status::ready) << start.get().output;
  ASSERT_EQ(::kill(old_service, SIGCONT), 0);
  auto result = start.get();
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output.rfind("OpenCode started\n", 0), 0u) << result.output;
  EXPECT_TRUE(ended_now(old_service));
  info = session();
  ASSERT_TRUE(info);
  EXPECT_NE(info->agent_pid, old_service);
  ASSERT_EQ(quorvane({"stop"}).exit_code, 0);
}

// kill -9 of a service in the middle of forking its OpenCode child: the
// child, held by the gate before it drops the service's descriptors, still
// holds the folder's lock (and, once the service serves, its socket) while
// the system names the killed service for them. The `start` or `agent` that
// comes at once meets that hold every round (the child is let go only once
// the new command has looked at the lock table): it waits for the hold to be
// let go and starts one service, never refusing in the killed one's name.
// A child that is not let go within the command's limit is named in its
// refusal, and nothing is started.
TEST_F(CliEndToEnd, AStartRightAfterAKillWaitsForWhatTheKilledServiceLeftHoldingTheFolder) {
  const fs::path gate = home_.path() / "service-gate";
  const std::string gate_library = test::binary_dir() + "/tests/core/agent_service/libquorvane_service_gate.so";
  ASSERT_TRUE(fs::exists(gate_library)) << gate_library;
  struct Row {
    const char* killed_while;
    bool serving;      // the child is forked by a serving service (its socket is held too)
    const char* next;   // the command that comes right after the kill
    bool held_through;  // the child is let go only once that command has given up
  };
  const Row rows[] = {
      {"starting its first session", false, "start", false},
      {"starting its first session", false, "agent", false},
      {"restarting its session while serving", true, "start", false},
      {"restarting its session while serving", true, "agent", false},
      {"starting its first session", false, "start", true},
      {"starting its first session", false, "agent", true},
  };
  auto marks = [&](const std::string& kind) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator(home_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("service-gate." + kind + ".", 0) == 0) pids.push_back(std::stoi(name.substr(name.rfind('.') + 1)));
    }
    return pids;
  };
  auto done = [](std::future<test::ProgramResult>& f) { return f.wait_for(0s) == std::future_status::ready; };
  for (int round = 0; round < 2; ++round) {
    for (const Row& row : rows) {
      if (row.held_through && round > 0) continue;  // the command waits its whole limit
      SCOPED_TRACE(std::string("killed while ") + row.killed_while + ", then " + row.next +
                   (row.held_through ? " (held through)" : "") + ", round " + std::to_string(round));
      for (const fs::path& mark : marks_named("service-gate")) fs::remove(mark);
      std::map<std::string, std::string> env = test::preloading(gate_library);
      env["QUORVANE_SERVICE_GATE"] = gate.string();
      env["QUORVANE_SERVICE_GATE_POINT"] = "exec";
      if (!row.serving) {
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
      }
      auto killed = std::async(std::launch::async, [&] { return quorvane({"agent"}, env); });
      std::future<std::optional<std::string>> restart;
      if (row.serving) {
        std::optional<AgentResponse> status;
        ASSERT_TRUE(eventually([&] {
          status = ask(R"({"cmd":"status"})");
          return (status && status->status == "running") || done(killed);
        }));
        ASSERT_TRUE(status && status->pid) << (done(killed) ? killed.get().output : std::string());
        // Standing by once its OpenCode has gone; the gate is set for the
        // child of the restart only.
        ::kill(*status->pid, SIGKILL);
        ASSERT_TRUE(eventually([&] {
          status = ask(R"({"cmd":"status"})");
          return status && status->status == "exited";
        }));
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        restart = std::async(std::launch::async,
                             [&] { return unix_socket::request(sock(), R"({"cmd":"start"})", test::kWaitLimit); });
      }
      ASSERT_TRUE(eventually([&] { return !marks("arrived").empty() || done(killed); }));
      ASSERT_EQ(marks("arrived").size(), 1u) << (done(killed) ? killed.get().output : std::string());
      const pid_t child = marks("arrived").front();
      // Whatever happens below, the child is let go and nothing of it is
      // left running.
      struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
      } let_go_at_end{[&, child] {
        const int fd = ::open(gate.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        if (!ended(child) && of_this_test(child)) ::kill(child, SIGKILL);
      }};
      // The child's parent is the service, still alive while its child waits.
      std::string stat = test::read_text("/proc/" + std::to_string(child) + "/stat");
      std::istringstream fields(stat.substr(stat.rfind(')') + 2));
      char state = 0;
      pid_t service = 0;
      fields >> state >> service;
      ASSERT_GT(service, 0) << stat;
      ASSERT_EQ(::getpgid(service), service);
      ASSERT_EQ(::kill(-service, SIGKILL), 0);
      killed.get();  // reaped
      ASSERT_TRUE(ended_now(service));
      // What the next command meets: the lock (and the socket) named for a
      // process that has ended, held by its child.
      ASSERT_EQ(DataFolderLock::holder(data()), std::optional<pid_t>(service));
      if (row.serving) {
        ASSERT_EQ(unix_socket::listener_pid(sock()), std::optional<pid_t>(service));
      }

      std::map<std::string, std::string> next_env = env;
      next_env["QUORVANE_SERVICE_GATE_LOOKS"] = "1";
      auto next = std::async(std::launch::async, [&] { return quorvane({row.next}, next_env); });
      std::optional<test::ProgramResult> given_up;
      if (row.held_through) {
        given_up = next.get();
        EXPECT_EQ(given_up->exit_code, 1) << given_up->output;
        EXPECT_EQ(given_up->output, "Quorvane agent cannot start: the data folder " + data().string() +
                                        " is still held by process " + std::to_string(child) +
                                        ", left behind by a Quorvane agent that has ended. Try again shortly.\n");
        // Nothing took the folder: the child still holds it.
        EXPECT_EQ(DataFolderLock::holder(data()), std::optional<pid_t>(service));
        EXPECT_FALSE(ask(R"({"cmd":"status"})"));
      }
      EXPECT_TRUE(eventually([&] { return !marks("looked").empty() || done(next); }));
      // Lets the child go; a child forked later finds no gate.
      const int open_gate = ::open(gate.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(open_gate, 0);
      fs::remove(gate);
      struct CloseGate {
        int fd;
        ~CloseGate() { ::close(fd); }
      } close_gate{open_gate};
      if (restart.valid()) {
        EXPECT_FALSE(restart.get()) << "the killed service answered";
      }
      if (given_up) {
        EXPECT_TRUE(ended(child));
        continue;
      }

      std::optional<AgentResponse> status;
      EXPECT_TRUE(eventually([&] {
        status = ask(R"({"cmd":"status"})");
        return (status && status->status == "running") || done(next);
      }));
      std::optional<test::ProgramResult> result;
      if (std::string(row.next) == "start" || done(next)) result = next.get();
      if (std::string(row.next) == "start") {
        EXPECT_EQ(result->exit_code, 0) << result->output;
        EXPECT_EQ(result->output.rfind("OpenCode started\n", 0), 0u) << result->output;
        EXPECT_EQ(result->output.find("(process " + std::to_string(service) + ")"), std::string::npos)
            << result->output;
      }
      ASSERT_TRUE(eventually([&] {
        status = ask(R"({"cmd":"status"})");
        return status && status->status == "running";
      }, result ? 0s : test::kWaitLimit)) << (result ? result->output : std::string("no service answers"));
      // One service, the new one, holds the folder and its socket.
      const std::optional<pid_t> holder = DataFolderLock::holder(data());
      ASSERT_TRUE(holder);
      EXPECT_NE(*holder, service);
      EXPECT_EQ(unix_socket::listener_pid(sock()), holder);
      auto stop = quorvane({"stop"});
      EXPECT_EQ(stop.exit_code, 0) << stop.output;
      if (std::string(row.next) == "agent") {
        result = next.get();
        EXPECT_EQ(result->exit_code, 0) << result->output;
        EXPECT_EQ(result->output.find("already running"), std::string::npos) << result->output;
        EXPECT_EQ(result->output.find("(process " + std::to_string(service) + ")"), std::string::npos)
            << result->output;
      }
      EXPECT_TRUE(ended(*holder));
      // The child let go has ended with its terminal.
      EXPECT_TRUE(ended(child));
    }
  }
}

// A service that is ending (killed, or its main thread ended) still holds
// the folder's lock and socket until its last thread has ended. The service
// command run against it then waits (here: until the test lets the stand-in
// go, which it does once the command has looked at the lock table) and
// starts a service, never refusing in the ending one's name. A stand-in that
// runs (also one stopped) is named at once, and nothing is started.
TEST_F(CliEndToEnd, TheServiceCommandWaitsOutAServiceThatIsEndingAndNamesOneThatRuns) {
  using State = test::FolderHolder::State;
  const std::string gate_library = test::binary_dir() + "/tests/core/agent_service/libquorvane_service_gate.so";
  ASSERT_TRUE(fs::exists(gate_library)) << gate_library;
  const State states[] = {State::main_thread_ended, State::killed_main_held, State::killed_other_held,
                           State::running, State::stopped};
  const fs::path gate = home_.path() / "service-gate";
  auto looked = [&] { return !marks_named("service-gate.looked.").empty(); };
  for (const State state : states) {
    SCOPED_TRACE(test::FolderHolder::name(state));
    ASSERT_TRUE(files::ensure_directory(data(), 0700));
    for (const fs::path& mark : marks_named("service-gate")) fs::remove(mark);
    test::FolderHolder holder(data(), sock(), true, state);
    if (holder.unsupported()) {
      std::printf("skipped: %s\n", holder.why().c_str());
      continue;
    }
    ASSERT_TRUE(holder.ready()) << holder.why();
    const std::string named = "(process " + std::to_string(holder.pid()) + ")";
    std::map<std::string, std::string> env = test::preloading(gate_library);
    env["QUORVANE_SERVICE_GATE"] = gate.string();
    env["QUORVANE_SERVICE_GATE_POINT"] = "exec";  // no FIFO: nothing is held at the gate
    env["QUORVANE_SERVICE_GATE_LOOKS"] = "1";

    if (!test::FolderHolder::ending(state)) {
      auto refused = quorvane({"agent"}, env);
      EXPECT_EQ(refused.exit_code, 1) << refused.output;
      EXPECT_EQ(refused.output, "Quorvane agent is already running. " + named + "\n");
      EXPECT_EQ(DataFolderLock::holder(data()), std::optional<pid_t>(holder.pid()));
      EXPECT_FALSE(fs::exists(data() / "agent.log")) << "a service was started";
      continue;
    }
    auto next = std::async(std::launch::async, [&] { return quorvane({"agent"}, env); });
    auto done = [&] { return next.wait_for(0s) == std::future_status::ready; };
    ASSERT_TRUE(eventually([&] { return looked() || done(); }));
    ASSERT_TRUE(holder.let_go());
    std::optional<AgentResponse> status;
    EXPECT_TRUE(eventually([&] {
      status = ask(R"({"cmd":"status"})");
      return (status && status->status == "running") || done();
    }));
    if (done()) {
      auto result = next.get();
      ADD_FAILURE() << "the service command ended (" << result.exit_code << "): " << result.output;
      continue;
    }
    const std::optional<pid_t> service = DataFolderLock::holder(data());
    ASSERT_TRUE(service);
    EXPECT_NE(*service, holder.pid());
    EXPECT_EQ(unix_socket::listener_pid(sock()), service);
    auto stop = quorvane({"stop"});
    EXPECT_EQ(stop.exit_code, 0) << stop.output;
    auto result = next.get();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output.find("already running"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find(named), std::string::npos) << result.output;
    EXPECT_TRUE(ended(*service));
  }
}

// `status` (and `send`, `attach`) judge a record by the folder's lock: a
// holder that is ending (here its main thread has ended while another
// thread still holds the lock) runs no service, whatever its record says;
// the same holder while it runs is the record's service.
TEST_F(CliEndToEnd, StatusTakesAServiceThatIsEndingForNone) {
  using State = test::FolderHolder::State;
  struct Row {
    State state;
    SessionStatus recorded;
    const char* shown;
    const char* other_commands;  // what `send` and `attach` say
  };
  const Row rows[] = {
      {State::main_thread_ended, SessionStatus::running, "exited", "No active OpenCode session.\n"},
      {State::main_thread_ended, SessionStatus::starting, "exited", "No active OpenCode session.\n"},
      {State::running, SessionStatus::running, "running", "No active OpenCode session.\n"},
      {State::running, SessionStatus::starting, "starting", "OpenCode session is starting. Try again shortly.\n"},
  };
  Children children;
  ASSERT_TRUE(files::ensure_directory(data(), 0700));
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(test::FolderHolder::name(row.state)) + ", recorded " +
                 std::string(raw_value(row.recorded)));
    test::FolderHolder holder(data(), sock(), false, row.state);
    if (holder.unsupported()) {
      std::printf("skipped: %s\n", holder.why().c_str());
      continue;
    }
    ASSERT_TRUE(holder.ready()) << holder.why();
    // The record's OpenCode runs.
    const pid_t opencode = unrelated_process();
    children.pids.push_back(opencode);
    write_record(row.recorded, holder.pid(), opencode);
    auto status = quorvane({"status"});
    EXPECT_EQ(status.exit_code, std::string(row.shown) == "running" ? 0 : 1) << status.output;
    EXPECT_EQ(status.output, "OpenCode\nStatus: " + std::string(row.shown) + "\nPID: " + std::to_string(opencode) +
                                 "\nSession: 11111111-2222-4333-8444-555555555555\n");
    for (const char* command : {"send", "attach"}) {
      auto refused = quorvane({command, "x"});
      EXPECT_EQ(refused.exit_code, 1) << command;
      EXPECT_EQ(refused.output, row.other_commands) << command;
    }
  }
  std::error_code ec;
  fs::remove(data() / "session.json", ec);  // its ids name no service of this test
}

// kill -9 of a running service (all its threads), or of its process group,
// and the service command at once, round after round: each round starts a
// new service, never refusing in the killed one's name. The command is
// started right after the kill, or was started before it and held at the
// gate until then, so that its first look at who holds the folder comes
// while the killed service is still ending.
TEST_F(CliEndToEnd, TheServiceCommandRightAfterAKillStartsANewServiceEveryRound) {
  const std::string gate_library = test::binary_dir() + "/tests/core/agent_service/libquorvane_service_gate.so";
  ASSERT_TRUE(fs::exists(gate_library)) << gate_library;
  const fs::path gate = home_.path() / "service-gate";
  auto launch = [&](std::map<std::string, std::string> env) {
    return std::async(std::launch::async, [this, env] { return quorvane({"agent"}, env); });
  };
  auto done = [](std::future<test::ProgramResult>& f) { return f.wait_for(0s) == std::future_status::ready; };
  auto arrived = [&] {
    for (const auto& entry : fs::directory_iterator(home_.path())) {
      if (entry.path().filename().string().rfind("service-gate.arrived.", 0) == 0) return true;
    }
    return false;
  };
  // The service that answers as running, holds the folder and listens on
  // its socket, other than `killed`.
  auto serving = [&](pid_t killed) -> std::optional<pid_t> {
    std::optional<AgentResponse> status = ask(R"({"cmd":"status"})");
    if (!status || status->status != "running") return std::nullopt;
    const std::optional<pid_t> holder = DataFolderLock::holder(data());
    if (!holder || *holder == killed || unix_socket::listener_pid(sock()) != holder) return std::nullopt;
    return holder;
  };
  std::future<test::ProgramResult> current = launch({});
  std::optional<pid_t> service;
  ASSERT_TRUE(eventually([&] { return (service = serving(0)).has_value() || done(current); }));
  ASSERT_TRUE(service) << current.get().output;
  for (int round = 0; round < 8; ++round) {
    const bool group = round % 2 == 1;
    const bool held_at_gate = round % 4 >= 2;
    SCOPED_TRACE(std::string("round ") + std::to_string(round) + (group ? ", its group killed" : ", it killed") +
                 (held_at_gate ? ", the command waiting before its first look" : ""));
    const std::string threads = test::read_text("/proc/" + std::to_string(*service) + "/status");
    const std::size_t at = threads.find("\nThreads:");
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(std::atoi(threads.c_str() + at + 9), 2) << "the service runs on several threads";
    const std::optional<SessionInfo> info = session();
    ASSERT_TRUE(info && info->agent_pid == *service);
    const pid_t killed = *service;
    ASSERT_EQ(::getpgid(killed), killed);

    std::future<test::ProgramResult> next;
    if (held_at_gate) {
      for (const fs::path& mark : marks_named("service-gate")) fs::remove(mark);
      ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
      std::map<std::string, std::string> env = test::preloading(gate_library);
      env["QUORVANE_SERVICE_GATE"] = gate.string();
      env["QUORVANE_SERVICE_GATE_POINT"] = "look";
      next = launch(env);
      ASSERT_TRUE(eventually([&] { return arrived() || done(next); }));
      ASSERT_FALSE(done(next)) << next.get().output;
    }
    ASSERT_EQ(::kill(group ? -killed : killed, SIGKILL), 0);
    if (held_at_gate) {
      // Lets it go at once; the gate is met once per process.
      const int open_gate = ::open(gate.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(open_gate, 0);
      ::close(open_gate);
      fs::remove(gate);
    } else {
      next = launch({});
    }
    EXPECT_EQ(current.get().exit_code, -SIGKILL);
    current = std::move(next);
    service.reset();
    EXPECT_TRUE(eventually([&] { return (service = serving(killed)).has_value() || done(current); }));
    // The killed service's OpenCode is not this round's concern.
    if (info->pid > 0 && of_this_test(info->pid)) ::kill(info->pid, SIGKILL);
    if (!service) {
      auto refused = current.get();
      FAIL() << "no new service (" << refused.exit_code << "): " << refused.output;
    }
  }
  auto stop = quorvane({"stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.output;
  auto last = current.get();
  EXPECT_EQ(last.exit_code, 0) << last.output;
  EXPECT_TRUE(ended(*service));
}

// On a read-only data folder there is no log to point to: `start` says why.
TEST_F(CliEndToEnd, StartOnAReadOnlyFolderSaysWhyItCannotWriteTheLog) {
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(data(), 1 << 20, why);
  if (!disk) GTEST_SKIP() << why;
  ASSERT_TRUE(disk->set_read_only(true));
  auto start = quorvane({"start"});
  EXPECT_EQ(start.exit_code, 1);
  EXPECT_EQ(start.output, "ERROR: failed to launch Quorvane agent: cannot write " + (data() / "agent.log").string() +
                              ": " + std::strerror(EROFS) + "\n");
  EXPECT_FALSE(session());
}

// A service whose session record cannot be written still serves: `start`
// reports it running and says why it has no record; `status` and `stop`
// ask the service itself, and `stop` answers once it has ended.
TEST_F(CliEndToEnd, AServiceWhoseRecordCannotBeWrittenServesAndSaysSo) {
  struct Row {
    const char* name;
    bool full;  // else the folder's syncs fail
    int error;
  } rows[] = {
      {"a full disk", true, ENOSPC},
      {"the folder's sync fails", false, EIO},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, std::string> env;
    std::unique_ptr<test::SmallTmpfs> disk;
    std::optional<test::FaultControl> faults;
    if (row.full) {
      std::string why;
      disk = test::SmallTmpfs::mount(data(), 1 << 20, why);
      if (!disk) GTEST_SKIP() << why;
      disk->fill();
    } else {
      ASSERT_TRUE(files::ensure_directory(data(), 0700));
      faults.emplace(home_.path() / "faults");
      faults->set({"dirsync EIO " + data().string()});
      for (const std::string& entry : faults->environment()) {
        env[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
      }
    }
    // A start that waited for a record that never comes would give up
    // (after a minute) with an error.
    auto start = quorvane({"start"}, env);
    EXPECT_FALSE(start.timed_out);
    ASSERT_EQ(start.exit_code, 0) << start.output;
    EXPECT_EQ(start.output.rfind("OpenCode started\nSession: ", 0), 0u) << start.output;
    EXPECT_NE(start.output.find("WARNING: the session record could not be written ("), std::string::npos)
        << start.output;
    EXPECT_NE(start.output.find(std::string(": ") + std::strerror(row.error) + ")"), std::string::npos)
        << start.output;
    const std::optional<pid_t> service = DataFolderLock::holder(data());
    ASSERT_TRUE(service);
    auto status = quorvane({"status"}, env);
    EXPECT_EQ(status.exit_code, 0) << status.output;
    EXPECT_NE(status.output.find("Status: running\n"), std::string::npos) << status.output;
    auto again = quorvane({"start"}, env);
    EXPECT_EQ(again.exit_code, 0) << again.output;
    EXPECT_EQ(again.output.rfind("OpenCode session already running.\n", 0), 0u) << again.output;

    auto stop = quorvane({"stop"}, env);
    EXPECT_EQ(stop.exit_code, 0) << stop.output;
    EXPECT_EQ(stop.output.rfind("Session stopped\n", 0), 0u) << stop.output;
    EXPECT_TRUE(ended_now(*service)) << "stop answered while the service still ran";
    EXPECT_FALSE(unix_socket::listener_present(sock()));
    EXPECT_FALSE(DataFolderLock::holder(data()));

    // With room again, the record is written as ever.
    if (disk) disk->free();
    if (faults) faults->clear();
    auto fresh = quorvane({"start"}, env);
    ASSERT_EQ(fresh.exit_code, 0) << fresh.output;
    EXPECT_EQ(fresh.output.find("WARNING"), std::string::npos) << fresh.output;
    std::optional<SessionInfo> info = session();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, SessionStatus::running);
    ASSERT_EQ(quorvane({"stop"}, env).exit_code, 0);
    disk.reset();
    std::error_code ec;
    fs::remove_all(data(), ec);
  }
}

// A service that truly cannot run (here: no socket) on a full disk, where
// neither its log nor its record can say why: `start` says why and leaves
// nothing running.
TEST_F(CliEndToEnd, AServiceThatCannotRunOnAFullDiskSaysWhyAndLeavesNothingRunning) {
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(data(), 1 << 20, why);
  if (!disk) GTEST_SKIP() << why;
  ASSERT_TRUE(fs::create_directories(data() / "agent.sock" / "kept"));
  disk->fill();
  const fs::path pid_file = home_.path() / "opencode.pid";
  auto start = quorvane({"start"}, {{"FAKE_OPENCODE_PID_FILE", pid_file.string()}});
  EXPECT_FALSE(start.timed_out);
  EXPECT_EQ(start.exit_code, 1) << start.output;
  EXPECT_EQ(start.output.rfind("ERROR: Agent socket unavailable: ", 0), 0u) << start.output;
  // Nothing serves, nothing holds the folder, no record claims a service,
  // and the OpenCode it started has ended.
  EXPECT_FALSE(unix_socket::listener_present(sock()));
  EXPECT_FALSE(DataFolderLock::holder(data())) << "a process still owns the folder";
  if (auto info = session()) {
    EXPECT_NE(info->status, SessionStatus::running);
  }
  const std::string opencode = test::read_text(pid_file);
  ASSERT_FALSE(opencode.empty());
  EXPECT_TRUE(ended(static_cast<pid_t>(std::stol(opencode))));
  EXPECT_EQ(quorvane({"status"}).exit_code, 1);
}

// A data folder that filled up with the records of real use (a busy phone's
// messages), then kill -9: the next start serves what the folder holds —
// every message that was acknowledged, readable by its id — refuses new
// messages with the cause, and says so when its record could not be
// written; `status` and `stop` reach the service itself.
TEST_F(CliEndToEnd, AFolderThatFilledWithRecordsIsServedAfterAKill) {
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(data(), 1 << 20, why);
  if (!disk) GTEST_SKIP() << why;
  auto start = quorvane({"start"});
  ASSERT_EQ(start.exit_code, 0) << start.output;
  std::optional<SessionInfo> info = session();
  ASSERT_TRUE(info && info->http_port);
  const pid_t first = info->agent_pid;
  auto token = json::parse(test::read_text(data() / "pairing.json"));
  ASSERT_TRUE(token);
  const test::RequestSigner signer{token->value("token", "")};

  std::vector<std::string> acknowledged;
  std::pair<int, Json> refused{0, Json()};
  const bool joined = in_namespace_of(first, [&] {
    for (int i = 0; i < 5000; ++i) {
      const std::string text = "message " + std::to_string(i) + " " + std::string(8 * 1024, 'x');
      auto [status, body] = call(static_cast<std::uint16_t>(*info->http_port), signer, "POST", "/api/message",
                                 Json{{"text", text}}.dump());
      if (status != 200) {
        refused = {status, body};
        return;
      }
      acknowledged.push_back(body.value("commandId", ""));
    }
  });
  if (!joined) GTEST_SKIP() << "cannot join the service's network namespace";
  ASSERT_GT(acknowledged.size(), 0u);
  ASSERT_EQ(refused.first, 409) << refused.second.dump();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(ended(first));

  auto again = quorvane({"start"});
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(again.output.rfind("OpenCode started\n", 0), 0u) << again.output;
  const std::optional<pid_t> service = DataFolderLock::holder(data());
  ASSERT_TRUE(service);
  ASSERT_NE(*service, first);
  // Said exactly when the record is not this service's running one.
  info = session();
  const bool recorded = info && info->agent_pid == *service && info->status == SessionStatus::running;
  EXPECT_EQ(again.output.find("WARNING: the session record could not be written (") == std::string::npos, recorded)
      << again.output;

  const std::uint16_t port = listening_port(*service);
  ASSERT_NE(port, 0);
  // The start gives a few pages back (the old session record goes, OpenCode's
  // log begins anew) and the service's own log takes them again as it runs:
  // whether any are still free when the next message comes is a matter of
  // timing. Full again, as before the kill.
  disk->fill();
  std::vector<std::string> unserved;
  std::pair<int, Json> refused_again{0, Json()};
  ASSERT_TRUE(in_namespace_of(*service, [&] {
    for (const std::string& id : acknowledged) {
      auto [status, body] = call(port, signer, "GET", "/api/message/" + id);
      if (status != 200 || body.value("commandId", "") != id) unserved.push_back(id + ": " + body.dump());
    }
    refused_again = call(port, signer, "POST", "/api/message", Json{{"text", "one more"}}.dump());
  }));
  EXPECT_TRUE(unserved.empty()) << unserved.size() << " of " << acknowledged.size() << ", first "
                                << (unserved.empty() ? "" : unserved.front());
  // Refused, as the full folder refused messages before the kill.
  EXPECT_EQ(refused_again.first, 409) << refused_again.second.dump();
  EXPECT_NE(refused_again.second.value("error", "").find("could not be saved"), std::string::npos)
      << refused_again.second.dump();

  auto status = quorvane({"status"});
  EXPECT_EQ(status.exit_code, 0) << status.output;
  EXPECT_NE(status.output.find("Status: running\n"), std::string::npos) << status.output;
  auto stop = quorvane({"stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.output;
  EXPECT_TRUE(ended_now(*service));
  EXPECT_FALSE(DataFolderLock::holder(data()));
}

// An approval whose held message cannot be saved (the intake log's sync and
// the command files' syncs fail) is refused over the LAN with nothing
// changed: it is still listed, approval.json allows no code and a "sudo"
// message is still held, now and after kill -9 and a restart, which serves
// nothing of the message. Decided again once the disk is well, it runs, and
// the code "always_approve" allowed holds after another kill -9 and restart.
TEST_F(CliEndToEnd, AnApprovalWhoseMessageCannotBeSavedChangesNothing) {
  ASSERT_TRUE(files::ensure_directory(data(), 0700));
  test::FaultControl faults(home_.path() / "faults");
  std::map<std::string, std::string> env;
  for (const std::string& entry : faults.environment()) {
    env[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  }
  const std::vector<std::string> broken = {"fdatasync EIO intake.log", "fsync EIO " + (data() / "commands").string()};
  const std::vector<std::string> actions = {"approve", "always_approve"};
  const Json not_saved{{"success", false}, {"error", "The message could not be saved on disk."}};
  // A service started now: its process and its LAN API's port.
  auto start_service = [&](pid_t& service, std::uint16_t& port) {
    auto start = quorvane({"start"}, env);
    ASSERT_EQ(start.exit_code, 0) << start.output;
    const std::optional<pid_t> holder = DataFolderLock::holder(data());
    ASSERT_TRUE(holder);
    service = *holder;
    port = listening_port(service);
    ASSERT_NE(port, 0);
  };
  auto kill_service = [&](pid_t service) {
    ASSERT_EQ(::kill(service, SIGKILL), 0);
    ASSERT_TRUE(ended(service));
  };
  auto codes_in_file = [&] {
    auto text = files::read_if_exists(data() / "approval.json");
    return text ? json::parse(*text).value_or(Json::object()).value("alwaysAllowCodes", Json::array()) : Json::array();
  };

  pid_t service = 0;
  std::uint16_t port = 0;
  start_service(service, port);
  auto token = json::parse(test::read_text(data() / "pairing.json"));
  ASSERT_TRUE(token);
  const test::RequestSigner signer{token->value("token", "")};
  auto send = [&](const std::string& text, const std::string& conv) {
    return call(port, signer, "POST", "/api/message", Json{{"text", text}, {"conversationId", conv}}.dump());
  };
  auto decide = [&](const std::string& id, const std::string& action) {
    return call(port, signer, "POST", "/api/approvals/" + id, Json{{"action", action}}.dump());
  };
  auto listed = [&](const std::string& id) {
    const Json list = call(port, signer, "GET", "/api/approvals").second;
    for (const Json& a : list["approvals"]) {
      if (a["id"] == id) return true;
    }
    return false;
  };
  // The user's entries of the conversation whose text begins with `prefix`.
  auto entries = [&](const std::string& conv, const std::string& prefix) {
    std::size_t n = 0;
    const Json detail = call(port, signer, "GET", "/api/conversations/" + conv).second;
    for (const Json& m : detail["conversation"]["messages"]) {
      n += m["role"] == "user" && m.value("text", "").starts_with(prefix) ? 1 : 0;
    }
    return n;
  };

  std::string conv;
  bool joined = in_namespace_of(service, [&] {
    const Json created = call(port, signer, "POST", "/api/conversations", R"({"agentId":"opencode"})").second;
    conv = json::string_member_or(created.value("conversation", Json::object()), "id", "");
    ASSERT_FALSE(conv.empty());
    for (const std::string& action : actions) {
      SCOPED_TRACE(action);
      auto [status, held] = send("sudo apt update (refused " + action + ")", conv);
      ASSERT_EQ(held["status"], "pending_approval") << held.dump();
      const std::string id = held["approval"]["id"];
      faults.set(broken);
      auto [refused_status, refused] = decide(id, action);
      EXPECT_EQ(refused_status, 409);
      EXPECT_EQ(refused, not_saved);
      EXPECT_TRUE(listed(id)) << "a refused approval is gone";
      EXPECT_EQ(codes_in_file(), Json::array()) << "a refused approval's code is in approval.json";
      EXPECT_EQ(send("sudo whoami", conv).second["status"], "pending_approval") << "a refused approval's code is allowed";
      faults.clear();
    }
  });
  if (!joined) GTEST_SKIP() << "cannot join the service's network namespace";
  EXPECT_GT(faults.failures(), 0u) << "no sync failed";
  kill_service(service);

  // After the kill, nothing of the refused approvals.
  start_service(service, port);
  std::vector<std::string> executed;
  ASSERT_TRUE(in_namespace_of(service, [&] {
    EXPECT_EQ(entries(conv, "sudo apt update (refused"), 0u) << "a refused message is back after a restart";
    EXPECT_EQ(codes_in_file(), Json::array());
    EXPECT_EQ(send("sudo whoami", conv).second["status"], "pending_approval")
        << "a refused approval's code is allowed after a restart";
    // Refused while the syncs fail, then decided again once they work.
    for (const std::string& action : actions) {
      SCOPED_TRACE(action);
      auto [status, held] = send("sudo apt update (" + action + ")", conv);
      ASSERT_EQ(held["status"], "pending_approval") << held.dump();
      const std::string id = held["approval"]["id"];
      faults.set(broken);
      EXPECT_EQ(decide(id, action), std::make_pair(409, not_saved));
      faults.clear();
      auto [again_status, again] = decide(id, action);
      ASSERT_EQ(again_status, 200) << again.dump();
      EXPECT_EQ(again["status"], "executed");
      executed.push_back(again.value("commandId", ""));
      EXPECT_FALSE(listed(id));
    }
    EXPECT_EQ(send("sudo whoami", conv).second["status"], "queued") << "the always-approved code is not allowed";
  }));
  EXPECT_EQ(codes_in_file(), Json::array({"sudo"}));
  kill_service(service);

  start_service(service, port);
  ASSERT_TRUE(in_namespace_of(service, [&] {
    for (const std::string& id : executed) {
      auto [status, body] = call(port, signer, "GET", "/api/message/" + id);
      EXPECT_EQ(status, 200) << id << " is gone after a restart: " << body.dump();
    }
    for (const std::string& action : actions) EXPECT_EQ(entries(conv, "sudo apt update (" + action + ")"), 1u);
    EXPECT_EQ(send("sudo whoami", conv).second["status"], "queued")
        << "the always-approved code is not allowed after a restart";
  }));
  kill_service(service);
}

// While OpenCode starts (seconds), the data folder is moved away and
// another process makes a new one at its path: the starting service writes
// nothing there (no record, no socket), ends, and `start` says why.
TEST_F(CliEndToEnd, AFolderMadeAtThePathWhileOpenCodeStartsIsLeftAsItsMakerLeftIt) {
  const fs::path gate = home_.path() / "opencode-ready";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  auto start = std::async(std::launch::async, [&] {
    return quorvane({"start"}, {{"FAKE_OPENCODE_READY_GATE", gate.string()}});
  });
  // The stand-in opens its end of the gate once it runs.
  int held = -1;
  ASSERT_TRUE(eventually([&] {
    held = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return held >= 0;
  }));
  const std::optional<pid_t> service = DataFolderLock::holder(data());
  ASSERT_TRUE(service);
  const fs::path moved = home_.path() / "moved-away";
  fs::rename(data(), moved);
  ASSERT_TRUE(fs::create_directory(data()));
  test::write_text(data() / "mine.txt", "made by another");
  ::close(held);  // OpenCode is ready now

  auto result = start.get();
  expect_start_ended_for_replaced_folder(result, data(), *service);
  EXPECT_EQ(names_in(data()), std::vector<std::string>{"mine.txt"});
  EXPECT_EQ(test::read_text(data() / "mine.txt"), "made by another");
  EXPECT_NE(test::read_text(moved / "agent.log").find("was removed or replaced while the agent service started"),
            std::string::npos)
      << test::read_text(moved / "agent.log");
}

// The data folder is moved away and another one made at its path (with a
// socket file of its own) right when the service, its OpenCode and LAN side
// up, makes its socket: held there at a gate until the folder is replaced.
// The socket is made in the folder the service holds, never in the new
// one, whose file is left as it was; the service then finds its folder gone
// and ends, and `start` says why.
TEST_F(CliEndToEnd, AFolderPutAtThePathWhileTheSocketIsMadeGetsNoSocket) {
  const fs::path gate = home_.path() / "service-gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  std::map<std::string, std::string> env =
      test::preloading(test::binary_dir() + "/tests/core/agent_service/libquorvane_service_gate.so");
  env["QUORVANE_SERVICE_GATE"] = gate.string();
  env["QUORVANE_SERVICE_GATE_POINT"] = "socket";
  auto start = std::async(std::launch::async, [&] { return quorvane({"start"}, env); });
  auto at_gate = [&] { return !gate_arrivals().empty(); };
  ASSERT_TRUE(eventually([&] { return at_gate() || start.wait_for(0s) == std::future_status::ready; }));
  if (!at_gate()) FAIL() << "the service never came to make its socket: " << start.get().output;
  const std::optional<pid_t> service = DataFolderLock::holder(data());
  ASSERT_TRUE(service);
  const fs::path moved = home_.path() / "moved-away";
  fs::rename(data(), moved);
  ASSERT_TRUE(fs::create_directory(data()));
  {
    auto theirs = UnixSocketServer::open(sock());  // closed at once: left as a stale file
    ASSERT_TRUE(theirs) << theirs.error();
  }
  struct stat theirs {};
  ASSERT_EQ(::lstat(sock().c_str(), &theirs), 0);
  const int open_gate = ::open(gate.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(open_gate, 0);

  auto result = start.get();
  ::close(open_gate);
  expect_start_ended_for_replaced_folder(result, data(), *service);
  EXPECT_EQ(names_in(data()), std::vector<std::string>{"agent.sock"});
  struct stat after {};
  ASSERT_EQ(::lstat(sock().c_str(), &after), 0) << "the new folder's socket file was removed";
  EXPECT_EQ(after.st_ino, theirs.st_ino) << "the new folder's socket file was replaced";
  EXPECT_FALSE(fs::exists(moved / "agent.sock")) << "the service left its socket behind";
}

// A kill in the middle of an atomic replace (the device identity's, the
// pairing token's) leaves an empty temporary sibling; the next start's
// service removes it before anything else, and keeps every other file.
TEST_F(CliEndToEnd, TheNextStartRemovesWhatACutShortReplaceLeftBehind) {
  ASSERT_TRUE(files::ensure_directory(data(), 0700));
  const std::vector<std::string> leftovers = {".device.json.tmp-Ab12Cd", ".pairing.json.tmp-000xyz",
                                              ".session.json.tmp-QWErty"};
  for (const std::string& name : leftovers) test::write_text(data() / name, "");
  test::write_text(data() / "notes.tmp-Ab12Cd", "kept");
  auto start = quorvane({"start"});
  ASSERT_EQ(start.exit_code, 0) << start.output;
  for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(data() / name)) << name;
  EXPECT_EQ(test::read_text(data() / "notes.tmp-Ab12Cd"), "kept");
  EXPECT_TRUE(DeviceIdentity::decode(test::read_text(data() / "device.json")));
  ASSERT_EQ(quorvane({"stop"}).exit_code, 0);
}

// The data folder is moved away while a paired client changes something
// every tenth of a second. Every change asked after the move is refused
// with the owner's refusal (or finds the service gone); none is answered
// as done, and the service makes no new folder.
TEST_F(CliEndToEnd, NoChangeIsAnsweredAsDoneOnceTheFolderIsGone) {
  // The stand-in ignores the hang-up, so the service's end (and with it
  // its LAN side) takes a while after it finds its folder gone.
  auto start = quorvane({"start"}, {{"FAKE_OPENCODE_MODE", "ignore_signals"}});
  ASSERT_EQ(start.exit_code, 0) << start.output;
  std::optional<SessionInfo> info = session();
  ASSERT_TRUE(info && info->http_port);
  const pid_t service = info->agent_pid;
  const auto port = static_cast<std::uint16_t>(*info->http_port);
  auto token = json::parse(test::read_text(data() / "pairing.json"));
  ASSERT_TRUE(token);
  const test::RequestSigner signer{token->value("token", "")};
  const fs::path moved = home_.path() / "moved-away";
  const std::string refusal = "The data folder " + data().string() +
                              " was removed or replaced while Quorvane owned it; nothing more is written there. "
                              "Quit Quorvane and start it again to use a new data folder.";

  struct Write {
    std::string what;
    std::string path;
    std::string body;
  };
  const std::vector<Write> writes = {
      {"conversation", "/api/conversations", R"({"agentId":"opencode"})"},
      {"working folder", "/api/agents/workdir", R"({"agentId":"codex","path":")" + home_.path().string() + R"("})"},
      {"approval mode", "/api/approvals/mode", R"({"mode":"auto"})"},
      {"message", "/api/message", R"({"text":"hello"})"},
  };
  struct Answer {
    std::string what;
    bool after_move = false;
    bool answered = false;
    int status = 0;
    Json body;
  };
  std::vector<Answer> answers;
  bool joined = false;
  // The client joins the service's network namespace (the service runs in
  // one of its own) and moves the folder itself, between two writes.
  std::thread client([&] {
    int ns = ::open(("/proc/" + std::to_string(service) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return;
    joined = ::setns(ns, CLONE_NEWNET) == 0;
    ::close(ns);
    if (!joined) return;
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &lo) != 0) {
      joined = false;
      return;
    }
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    joined = ::ioctl(s, SIOCSIFFLAGS, &lo) == 0;
    ::close(s);
    if (!joined) return;
    bool after_move = false;
    std::set<std::string> done_before;
    for (std::size_t i = 0; i < 2000; ++i) {
      // Moved once every kind of change has been answered as done.
      if (!after_move && done_before.size() == writes.size()) {
        fs::rename(data(), moved);
        after_move = true;
      }
      const Write& w = writes[i % writes.size()];
      test::ReadResult r = test::exchange_raw(
          port, {{"POST " + w.path + " HTTP/1.1\r\nConnection: close\r\n" + signer.header_lines() +
                  "Content-Length: " + std::to_string(w.body.size()) + "\r\n\r\n" + w.body}});
      Answer a;
      a.what = w.what;
      a.after_move = after_move;
      if (!r.bytes.empty()) {
        auto [head, body] = test::split_reply(r.bytes);
        a.answered = true;
        a.status = std::atoi(head.substr(head.find(' ') + 1).c_str());
        a.body = json::parse(body).value_or(Json());
      }
      if (!after_move && a.status == 200) done_before.insert(w.what);
      answers.push_back(a);
      // The service has gone, with its LAN side.
      if (after_move && !a.answered && ended(service)) break;
      // Before the move every change is done; one that is not ends the run.
      if (!after_move && a.status != 200) break;
      std::this_thread::sleep_for(100ms);  // the client's pace, not a wait for a result
    }
  });
  client.join();
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0) ::kill(pid, SIGKILL);
    }
  } reaper{service};
  if (!joined) GTEST_SKIP() << "cannot join the service's network namespace";

  std::size_t done = 0, refused = 0;
  for (const Answer& a : answers) {
    if (!a.after_move) {
      EXPECT_EQ(a.status, 200) << a.what << ": " << a.body.dump();
      done += a.status == 200 ? 1 : 0;
      continue;
    }
    if (!a.answered) continue;  // the service had gone
    EXPECT_EQ(a.status, 409) << a.what << " answered after the folder had gone: " << a.body.dump();
    EXPECT_EQ(a.body, (Json{{"success", false}, {"error", refusal}})) << a.what;
    refused += a.status == 409 ? 1 : 0;
  }
  EXPECT_GE(done, writes.size());
  EXPECT_GE(refused, 1u) << "the first change after the move reached the service";
  EXPECT_TRUE(ended(service));
  EXPECT_FALSE(fs::exists(data())) << "the service made a new folder";
  EXPECT_NE(test::read_text(moved / "agent.log").find("was removed or replaced; the agent service stops."),
            std::string::npos);
}

// Two `quorvane start` at once: both end with status 0 and one service runs
// afterwards; neither calls the folder busy nor names a process (that may
// have ended by then). First as they come, then with each launched service
// held right before it takes the folder's lock until both are there, so
// that the two services meet every round and one of them is refused.
TEST_F(CliEndToEnd, TwoStartsAtOnceBothSucceedWithOneService) {
  const fs::path gate = home_.path() / "service-gate";
  const std::string gate_library = test::binary_dir() + "/tests/core/agent_service/libquorvane_service_gate.so";
  ASSERT_TRUE(fs::exists(gate_library)) << gate_library;
  for (int round = 0; round < 6; ++round) {
    const bool held = round >= 3;
    SCOPED_TRACE((held ? "services held at the lock, round " : "as they come, round ") + std::to_string(round));
    std::map<std::string, std::string> env;
    std::vector<fs::path> marks;
    if (held) {
      for (const fs::path& mark : marks_named("service-gate")) fs::remove(mark);
      ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
      env = test::preloading(gate_library);
      env["QUORVANE_SERVICE_GATE"] = gate.string();
    }
    auto first = std::async(std::launch::async, [&] { return quorvane({"start"}, env); });
    auto second = std::async(std::launch::async, [&] { return quorvane({"start"}, env); });
    int open_gate = -1;
    if (held) {
      auto arrived = [&] {
        marks = gate_arrivals();
        return marks.size();
      };
      auto done = [](std::future<test::ProgramResult>& f) { return f.wait_for(0s) == std::future_status::ready; };
      // Each start launches a service (nobody holds the folder while they
      // wait at the gate), unless one has given up already.
      EXPECT_TRUE(eventually([&] { return arrived() == 2 || done(first) || done(second); }));
      EXPECT_EQ(arrived(), 2u);
      open_gate = ::open(gate.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // lets both go at once
      ASSERT_GE(open_gate, 0);
    }
    const test::ProgramResult results[] = {first.get(), second.get()};
    if (open_gate >= 0) ::close(open_gate);
    for (const test::ProgramResult& r : results) {
      EXPECT_EQ(r.exit_code, 0) << r.output;
      EXPECT_EQ(r.output.find("busy"), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("(process"), std::string::npos) << r.output;
    }
    // One service runs (one start may have found it still starting), and
    // it holds the folder; a service refused at the gate has ended.
    std::optional<AgentResponse> status;
    ASSERT_TRUE(eventually([&] {
      status = ask(R"({"cmd":"status"})");
      return status && status->status == "running";
    }));
    const std::optional<pid_t> service = DataFolderLock::holder(data());
    ASSERT_TRUE(service);
    EXPECT_EQ(unix_socket::listener_pid(sock()), service);
    for (const fs::path& mark : marks) {
      const std::string name = mark.filename().string();
      const pid_t launched = static_cast<pid_t>(std::stol(name.substr(name.rfind('.') + 1)));
      if (launched != *service) {
        EXPECT_TRUE(ended(launched)) << "a second service still runs";
      }
    }
    auto stop = quorvane({"stop"});
    ASSERT_EQ(stop.exit_code, 0) << stop.output;
    EXPECT_TRUE(ended_now(*service));
  }
}

// Without an answer on the socket, `status` judges the record by who holds
// the folder's lock: a record naming a live unrelated process or a zombie
// as its session, or a "starting" one whose service has gone, describes no
// running service. Next to them, records of the process that holds the
// folder (here the test) count as they say.
TEST_F(CliEndToEnd, StatusJudgesARecordByTheFolderLock) {
  Children children;
  const pid_t unrelated = unrelated_process();
  children.pids.push_back(unrelated);
  ASSERT_GT(unrelated, 0);
  const pid_t zombie = zombie_process();
  children.pids.push_back(zombie);
  ASSERT_GT(zombie, 0);
  const pid_t self = ::getpid();
  struct Row {
    const char* name;
    SessionStatus status;
    pid_t agent_pid;
    pid_t pid;
    bool held;  // the test holds the folder's lock, as the record's service
    const char* shown;
    int exit_code;
  } rows[] = {
      {"running, naming a live unrelated process", SessionStatus::running, unrelated, unrelated, false, "exited", 1},
      {"running, naming a zombie", SessionStatus::running, zombie, zombie, false, "exited", 1},
      {"starting, its service gone", SessionStatus::starting, 999999, 0, false, "exited", 1},
      {"starting, naming a live unrelated process", SessionStatus::starting, unrelated, 0, false, "exited", 1},
      {"running, its service holding the folder", SessionStatus::running, self, unrelated, true, "running", 0},
      {"running, its service holding the folder, its child a zombie", SessionStatus::running, self, zombie, true,
       "exited", 1},
      {"starting, its service holding the folder", SessionStatus::starting, self, 0, true, "starting", 1},
      {"running, another process holding the folder", SessionStatus::running, unrelated, unrelated, true, "exited",
       1},
      {"exited", SessionStatus::exited, 999999, 0, false, "exited", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_record(row.status, row.agent_pid, row.pid);
    std::optional<DataFolderLock> lock;
    if (row.held) {
      lock.emplace(data());
      ASSERT_TRUE(lock->held());
    }
    auto status = quorvane({"status"});
    EXPECT_EQ(status.exit_code, row.exit_code) << status.output;
    EXPECT_EQ(status.output, "OpenCode\nStatus: " + std::string(row.shown) + "\nPID: " + std::to_string(row.pid) +
                                 "\nSession: 11111111-2222-4333-8444-555555555555\n");
  }
  std::error_code ec;
  fs::remove(data() / "session.json", ec);  // its ids name no service of this test
}

// `stop` answers once the whole service process has ended. A process ends
// by its main thread first: while another thread still holds the folder's
// lock, its main thread is already a zombie. A stand-in service (a child of
// the test) answers the stop that way; `stop` waits for its last thread.
TEST_F(CliEndToEnd, StopWaitsUntilTheLastThreadOfTheServiceHasEnded) {
  ASSERT_TRUE(files::ensure_directory(data(), 0700));
  // Forked while this process has one thread, so the child may use anything.
  ASSERT_NE(test::read_text("/proc/self/status").find("\nThreads:\t1\n"), std::string::npos);
  int ready[2], release[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  const pid_t stand_in = ::fork();
  ASSERT_GE(stand_in, 0);
  if (stand_in == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    // Held until the process ends: nothing here is ever destroyed.
    auto* lock = new DataFolderLock(data());
    auto* server = new Result<UnixSocketServer>(UnixSocketServer::open(sock()));
    if (!lock->held() || !*server) ::_exit(2);
    auto record = [&](SessionStatus status) {
      SessionInfo info = record_of(status, static_cast<std::int32_t>(::getpid()));
      if (status == SessionStatus::exited) info.exit_code = 0;
      return files::write_atomically(data() / "session.json", info.encode());
    };
    if (!record(SessionStatus::running)) ::_exit(2);
    std::thread([&, server, record] {
      const int conn = ::accept((*server)->fd(), nullptr, nullptr);
      if (conn < 0 || !unix_socket::recv_line(conn, test::kWaitLimit, 1 << 20)) ::_exit(3);
      // The main thread has ended by now (the process's end begins there).
      const std::string stat_path = "/proc/" + std::to_string(::getpid()) + "/stat";
      while (true) {
        const std::string stat = test::read_text(stat_path);
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') break;
        ::sched_yield();
      }
      // As the service ends: the socket goes, the record says "exited",
      // then the answer.
      (*server)->close_and_remove();
      (void)record(SessionStatus::exited);
      unix_socket::send_all(conn, "{\"ok\":true,\"message\":\"stopping\"}\n");
      ::close(conn);
      // This thread still holds the lock until the test lets it end.
      char b;
      while (::read(release[0], &b, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }).detach();
    char b = 1;
    if (::write(ready[1], &b, 1) != 1) ::_exit(2);
    ::syscall(SYS_exit, 0);  // this thread only
  }
  ::close(ready[1]);
  ::close(release[0]);
  struct Reaper {
    pid_t pid;
    int release;
    ~Reaper() {
      if (release >= 0) ::close(release);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{stand_in, release[1]};
  char b = 0;
  ASSERT_EQ(::read(ready[0], &b, 1), 1) << "the stand-in service did not come up";
  ::close(ready[0]);
  ASSERT_EQ(DataFolderLock::holder(data()), stand_in);

  auto stop = std::async(std::launch::async, [&] { return quorvane({"stop"}); });
  // `stop` watches the stand-in for its end, unless it has answered already.
  ASSERT_TRUE(
      eventually([&] { return stop.wait_for(0s) == std::future_status::ready || watched_by_quorvane(stand_in); }));
  if (stop.wait_for(0s) == std::future_status::ready) {
    FAIL() << "stop answered while a thread of the service still held the folder: " << stop.get().output;
  }
  EXPECT_EQ(DataFolderLock::holder(data()), stand_in);
  ::close(reaper.release);  // its last thread ends
  reaper.release = -1;
  auto result = stop.get();
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output, "Session stopped\nOpenCode exit code: 0\n");
  EXPECT_FALSE(DataFolderLock::holder(data()));
  std::error_code ec;
  fs::remove(data() / "session.json", ec);  // names the stand-in, which the test reaps itself
}

// `stop` while the service command is still starting: its record says
// "running" (and `status` says so too) while its socket is not up yet. Here
// the service is held at the gate right before it makes its socket, and
// let go once `stop` has looked at who holds the folder: `stop` waits for it
// to answer and stops it. In the rounds without the gate `stop` comes when
// `status` first says "running", or once the service answers itself.
TEST_F(CliEndToEnd, StopWhileTheServiceStartsWaitsForItAndStopsIt) {
  const std::string gate_library = test::binary_dir() + "/tests/core/agent_service/libquorvane_service_gate.so";
  ASSERT_TRUE(fs::exists(gate_library)) << gate_library;
  const fs::path gate = home_.path() / "service-gate";
  auto done = [](std::future<test::ProgramResult>& f) { return f.wait_for(0s) == std::future_status::ready; };
  auto looked = [&] { return !marks_named("service-gate.looked.").empty(); };
  for (int round = 0; round < 6; ++round) {
    const bool held = round % 3 == 0 || round % 3 == 1;
    const bool after_answer = round % 3 == 2 && round >= 3;
    SCOPED_TRACE(std::string("round ") + std::to_string(round) +
                 (held ? ", the service held before its socket" : after_answer ? ", once it answers" : ""));
    for (const fs::path& mark : marks_named("service-gate")) fs::remove(mark);
    std::map<std::string, std::string> env;
    if (held) {
      ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
      env = test::preloading(gate_library);
      env["QUORVANE_SERVICE_GATE"] = gate.string();
      env["QUORVANE_SERVICE_GATE_POINT"] = "socket";
    }
    auto service = std::async(std::launch::async, [this, env] { return quorvane({"agent"}, env); });
    if (held) {
      ASSERT_TRUE(eventually([&] { return !gate_arrivals().empty() || done(service); }));
      ASSERT_FALSE(done(service)) << service.get().output;
    }
    if (after_answer) {
      ASSERT_TRUE(eventually([&] {
        std::optional<AgentResponse> status = ask(R"({"cmd":"status"})");
        return (status && status->status == "running") || done(service);
      }));
    } else {
      ASSERT_TRUE(eventually([&] { return quorvane({"status"}).exit_code == 0 || done(service); }));
    }
    ASSERT_FALSE(done(service)) << service.get().output;
    const std::optional<pid_t> holder = DataFolderLock::holder(data());
    ASSERT_TRUE(holder);
    std::map<std::string, std::string> stop_env;
    if (held) {
      stop_env = test::preloading(gate_library);
      stop_env["QUORVANE_SERVICE_GATE"] = gate.string();
      stop_env["QUORVANE_SERVICE_GATE_LOOKS"] = "1";
    }
    auto stop = std::async(std::launch::async, [this, stop_env] { return quorvane({"stop"}, stop_env); });
    if (held) {
      // `stop` has looked at who holds the folder (and found the service
      // starting), unless it has answered already.
      ASSERT_TRUE(eventually([&] { return looked() || done(stop); }));
      EXPECT_FALSE(unix_socket::listener_present(sock()));
      const int open_gate = ::open(gate.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // lets the service go
      ASSERT_GE(open_gate, 0);
      ::close(open_gate);
    }
    auto stopped = stop.get();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.output;
    EXPECT_EQ(stopped.output.rfind("Session stopped\nOpenCode exit code: ", 0), 0u) << stopped.output;
    auto ended_service = service.get();
    EXPECT_EQ(ended_service.exit_code, 0) << ended_service.output;
    EXPECT_TRUE(ended(*holder));
    EXPECT_FALSE(DataFolderLock::holder(data()));
    std::optional<SessionInfo> info = session();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, SessionStatus::exited);
  }
}

// `start` and then `stop` 0 to 300 ms later, in rounds, half of them with
// the folder's hand-over slowed as on a loaded machine (a `start` holds the
// lock it takes 150 ms longer, and its service takes it 150 ms later), so
// that `stop` meets every point of the hand-over: the folder's lock held by
// `start`, by nobody, or by a service that has not recorded itself yet.
// `stop` comes once `start` has begun (it has looked at who holds the
// folder). It stops the service `start` launched, or says that service is
// starting; once both have ended no service runs unless `stop` said so.
TEST_F(CliEndToEnd, StopRightAfterStartStopsTheServiceStartLaunched) {
  const std::string gate_library = test::binary_dir() + "/tests/core/agent_service/libquorvane_service_gate.so";
  ASSERT_TRUE(fs::exists(gate_library)) << gate_library;
  const fs::path gate = home_.path() / "service-gate";  // for the marks of the looks only: no FIFO
  auto begun = [&] {
    for (const auto& entry : fs::directory_iterator(home_.path())) {
      if (entry.path().filename().string().rfind("service-gate.looked.", 0) == 0) return true;
    }
    return false;
  };
  auto done = [](std::future<test::ProgramResult>& f) { return f.wait_for(0s) == std::future_status::ready; };
  for (int round = 0; round < 14; ++round) {
    const bool slow = round % 2 == 0;
    const auto apart = std::chrono::milliseconds((round / 2) * 50);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(apart.count()) + " ms apart" +
                 (slow ? ", slow hand-over" : ""));
    for (const fs::path& mark : marks_named("service-gate")) fs::remove(mark);
    std::map<std::string, std::string> env = test::preloading(gate_library);
    env["QUORVANE_SERVICE_GATE"] = gate.string();
    env["QUORVANE_SERVICE_GATE_POINT"] = "exec";  // no FIFO: nothing is held at the gate
    env["QUORVANE_SERVICE_GATE_LOOKS"] = "1";
    if (slow) {
      env["QUORVANE_SLOW_HAND_OVER_HOLD_MS"] = "150";
      env["QUORVANE_SLOW_HAND_OVER_TAKE_MS"] = "150";
    }
    auto start = std::async(std::launch::async, [this, env] { return quorvane({"start"}, env); });
    ASSERT_TRUE(eventually([&] { return begun() || done(start); }));
    std::this_thread::sleep_for(apart);  // where `stop` meets the hand-over, not a wait for it
    const test::ProgramResult stop = quorvane({"stop"});
    const test::ProgramResult started = start.get();
    const bool stopped = stop.exit_code == 0 && stop.output.rfind("Session stopped\nOpenCode exit code: ", 0) == 0;
    const bool said_starting = stop.exit_code == 1 && stop.output == "OpenCode session is starting. Try again shortly.\n";
    EXPECT_TRUE(stopped || said_starting) << "stop (" << stop.exit_code << "): " << stop.output
                                          << "start (" << started.exit_code << "): " << started.output;
    if (!said_starting) {
      // Nothing runs once `stop` and `start` have ended.
      EXPECT_FALSE(DataFolderLock::holder(data())) << "start: " << started.output;
      EXPECT_FALSE(unix_socket::listener_present(sock())) << "start: " << started.output;
    }
    // Whatever runs now is stopped before the next round.
    if (DataFolderLock::holder(data()) || unix_socket::listener_present(sock())) {
      ASSERT_TRUE(eventually([&] {
        const test::ProgramResult again = quorvane({"stop"});
        return again.exit_code == 0 || (!DataFolderLock::holder(data()) && !unix_socket::listener_present(sock()));
      }));
    }
  }
}

// `stop` whose limit passes while the service is still recorded "starting"
// (here its OpenCode is held at the gate before it runs its program, so the
// service has no socket yet) says the service is starting, not that there
// is none. `stop` is held at a gate of its own before it first asks, and its
// clock reads ten minutes later once let go, as if its limit had passed.
TEST_F(CliEndToEnd, StopPastItsLimitWhileTheServiceStartsSaysItIsStarting) {
  const std::string gate_library = test::binary_dir() + "/tests/core/agent_service/libquorvane_service_gate.so";
  ASSERT_TRUE(fs::exists(gate_library)) << gate_library;
  const fs::path gate = home_.path() / "service-gate";
  const fs::path stop_gate = home_.path() / "stop-gate";
  auto done = [](std::future<test::ProgramResult>& f) { return f.wait_for(0s) == std::future_status::ready; };
  auto let_go = [](const fs::path& fifo) {
    const int open_gate = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (open_gate >= 0) ::close(open_gate);
    return open_gate >= 0;
  };
  auto arrived = [&](const std::string& prefix) {
    for (const auto& entry : fs::directory_iterator(home_.path())) {
      if (entry.path().filename().string().rfind(prefix + ".arrived.", 0) == 0) return true;
    }
    return false;
  };
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(stop_gate.c_str(), 0600), 0);
  std::map<std::string, std::string> env = test::preloading(gate_library);
  env["QUORVANE_SERVICE_GATE"] = gate.string();
  env["QUORVANE_SERVICE_GATE_POINT"] = "exec";
  auto service = std::async(std::launch::async, [this, env] { return quorvane({"agent"}, env); });
  ASSERT_TRUE(eventually([&] { return arrived("service-gate") || done(service); }));
  ASSERT_FALSE(done(service)) << service.get().output;
  std::optional<SessionInfo> info = session();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, SessionStatus::starting);
  EXPECT_FALSE(unix_socket::listener_present(sock()));

  std::map<std::string, std::string> stop_env = test::preloading(gate_library);
  stop_env["QUORVANE_SERVICE_GATE"] = stop_gate.string();
  stop_env["QUORVANE_SERVICE_GATE_COMMAND"] = "stop";
  stop_env["QUORVANE_SERVICE_GATE_POINT"] = "connect";
  stop_env["QUORVANE_SERVICE_GATE_AHEAD_MS"] = "600000";
  auto stop = std::async(std::launch::async, [this, stop_env] { return quorvane({"stop"}, stop_env); });
  ASSERT_TRUE(eventually([&] { return arrived("stop-gate") || done(stop); }));
  ASSERT_TRUE(let_go(stop_gate));
  const test::ProgramResult gave_up = stop.get();
  EXPECT_EQ(gave_up.exit_code, 1) << gave_up.output;
  EXPECT_EQ(gave_up.output, "OpenCode session is starting. Try again shortly.\n");

  // Let go, the service comes up and an ordinary `stop` stops it.
  ASSERT_TRUE(let_go(gate));
  ASSERT_TRUE(::unlink(gate.c_str()) == 0);
  const test::ProgramResult stopped = quorvane({"stop"});
  EXPECT_EQ(stopped.exit_code, 0) << stopped.output;
  const test::ProgramResult ended_service = service.get();
  EXPECT_EQ(ended_service.exit_code, 0) << ended_service.output;
}

// `stop` whose limit passes after it found a start under way (a `start`
// handing the folder to its service, or the service recorded as starting)
// says the service is starting, also when by then that service is recorded
// as running and has not answered yet; a service recorded as running from
// the first look on that never answers is one that does not answer. `stop`
// looks once and is held at the gate as it asks again; its clock reads ten
// minutes later once let go, as if its limit had passed meanwhile. The
// service is a stand-in that holds the folder and never listens.
TEST_F(CliEndToEnd, StopPastItsLimitAfterAStartWasUnderWaySaysItIsStarting) {
  using State = test::FolderHolder::State;
  const std::string gate_library = test::binary_dir() + "/tests/core/agent_service/libquorvane_service_gate.so";
  ASSERT_TRUE(fs::exists(gate_library)) << gate_library;
  const fs::path stop_gate = home_.path() / "stop-gate";
  auto done = [](std::future<test::ProgramResult>& f) { return f.wait_for(0s) == std::future_status::ready; };
  auto arrived = [&] { return !marks_named("stop-gate.arrived.").empty(); };
  const std::string starting = "OpenCode session is starting. Try again shortly.\n";
  struct Row {
    const char* name;
    bool handing_over;            // at the first look
    SessionStatus first_recorded;  // at the first look; "running" at the last
    std::string said;
  };
  const Row rows[] = {
      {"a start handing the folder over at the first look", true, SessionStatus::running, starting},
      {"recorded starting at the first look", false, SessionStatus::starting, starting},
      {"recorded running at every look", false, SessionStatus::running, "No active OpenCode session.\n"},
  };
  Children children;
  ASSERT_TRUE(files::ensure_directory(data(), 0700));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const fs::path& mark : marks_named("stop-gate")) fs::remove(mark);
    ASSERT_EQ(::mkfifo(stop_gate.c_str(), 0600), 0);
    test::FolderHolder holder(data(), sock(), false, State::running);
    if (holder.unsupported()) {
      std::printf("skipped: %s\n", holder.why().c_str());
      continue;
    }
    ASSERT_TRUE(holder.ready()) << holder.why();
    const pid_t opencode = unrelated_process();
    children.pids.push_back(opencode);
    write_record(row.first_recorded, holder.pid(), opencode);
    std::optional<folder_hold::HandOverMark> mark;
    if (row.handing_over) mark.emplace(data());

    std::map<std::string, std::string> stop_env = test::preloading(gate_library);
    stop_env["QUORVANE_SERVICE_GATE"] = stop_gate.string();
    stop_env["QUORVANE_SERVICE_GATE_COMMAND"] = "stop";
    stop_env["QUORVANE_SERVICE_GATE_POINT"] = "reconnect";
    stop_env["QUORVANE_SERVICE_GATE_AHEAD_MS"] = "600000";
    auto stop = std::async(std::launch::async, [this, stop_env] { return quorvane({"stop"}, stop_env); });
    ASSERT_TRUE(eventually([&] { return arrived() || done(stop); }));
    ASSERT_FALSE(done(stop)) << stop.get().output;
    // The start has gone on: the folder is its service's, recorded as
    // running, and it does not answer yet.
    mark.reset();
    write_record(SessionStatus::running, holder.pid(), opencode);
    const int open_gate = ::open(stop_gate.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(open_gate, 0);
    ::close(open_gate);
    const test::ProgramResult gave_up = stop.get();
    EXPECT_EQ(gave_up.exit_code, 1) << gave_up.output;
    EXPECT_EQ(gave_up.output, row.said);
  }
  std::error_code ec;
  fs::remove(data() / "session.json", ec);  // its ids name no service of this test
}

// `start` asks the service that holds the folder for its status, and the
// service is killed while the request waits for an answer: the killed
// service still holds the folder's lock and its socket while it ends (here
// the stand-in is killed with a thread held at its exit). `start` is held at
// the gate right before it connects, the holder is killed meanwhile, and let
// go either once `start` has looked again at who holds the folder, or while
// `start` is in the middle of that look (the lock gone and the socket still
// there a moment before it): `start` waits it out and starts a service,
// never calling the killed one busy or naming it.
TEST_F(CliEndToEnd, AStartWhoseServiceIsKilledWhileAskedWaitsItOutAndStarts) {
  using State = test::FolderHolder::State;
  const std::string gate_library = test::binary_dir() + "/tests/core/agent_service/libquorvane_service_gate.so";
  ASSERT_TRUE(fs::exists(gate_library)) << gate_library;
  const fs::path gate = home_.path() / "service-gate";
  const fs::path look_gate = home_.path() / "look-gate";
  auto done = [](std::future<test::ProgramResult>& f) { return f.wait_for(0s) == std::future_status::ready; };
  // How often `start` (process `pid`) has looked at who holds the folder.
  auto looks = [&](pid_t pid) {
    return test::read_text(gate.string() + ".looks." + std::to_string(pid)).size();
  };
  auto open_fifo = [](const fs::path& fifo) {
    const int opened = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (opened >= 0) ::close(opened);
    return opened >= 0;
  };
  for (const bool mid_look : {false, true}) {
    for (const State killed : {State::killed_main_held, State::killed_other_held}) {
      SCOPED_TRACE(std::string(test::FolderHolder::name(killed)) +
                   (mid_look ? ", let go in the middle of a look" : ", let go after a look"));
      for (const auto& entry : fs::directory_iterator(home_.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("service-gate", 0) == 0 || name.rfind("look-gate", 0) == 0) fs::remove(entry.path());
      }
      ASSERT_TRUE(files::ensure_directory(data(), 0700));
      ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
      ASSERT_EQ(::mkfifo(look_gate.c_str(), 0600), 0);
      std::optional<test::FolderHolder> holder(std::in_place, data(), sock(), true, State::running);
      if (holder->unsupported()) {
        std::printf("skipped: %s\n", holder->why().c_str());
        continue;
      }
      ASSERT_TRUE(holder->ready()) << holder->why();
      const std::string named = "(process " + std::to_string(holder->pid()) + ")";
      std::map<std::string, std::string> env = test::preloading(gate_library);
      env["QUORVANE_SERVICE_GATE"] = gate.string();
      env["QUORVANE_SERVICE_GATE_COMMAND"] = "start";
      env["QUORVANE_SERVICE_GATE_POINT"] = "connect";
      env["QUORVANE_SERVICE_GATE_LOOKS"] = "1";
      if (mid_look) env["QUORVANE_SERVICE_GATE_NEXT_LOOK"] = look_gate.string();
      auto start = std::async(std::launch::async, [this, env] { return quorvane({"start"}, env); });
      std::vector<fs::path> marks;
      ASSERT_TRUE(eventually([&] { return !(marks = gate_arrivals()).empty() || done(start); }));
      ASSERT_FALSE(done(start)) << start.get().output;
      const std::string mark = marks.front().filename().string();
      const pid_t asking = static_cast<pid_t>(std::stol(mark.substr(mark.rfind('.') + 1)));
      const std::size_t looks_before = looks(asking);
      if (!holder->become(killed)) {
        open_fifo(gate);
        open_fifo(look_gate);
        if (holder->unsupported()) {
          std::printf("skipped: %s\n", holder->why().c_str());
          holder.reset();
          start.get();
          continue;
        }
        FAIL() << holder->why();
      }
      ASSERT_TRUE(open_fifo(gate));  // lets `start` ask
      if (mid_look) {
        // No answer comes; `start` opens the lock table to look again and
        // is held there, the holder ends, and then it reads the table.
        const fs::path held_mark = look_gate.string() + ".arrived." + std::to_string(asking);
        EXPECT_TRUE(eventually([&] { return fs::exists(held_mark) || done(start); }));
        ASSERT_TRUE(holder->let_go());
        ASSERT_TRUE(open_fifo(look_gate));
      } else {
        // No answer comes; `start` looks at who holds the folder again.
        EXPECT_TRUE(eventually([&] { return looks(asking) > looks_before || done(start); }));
        ASSERT_TRUE(holder->let_go());
      }
      auto result = start.get();
      EXPECT_EQ(result.exit_code, 0) << result.output;
      EXPECT_EQ(result.output.rfind("OpenCode started\n", 0), 0u) << result.output;
      EXPECT_EQ(result.output.find("busy"), std::string::npos) << result.output;
      EXPECT_EQ(result.output.find(named), std::string::npos) << result.output;
      holder.reset();
      if (result.exit_code == 0) {
        auto stop = quorvane({"stop"});
        EXPECT_EQ(stop.exit_code, 0) << stop.output;
      }
    }
  }
}

// A `start` that has looked for as long as it looks, and then finds the
// folder's lock taken by a service that is ending (killed, with a thread
// held at its exit), gives up without naming it. `start` is held at the
// gate right before it takes the lock, the holder takes it and is killed
// meanwhile, and `start`'s clock reads ten minutes later once let go, as if
// it had been held that long.
TEST_F(CliEndToEnd, AStartThatGivesUpNamesNoServiceThatIsEnding) {
  using State = test::FolderHolder::State;
  const std::string gate_library = test::binary_dir() + "/tests/core/agent_service/libquorvane_service_gate.so";
  ASSERT_TRUE(fs::exists(gate_library)) << gate_library;
  const fs::path gate = home_.path() / "service-gate";
  for (const State killed : {State::killed_main_held, State::killed_other_held}) {
    SCOPED_TRACE(test::FolderHolder::name(killed));
    for (const fs::path& mark : marks_named("service-gate")) fs::remove(mark);
    ASSERT_TRUE(files::ensure_directory(data(), 0700));
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // Started without a thread of the test's, which then stays one thread
    // for the holder's fork.
    std::vector<std::string> args{"HOME=" + home_.path().string(),
                                  "XDG_CONFIG_HOME=" + (home_.path() / ".config").string(),
                                  "PATH=" + path_,
                                  "QUORVANE_SERVICE_GATE=" + gate.string(),
                                  "QUORVANE_SERVICE_GATE_COMMAND=start",
                                  "QUORVANE_SERVICE_GATE_POINT=lock",
                                  "QUORVANE_SERVICE_GATE_AHEAD_MS=600000"};
    for (const auto& [key, value] : test::preloading(gate_library)) args.push_back(key + "=" + value);
    for (const char* word : {"/usr/bin/unshare", "-n", "--"}) args.emplace_back(word);
    args.push_back(test::cli_program());
    args.emplace_back("start");
    test::LineChild start("/usr/bin/env", args);
    ASSERT_TRUE(eventually([&] { return !gate_arrivals().empty(); }));
    test::FolderHolder holder(data(), sock(), false, killed);
    if (holder.unsupported()) {
      std::printf("skipped: %s\n", holder.why().c_str());
      start.kill();
      continue;
    }
    ASSERT_TRUE(holder.ready()) << holder.why();
    const int open_gate = ::open(gate.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // lets `start` go
    ASSERT_GE(open_gate, 0);
    ::close(open_gate);
    std::string output;
    while (std::optional<std::string> line = start.read_line()) output += *line + "\n";
    EXPECT_EQ(start.wait(), 1) << output;
    EXPECT_EQ(output, "Quorvane agent cannot start: the data folder " + data().string() +
                          " is still held by what a Quorvane agent that has ended left behind (its lock or its "
                          "socket). Try again shortly.\n");
    EXPECT_EQ(output.find("(process " + std::to_string(holder.pid()) + ")"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(data() / "agent.log")) << "a service was started";
    ASSERT_TRUE(holder.let_go());
  }
}

// `quorvane agent` started while a `start` holds the folder's lock to hand
// it to the service it launches (here `start` is held at the gate right
// after it took the lock): the service command waits, and once the folder
// is handed on either runs the service itself or refuses naming the service
// that holds the folder, never the `start`. `start` answers 0 either way.
TEST_F(CliEndToEnd, TheServiceCommandBesideAStartNamesTheServiceNeverTheStart) {
  const std::string gate_library = test::binary_dir() + "/tests/core/agent_service/libquorvane_service_gate.so";
  ASSERT_TRUE(fs::exists(gate_library)) << gate_library;
  const fs::path gate = home_.path() / "service-gate";
  auto done = [](std::future<test::ProgramResult>& f) { return f.wait_for(0s) == std::future_status::ready; };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const fs::path& mark : marks_named("service-gate")) fs::remove(mark);
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    std::map<std::string, std::string> env = test::preloading(gate_library);
    env["QUORVANE_SERVICE_GATE"] = gate.string();
    env["QUORVANE_SERVICE_GATE_COMMAND"] = "start";
    env["QUORVANE_SERVICE_GATE_POINT"] = "locked";
    env["QUORVANE_SERVICE_GATE_LOOKS"] = "1";
    auto start = std::async(std::launch::async, [this, env] { return quorvane({"start"}, env); });
    std::vector<fs::path> marks;
    ASSERT_TRUE(eventually([&] { return !(marks = gate_arrivals()).empty() || done(start); }));
    ASSERT_FALSE(done(start)) << start.get().output;
    const std::string mark = marks.front().filename().string();
    const pid_t starter = static_cast<pid_t>(std::stol(mark.substr(mark.rfind('.') + 1)));
    ASSERT_EQ(DataFolderLock::holder(data()), std::optional<pid_t>(starter));
    auto agent = std::async(std::launch::async, [this, env] { return quorvane({"agent"}, env); });
    // The service command has looked at the holder more than once (it
    // waits), unless it has answered already.
    auto agent_looks = [&] {
      std::size_t most = 0;
      for (const auto& entry : fs::directory_iterator(home_.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("service-gate.looks.", 0) != 0 || name == "service-gate.looks." + std::to_string(starter)) {
          continue;
        }
        most = std::max(most, test::read_text(entry.path()).size());
      }
      return most;
    };
    ASSERT_TRUE(eventually([&] { return agent_looks() >= 3 || done(agent); }));
    if (done(agent)) {
      const int open_gate = ::open(gate.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (open_gate >= 0) ::close(open_gate);
      auto refused = agent.get();
      start.get();
      FAIL() << "the service command answered while `start` held the folder (" << refused.exit_code
             << "): " << refused.output;
    }
    const int open_gate = ::open(gate.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // lets `start` go
    ASSERT_GE(open_gate, 0);
    ::close(open_gate);
    auto started = start.get();
    EXPECT_EQ(started.exit_code, 0) << started.output;
    EXPECT_EQ(started.output.find("(process"), std::string::npos) << started.output;
    std::optional<AgentResponse> status;
    ASSERT_TRUE(eventually([&] {
      status = ask(R"({"cmd":"status"})");
      return status && status->status == "running";
    }));
    const std::optional<pid_t> service = DataFolderLock::holder(data());
    ASSERT_TRUE(service);
    EXPECT_NE(*service, starter);
    if (done(agent)) {
      auto refused = agent.get();
      EXPECT_EQ(refused.exit_code, 1) << refused.output;
      EXPECT_EQ(refused.output, "Quorvane agent is already running. (process " + std::to_string(*service) + ")\n");
      auto stop = quorvane({"stop"});
      EXPECT_EQ(stop.exit_code, 0) << stop.output;
    } else {
      auto stop = quorvane({"stop"});
      EXPECT_EQ(stop.exit_code, 0) << stop.output;
      auto served = agent.get();
      EXPECT_EQ(served.exit_code, 0) << served.output;
    }
    EXPECT_TRUE(ended(*service));
  }
}

// Two `start`s at once, and a `start` with the service command 0 to 20 ms
// after it, with every CPU kept busy by the test's own loops, and in two
// rounds of three with the folder's hand-over slowed as on a loaded machine
// (a `start` holds the lock it takes 50 ms longer; beside another `start`, a
// service takes it 200 ms later). Each `start` answers 0 and names nobody; the service command runs
// the service or names the service that holds the folder; one service runs.
TEST_F(CliEndToEnd, TwoStartsAndAStartBesideTheServiceCommandOnABusyMachine) {
  const std::string gate_library = test::binary_dir() + "/tests/core/agent_service/libquorvane_service_gate.so";
  ASSERT_TRUE(fs::exists(gate_library)) << gate_library;
  Children busy;
  const unsigned loops = std::max(4u, 2 * std::thread::hardware_concurrency());
  for (unsigned i = 0; i < loops; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    busy.pids.push_back(pid);
  }
  auto done = [](std::future<test::ProgramResult>& f) { return f.wait_for(0s) == std::future_status::ready; };
  for (int round = 0; round < 12; ++round) {
    const bool beside_agent = round % 2 == 1;
    const bool slow = round % 3 != 2;
    const auto apart = std::chrono::milliseconds((round * 7) % 21);
    SCOPED_TRACE(std::string("round ") + std::to_string(round) + (beside_agent ? ", start and agent" : ", two starts") +
                 (slow ? ", slow hand-over" : "") + ", " + std::to_string(apart.count()) + " ms apart");
    std::map<std::string, std::string> env = test::preloading(gate_library);
    if (slow) {
      env["QUORVANE_SLOW_HAND_OVER_HOLD_MS"] = "50";
      if (!beside_agent) env["QUORVANE_SLOW_HAND_OVER_TAKE_MS"] = "200";
    }
    auto first = std::async(std::launch::async, [this, env] { return quorvane({"start"}, env); });
    std::this_thread::sleep_for(apart);
    const std::string second_command = beside_agent ? "agent" : "start";
    auto second = std::async(std::launch::async, [this, env, second_command] { return quorvane({second_command}, env); });
    const test::ProgramResult started = first.get();
    std::vector<test::ProgramResult> starts{started};
    if (!beside_agent) starts.push_back(second.get());
    for (const test::ProgramResult& r : starts) {
      EXPECT_EQ(r.exit_code, 0) << r.output;
      EXPECT_EQ(r.output.find("busy"), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("(process"), std::string::npos) << r.output;
    }
    std::optional<AgentResponse> status;
    ASSERT_TRUE(eventually([&] {
      status = ask(R"({"cmd":"status"})");
      return status && status->status == "running";
    }));
    const std::optional<pid_t> service = DataFolderLock::holder(data());
    ASSERT_TRUE(service);
    EXPECT_EQ(unix_socket::listener_pid(sock()), service);
    if (beside_agent && done(second)) {
      const test::ProgramResult refused = second.get();
      EXPECT_EQ(refused.exit_code, 1) << refused.output;
      EXPECT_EQ(refused.output, "Quorvane agent is already running. (process " + std::to_string(*service) + ")\n");
    }
    auto stop = quorvane({"stop"});
    ASSERT_EQ(stop.exit_code, 0) << stop.output;
    if (beside_agent && second.valid()) {
      const test::ProgramResult served = second.get();
      EXPECT_EQ(served.exit_code, 0) << served.output;
    }
    EXPECT_TRUE(ended(*service));
  }
}

// A "starting" record is a starting service only while the process it
// names holds the folder. Here another process holds it (the test) and the
// record names an unrelated live process: `send` and `attach` find no
// session, and `start` waits for the holder to let the folder go, then
// starts a service, instead of calling it starting.
TEST_F(CliEndToEnd, AStartingRecordOfAnotherProcessThanTheHolderIsNoStartingService) {
  Children children;
  const pid_t unrelated = unrelated_process();
  children.pids.push_back(unrelated);
  ASSERT_GT(unrelated, 0);
  write_record(SessionStatus::starting, unrelated, 0);
  std::optional<DataFolderLock> held(std::in_place, data());
  ASSERT_TRUE(held->held());
  for (const char* command : {"send", "attach"}) {
    auto refused = quorvane({command, "x"});
    EXPECT_EQ(refused.exit_code, 1) << command;
    EXPECT_EQ(refused.output, "No active OpenCode session.\n") << command;
  }
  auto start = std::async(std::launch::async, [&] { return quorvane({"start"}); });
  ASSERT_TRUE(
      eventually([&] { return start.wait_for(0s) == std::future_status::ready || watched_by_quorvane(::getpid()); }));
  if (start.wait_for(0s) == std::future_status::ready) FAIL() << "start answered at once: " << start.get().output;
  held.reset();
  auto result = start.get();
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output.rfind("OpenCode started\n", 0), 0u) << result.output;
  std::optional<SessionInfo> info = session();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, SessionStatus::running);
  EXPECT_EQ(DataFolderLock::holder(data()), info->agent_pid);
  ASSERT_EQ(quorvane({"stop"}).exit_code, 0);
}

// On a full disk a new service cannot write its record, and the record
// there is an earlier session's: its LAN address and its exit code say
// nothing of the running service. `status` prints no address for it and
// `stop` no exit code.
TEST_F(CliEndToEnd, AnEarlierSessionsRecordSaysNothingOfTheServiceThatRuns) {
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(data(), 1 << 20, why);
  if (!disk) GTEST_SKIP() << why;
  SessionInfo earlier = record_of(SessionStatus::exited, 999999);
  earlier.exit_code = 7;
  earlier.http_port = 1234;
  earlier.http_ip = "10.1.2.3";
  ASSERT_TRUE(files::write_atomically(data() / "session.json", earlier.encode()));
  const std::string record = test::read_text(data() / "session.json");
  disk->fill();

  auto service = std::async(std::launch::async, [&] { return quorvane({"agent"}, {}); });
  std::optional<AgentResponse> answered;
  ASSERT_TRUE(eventually([&] {
    answered = ask(R"({"cmd":"status"})");
    return (answered && answered->status == "running") || service.wait_for(0s) == std::future_status::ready;
  }));
  ASSERT_TRUE(answered) << service.get().output;
  ASSERT_NE(answered->session_id, earlier.id);
  ASSERT_EQ(test::read_text(data() / "session.json"), record) << "the record was written after all";

  auto status = quorvane({"status"});
  EXPECT_EQ(status.exit_code, 0) << status.output;
  EXPECT_EQ(status.output, "OpenCode\nStatus: running\nPID: " + std::to_string(answered->pid.value_or(0)) +
                               "\nSession: " + answered->session_id.value_or("") + "\n");
  auto stop = quorvane({"stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.output;
  EXPECT_EQ(stop.output, "Session stopped\nOpenCode exit code: ?\n");
  auto ran = service.get();
  EXPECT_EQ(ran.exit_code, 0) << ran.output;
  EXPECT_FALSE(DataFolderLock::holder(data()));
  std::error_code ec;
  fs::remove(data() / "session.json", ec);  // its ids name no service of this test
}

// OpenCode cannot start and the service cannot write its log either (a full
// disk): `start` says why itself instead of pointing to a log that does not
// say it, and nothing is left running.
TEST_F(CliEndToEnd, AFailedOpenCodeStartOnAFullDiskIsToldWithoutPointingToTheLog) {
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(data(), 1 << 20, why);
  if (!disk) GTEST_SKIP() << why;
  disk->fill();
  path_ = "/usr/bin:/bin";  // no opencode
  auto start = quorvane({"start"}, {});
  EXPECT_FALSE(start.timed_out);
  EXPECT_EQ(start.exit_code, 1) << start.output;
  EXPECT_EQ(start.output.rfind("ERROR: OpenCode failed to start: ", 0), 0u) << start.output;
  EXPECT_NE(start.output.find("opencode not found"), std::string::npos) << start.output;
  EXPECT_EQ(start.output.find("see "), std::string::npos) << start.output;
  EXPECT_EQ(test::read_text(data() / "agent.log"), "") << "the log could be written after all";
  EXPECT_FALSE(DataFolderLock::holder(data()));
  EXPECT_FALSE(unix_socket::listener_present(sock()));
}

TEST_F(CliEndToEnd, AttachRelaysKeysAndRestoresTheTerminal) {
  ASSERT_EQ(quorvane({"start"}, {{"FAKE_OPENCODE_INPUT_LOG", (home_.path() / "input.log").string()}}).exit_code, 0);
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);

  std::atomic<bool> attach_ended{false};
  std::thread typist([&] {
    // Wait for the banner, then type three letters and Ctrl+D in one write.
    std::string seen;
    auto deadline = test::wait_deadline();
    while (seen.find("(Ctrl+D to detach)") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      char buf[4096];
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
      }
    }
    ssize_t w = ::write(master, "xyz\x04", 4);
    (void)w;
    // Keep draining so the client never blocks on a full terminal, until it
    // has ended.
    while (!attach_ended.load() && std::chrono::steady_clock::now() < deadline) {
      char buf[4096];
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0 && ::read(master, buf, sizeof buf) <= 0) break;
    }
  });
  test::ProgramOptions o;
  o.env = {{"HOME", home_.path().string()}, {"PATH", path_}};
  o.stdin_fd = slave;
  o.tty = true;
  auto attach = test::run_program("/usr/bin/unshare", {"-n", "--", quorvane::test::cli_program(), "attach"}, o);
  attach_ended = true;
  typist.join();
  EXPECT_EQ(attach.exit_code, 0);
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal is back in its former mode";
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_TRUE(eventually([&] { return test::read_text(home_.path() / "input.log").find("xyz") != std::string::npos; }))
      << "attach printed: " << ::testing::PrintToString(attach.output)
      << "\nopencode read: " << ::testing::PrintToString(test::read_text(home_.path() / "input.log"));
  ::close(master);
  ::close(slave);
  ASSERT_EQ(quorvane({"stop"}).exit_code, 0);
}

}  // namespace
}  // namespace quorvane
