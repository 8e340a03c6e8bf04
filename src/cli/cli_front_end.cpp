#include "cli/cli_front_end.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/timings.hpp"
#include "protocol/agent_request.hpp"
#include "service/agent_service.hpp"
#include "service/data_folder_lock.hpp"
#include "service/folder_hold.hpp"
#include "service/process_core.hpp"
#include "service/system_lan_side.hpp"
#include "cli/attach_client.hpp"
#include "service/unix_socket.hpp"
#include "session/session_manager.hpp"

extern char** environ;

namespace quorvane::cli {

namespace {

using Clock = std::chrono::steady_clock;


void say(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// The data folder. Only `start` (and the service it starts) creates it; the
// other commands only read there, and none sets its mode.
std::filesystem::path data_dir() { return paths::data_directory(); }

std::optional<SessionInfo> read_session() {
  auto text = files::read_if_exists(session_path());
  if (!text) return std::nullopt;
  auto info = SessionInfo::parse(*text);
  if (!info) return std::nullopt;
  return *info;
}

// What a command says when its whole request reached the service and no
// reply came within its limit: the service may have carried it out.
constexpr const char* kSendUnanswered =
    "No reply from the agent service in time. The message may or may not have been sent.";
constexpr const char* kStartUnanswered =
    "No reply from the agent service in time. The session may or may not have been restarted.";
constexpr const char* kStopUnanswered =
    "No reply from the agent service in time. The session may or may not have been stopped.";

// `request` as its line, telling the service when this command stops
// waiting (`give_up`), so that the service never begins work whose outcome
// the command could not report.
std::string request_line(AgentRequest request, Clock::time_point give_up) {
  request.deadline = AgentRequest::clock_reading(give_up);
  std::string line = request.encode_line();
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

std::chrono::milliseconds time_left(Clock::time_point until) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()),
                  std::chrono::milliseconds(0));
}

// Asks the service within `limit`. `unanswered`, when given, says whether
// the whole request went out and no reply came.
std::optional<AgentResponse> send_request(const AgentRequest& request, std::chrono::milliseconds limit,
                                          bool* unanswered = nullptr) {
  const auto give_up = Clock::now() + limit;
  bool sent = false;
  auto reply = unix_socket::request(socket_path(), request_line(request, give_up), time_left(give_up), nullptr, &sent);
  if (unanswered != nullptr) *unanswered = sent && !reply;
  if (!reply) return std::nullopt;
  auto decoded = AgentResponse::parse(*reply);
  if (!decoded) return std::nullopt;
  return *decoded;
}

// The LAN address the record holds, when it is the record of `session` (a
// record that could not be written since, on a full disk, is another
// session's and says nothing of this one).
std::string address_line(const char* label, const std::optional<std::string>& session) {
  auto info = read_session();
  if (!info || !info->http_port || !session || info->id != *session) return {};
  return std::string(label) + "http://" + info->http_ip.value_or("127.0.0.1") + ":" + std::to_string(*info->http_port) +
         " (dev use only)";
}

using folder_hold::process_ended;

// The process that holds the data folder's lock, unless it is ending (a
// killed service, one whose main thread has ended): that one serves
// nothing any more, whatever its record says.
std::optional<pid_t> live_holder() {
  const std::optional<pid_t> holder = DataFolderLock::holder(data_dir());
  if (holder && folder_hold::process_ending(*holder)) return std::nullopt;
  return holder;
}

// What the record says of the process that holds the data folder (and is
// not ending) when it is the service the record names, on its way to
// serving: starting or running, while its socket does not answer yet (it
// comes up last). Nothing otherwise.
std::optional<SessionStatus> service_on_its_way() {
  const std::optional<pid_t> holder = live_holder();
  if (!holder) return std::nullopt;
  const std::optional<SessionInfo> info = read_session();
  if (!info || info->agent_pid != *holder) return std::nullopt;
  if (info->status != SessionStatus::starting && info->status != SessionStatus::running) return std::nullopt;
  return info->status;
}

// " (process N)" naming the service that holds the folder: the one
// listening on the socket, else the holder of the folder's lock; empty when
// none is known. (A record's process ids may name any process by now.)
std::string naming() {
  std::optional<pid_t> pid = unix_socket::listener_pid(socket_path());
  if (!pid) pid = DataFolderLock::holder(data_dir());
  return pid ? " (process " + std::to_string(*pid) + ")" : std::string();
}

// The started lines for the service's answer to a status request.
void print_started(const AgentResponse& status) {
  say("OpenCode started");
  say("Session: " + status.session_id.value_or("?"));
  say("PID: " + std::to_string(status.pid.value_or(0)));
  std::string http = address_line("HTTP API: ", status.session_id);
  if (!http.empty()) say(http);
}

// Waits, within `limit`, for process `pid` to end; whether it has.
bool wait_for_end(pid_t pid, std::chrono::milliseconds limit) {
  // Ended already: nothing to watch.
  if (process_ended(pid)) return true;
  const auto deadline = Clock::now() + limit;
#ifdef SYS_pidfd_open
  const int watch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  const int watch = -1;
#endif
  // Looked at again once the descriptor is held: the id still named this
  // process then (a reaped id could have been reused in between).
  bool ended = process_ended(pid);
  bool watch_told = false;  // the descriptor said "ended" while threads of it still ran
  while (!ended && Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (watch >= 0 && !watch_told) {
      // Readable once the process has ended.
      pollfd p{watch, POLLIN, 0};
      watch_told = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) > 0;
    } else {
      std::this_thread::sleep_for(std::min(left, timings().cli_poll));
    }
    ended = process_ended(pid);
  }
  if (watch >= 0) ::close(watch);
  return ended;
}

// How the detached service tells the `start` that launched it why its
// start-up ended, when its log and record could not (a full disk): a pipe
// it finds as this descriptor, named in this variable. It closes the pipe
// once it serves, or as it ends.
constexpr int kStartReportFd = 3;
constexpr const char* kStartReportVariable = "QUORVANE_START_REPORT_FD";

// The service's end of the start-up report, taken out of the environment so
// that no child of the service inherits either; -1 when there is none.
int take_start_report() {
  const char* named = std::getenv(kStartReportVariable);
  const bool ours = named != nullptr && std::string(named) == std::to_string(kStartReportFd);
  ::unsetenv(kStartReportVariable);
  if (!ours || ::fcntl(kStartReportFd, F_SETFD, FD_CLOEXEC) != 0) return -1;
  return kStartReportFd;
}

// The detached service is this same program, started from its own image with
// "agent", in a new session, with its output appended to `log_fd` (agent.log)
// and its start-up report written to `report_fd`.
// Its process id, or none when it could not be started.
std::optional<pid_t> spawn_detached_agent(int log_fd, int report_fd) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return std::nullopt;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (posix_spawnattr_setflags(&attr, flags) != 0 || posix_spawnattr_setsigmask(&attr, &none) != 0 ||
      posix_spawnattr_setsigdefault(&attr, &all) != 0) {
    posix_spawnattr_destroy(&attr);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return std::nullopt;
  }
  // Both descriptors are above the ones set here (see `cmd_start`), so no
  // step overwrites another's source.
  bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            posix_spawn_file_actions_adddup2(&actions, log_fd, 1) == 0 &&
            posix_spawn_file_actions_adddup2(&actions, log_fd, 2) == 0 &&
            posix_spawn_file_actions_adddup2(&actions, report_fd, kStartReportFd) == 0;
  int rc = -1;
  pid_t pid = 0;
  if (ok) {
    std::string path = self.string();
    char arg1[] = "agent";
    char* argv[] = {path.data(), arg1, nullptr};
    const std::string prefix = std::string(kStartReportVariable) + "=";
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).rfind(prefix, 0) != 0) entries.emplace_back(*e);
    }
    entries.push_back(prefix + std::to_string(kStartReportFd));
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  return pid;
}

// `fd` moved above the descriptors a detached service is given (0 to 3);
// -1 when `fd` is -1 or cannot be moved.
int lift_descriptor(int fd) {
  if (fd < 0 || fd > kStartReportFd) return fd;
  const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, kStartReportFd + 1);
  const int err = errno;
  ::close(fd);
  errno = err;
  return lifted;
}

// The line the service writes on its start-up report: how the start-up
// ended ("serving", "opencode", "failed", or "taken": it never began, the
// folder being another process's), a blank and why (for "serving",
// why its session record could not be written; nothing when it was).
std::string report_line(const StartReport& report) {
  std::string kind = "failed";
  if (report.outcome == StartReport::Outcome::serving) kind = "serving";
  if (report.outcome == StartReport::Outcome::taken) kind = "taken";
  // Only an OpenCode failure its log tells is pointed to there.
  if (report.outcome == StartReport::Outcome::opencode_failed && report.printed) kind = "opencode";
  std::string why = report.why;
  std::replace(why.begin(), why.end(), '\n', ' ');
  return kind + (why.empty() ? std::string() : " " + why) + "\n";
}

// The `start` side of the start-up report: what the service wrote before it
// closed its end (with the process, or once it serves).
class ReportPipe {
 public:
  explicit ReportPipe(int fd) : fd_(fd) {}
  ~ReportPipe() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReportPipe(const ReportPipe&) = delete;
  ReportPipe& operator=(const ReportPipe&) = delete;

  /// Waits up to `limit` for the report to say something, and takes it.
  void wait(std::chrono::milliseconds limit) {
    if (fd_ < 0) {
      std::this_thread::sleep_for(limit);
      return;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return;
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      text_.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  /// The service closed its end: it serves, or it has ended.
  bool closed() const { return fd_ < 0; }
  /// How the start-up ended ("serving", "opencode", "failed", "taken"),
  /// once the service said so; empty before.
  std::string outcome() const { return part(false); }
  /// Why, as the service said it (may be empty).
  std::string why() const { return part(true); }
  /// The service said it ended.
  bool failed() const { return outcome() == "opencode" || outcome() == "failed"; }

 private:
  std::string part(bool second) const {
    const std::size_t end = text_.find('\n');
    if (end == std::string::npos) return {};
    const std::string line = text_.substr(0, end);
    const std::size_t blank = line.find(' ');
    if (!second) return line.substr(0, blank);
    return blank == std::string::npos ? std::string() : line.substr(blank + 1);
  }

  int fd_;
  std::string text_;
};

// `start` against a service that answered: it runs a session already, or
// stands by and is asked to start one.
int start_in_answering_service(const AgentResponse& status) {
  if (status.status == "running") {
    say("OpenCode session already running.");
    say("Session: " + status.session_id.value_or("?"));
    say("PID: " + std::to_string(status.pid.value_or(0)));
    return 0;
  }
  say("Agent is standing by; restarting OpenCode session...");
  bool unanswered = false;
  auto started = send_request(AgentRequest{"start", std::nullopt}, timings().cli_start_request, &unanswered);
  if (unanswered) {
    say(kStartUnanswered);
    return 1;
  }
  if (started && !started->ok && started->error == kRequestTooLate) {
    say("ERROR: " + *started->error);
    return 1;
  }
  if (!started || !started->ok) {
    say("ERROR: failed to restart OpenCode session in existing agent, see " + log_path());
    return 1;
  }
  auto deadline = Clock::now() + timings().cli_start_wait;
  for (;;) {
    if (Clock::now() > deadline) {
      say("ERROR: OpenCode did not report a running session in time, see " + log_path());
      return 1;
    }
    auto reply = send_request(AgentRequest{"status", std::nullopt}, timings().cli_status_request);
    if (reply && reply->status == "running") {
      print_started(*reply);
      return 0;
    }
    std::this_thread::sleep_for(timings().cli_poll);
  }
}

// Launches the service under `lock` (this process's hold on the folder,
// given up as the service starts) and waits for its start-up to end. Its
// exit status, or none when the service found the folder already another's
// (another `start` at the same time launched its own, which took it first):
// then that one is looked at instead, until `give_up`.
std::optional<int> launch_service(std::optional<DataFolderLock>& lock, Clock::time_point give_up) {
  std::error_code ec;
  std::filesystem::remove(session_path(), ec);
  const std::string log = log_path();
  // Both above the descriptors the service is given (0 to 3).
  const int log_fd = lift_descriptor(::open(log.c_str(), O_CREAT | O_APPEND | O_WRONLY | O_CLOEXEC, 0600));
  if (log_fd < 0) {
    // No log to point to: the reason is told here.
    say("ERROR: failed to launch Quorvane agent: cannot write " + log + ": " + std::strerror(errno));
    return 1;
  }
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0 || (report[0] = lift_descriptor(report[0])) < 0 ||
      (report[1] = lift_descriptor(report[1])) < 0) {
    say(std::string("ERROR: failed to launch Quorvane agent: cannot make a pipe: ") + std::strerror(errno));
    for (int fd : {log_fd, report[0], report[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return 1;
  }
  // The service takes the lock itself as it starts.
  lock.reset();
  const std::optional<pid_t> service = spawn_detached_agent(log_fd, report[1]);
  ::close(log_fd);
  ::close(report[1]);
  ReportPipe reported(report[0]);
  if (!service) {
    say("ERROR: failed to launch Quorvane agent, see " + log);
    return 1;
  }
  auto deadline = Clock::now() + timings().cli_start_wait;
  while (Clock::now() < deadline) {
    // The service said why it ended (its log or record may not be able
    // to); the answer waits (bounded) until it has ended, so nothing is
    // left running.
    // Refused because another process holds the folder (another `start`
    // launching its own service at the same time, which took it first):
    // that one is looked at instead.
    if (reported.outcome() == "taken") {
      wait_for_end(*service, timings().cli_stop_wait);
      if (Clock::now() < give_up) return std::nullopt;
      say(reported.why());
      return 1;
    }
    if (reported.failed()) {
      wait_for_end(*service, timings().cli_stop_wait);
      if (reported.outcome() == "opencode") {
        say("ERROR: OpenCode failed to start, see " + log);
      } else {
        say("ERROR: " + reported.why());
      }
      return 1;
    }
    // Done once the service answers on its socket: it says so on its
    // report, and its record says "running" before its LAN side and its
    // socket come up (on a full disk it has no record).
    std::optional<SessionInfo> info = read_session();
    const bool recorded_running =
        info && info->agent_pid == *service && info->status == SessionStatus::running;
    if (reported.outcome() == "serving" || recorded_running) {
      if (auto reply = request_status(); reply && reply->ok) {
        print_started(*reply);
        if (!reported.why().empty()) {
          say("WARNING: the session record could not be written (" + reported.why() +
              "); status and stop ask the agent itself.");
        }
        return 0;
      }
    }
    // Ended without saying why here. Only an ended service's record is
    // final, and only a closed report has said all it had to.
    if (reported.closed() && process_ended(*service)) {
      info = read_session();
      if (info && info->agent_pid == *service && info->status == SessionStatus::failed) {
        say("ERROR: OpenCode failed to start, see " + log);
        return 1;
      }
      // Refused before it began: another process took the folder between
      // the lock's release here and the service's start (another `start`
      // launching its own service at the same time). That one is asked.
      if (reported.outcome().empty() && Clock::now() < give_up &&
          (DataFolderLock::holder(data_dir()) || unix_socket::listener_present(socket_path()))) {
        return std::nullopt;
      }
      say("ERROR: the agent ended before it reported a running session, see " + log);
      return 1;
    }
    reported.wait(timings().cli_poll);
  }
  say("ERROR: agent did not report a running session in time, see " + log_path());
  return 1;
}

int cmd_start() {
  // Another `start` may run at the same time: each look below is taken
  // again until a service answers, one is found starting, or this one
  // launches its own, within these bounds.
  const auto give_up = Clock::now() + timings().cli_stop_wait + timings().cli_start_wait;
  std::optional<pid_t> waited_for;  // the holder of the folder waited for, since `waiting_since`
  Clock::time_point waiting_since;
  // Marks the folder, before this command looks at it, as one that a
  // `start` may be handing to its service, for as long as it runs: a `stop`
  // in between waits for that service and stops it, and the desktop names
  // nothing here. (A folder not made yet is marked once made.)
  std::optional<folder_hold::HandOverMark> mark(std::in_place, data_dir());
  for (;;) {
    // A service that has just ended may have left a child of its own
    // holding the folder's lock and socket until that child runs its
    // program, and a killed one holds them itself until its last thread
    // has ended: nothing answers there, and the system still names the
    // ended service. That hold is waited out, not taken for a running
    // service.
    if (!folder_hold::wait_until_let_go(data_dir(), socket_path(), timings().ended_service_hold,
                                        timings().cli_poll)) {
      say(folder_hold::still_held_refusal(data_dir()));
      return 1;
    }
    std::optional<AgentResponse> status = request_status();
    if (status && status->ok) return start_in_answering_service(*status);
    if (status) {
      say("ERROR: " + status->error.value_or("unknown error"));
      return 1;
    }
    // A service that ended while it was asked is waited out as above. It
    // is looked for before the socket is: once it has let go of the
    // folder's lock its socket may stay a moment longer.
    if (folder_hold::held_by_ended_service(data_dir(), socket_path())) continue;
    // No answer in time is not the same as no service: one busy with a
    // long request (a send, a session start) answers late.
    if (unix_socket::listener_present(socket_path())) {
      say("Quorvane agent is busy. Try again shortly." + naming());
      return 1;
    }
    // Whether a service runs here is told by its socket and the folder's
    // lock, never by the process ids in the record: after a crash or a
    // reboot they may name any process.
    if (std::optional<pid_t> holder = DataFolderLock::holder(data_dir())) {
      auto recorded = read_session();
      if (recorded && recorded->status == SessionStatus::starting && recorded->agent_pid == *holder) {
        say("OpenCode session is starting. Try again shortly.");
        return 0;
      }
      // A service holding the folder without its socket is ending (its
      // socket goes first when it stops) or has not opened it yet (its LAN
      // side is still coming up), or the holder is another `start` about
      // to launch its service: wait, within the stop's limit, for it to
      // end, to hand the folder on, or to answer.
      const auto now = Clock::now();
      if (holder != waited_for) {
        waited_for = holder;
        waiting_since = now;
      }
      if (wait_for_end(*holder, timings().cli_poll)) continue;  // ended: its hold is looked at again
      if (now - waiting_since >= timings().cli_stop_wait || now >= give_up) {
        say(DataFolderLock::running_refusal(data_dir()));
        return 1;
      }
      continue;
    }
    // Whoever holds the folder's lock owns it: a window may be starting its
    // service there right now, before its record replaces an old one. Then
    // nothing here is touched, and the owner is named.
    if (Status made = files::make_directory(data_dir(), 0700); !made) {
      say("ERROR: " + made.message());
      return 1;
    }
    if (!mark->held()) mark.emplace(data_dir());
    std::optional<DataFolderLock> lock(std::in_place, data_dir());
    if (lock->taken_by_another() && Clock::now() < give_up) {
      // Taken since the look above: the new holder is looked at.
      const std::optional<pid_t> owner = lock->owner();
      lock.reset();
      if (owner) {
        wait_for_end(*owner, timings().cli_poll);
      } else {
        std::this_thread::sleep_for(timings().cli_poll);
      }
      continue;
    }
    if (lock->refused()) {
      // Never in the name of a process that has ended.
      const std::optional<pid_t> owner = lock->owner();
      say(owner && folder_hold::process_ending(*owner) ? folder_hold::still_held_refusal(data_dir())
                                                        : lock->refusal());
      return 1;
    }
    if (std::optional<int> done = launch_service(lock, give_up)) return *done;
  }
}

int cmd_status() {
  auto status = request_status();
  if (status && status->ok) {
    say("OpenCode");
    say("Status: " + status->status.value_or("?"));
    say("PID: " + std::to_string(status->pid.value_or(0)));
    say("Session: " + status->session_id.value_or("?"));
    std::string http = address_line("HTTP: ", status->session_id);
    if (!http.empty()) say(http);
    return status->status == "running" ? 0 : 1;
  }
  // No answer: the record says what is left of its session, judged by
  // who holds the folder (its process ids alone may name any process; a
  // killed service that still holds it while it ends runs nothing).
  if (auto info = read_session()) {
    SessionStatus effective = SessionManager::effective_status(*info, live_holder());
    say("OpenCode");
    say("Status: " + std::string(raw_value(effective)));
    say("PID: " + std::to_string(info->pid));
    say("Session: " + info->id);
    return effective == SessionStatus::running ? 0 : 1;
  }
  say("No active OpenCode session.");
  return 1;
}

int cmd_send(const std::string& text) {
  const auto give_up = Clock::now() + timings().cli_send_request;
  bool sent = false;
  auto reply = unix_socket::request(socket_path(), request_line(AgentRequest{"send", text}, give_up),
                                    time_left(give_up), nullptr, &sent);
  if (!reply) {
    if (sent) {
      // The service took the message and did not say in time what became
      // of it: it may be typed.
      say(kSendUnanswered);
    } else if (service_starting()) {
      say("OpenCode session is starting. Try again shortly.");
    } else {
      say("No active OpenCode session.");
    }
    return 1;
  }
  auto decoded = AgentResponse::parse(*reply);
  if (!decoded) {
    say("ERROR: invalid agent response");
    return 1;
  }
  if (decoded->ok) {
    say(decoded->message.value_or("Message sent"));
    return 0;
  }
  say("ERROR: " + decoded->error.value_or("unknown error"));
  return 1;
}

int cmd_stop() {
  pid_t service = 0;  // the process that answered: the service to wait for
  // A service that holds the folder and does not answer yet is starting
  // (its socket comes up last), and so is one that a `start` is still
  // handing the folder to (the folder's lock may name the `start`, or no
  // process, until the service has taken it): it is asked again until it
  // answers, within the request's limit, and stopped then.
  const auto asked_until = Clock::now() + timings().cli_stop_request;
  const std::string line = request_line(AgentRequest{"stop", std::nullopt}, asked_until);
  std::optional<std::string> reply;
  bool starting = false;
  bool sent_unanswered = false;  // a whole request went out and got no reply
  // A start under way at any look: a `start` handing the folder over, or a
  // service recorded as starting.
  bool start_seen = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(asked_until - Clock::now());
    bool sent = false;
    reply = unix_socket::request(socket_path(), line, std::max(left, std::chrono::milliseconds(0)), &service, &sent);
    sent_unanswered = sent_unanswered || (sent && !reply);
    if (reply) break;
    const bool handed_over = folder_hold::handing_over(data_dir());
    const std::optional<SessionStatus> on_its_way = handed_over ? std::nullopt : service_on_its_way();
    starting = handed_over || on_its_way.has_value();
    start_seen = start_seen || handed_over || on_its_way == SessionStatus::starting;
    if (!starting || Clock::now() >= asked_until) break;
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(asked_until - Clock::now());
    std::this_thread::sleep_for(std::max(std::min(rest, timings().cli_poll), std::chrono::milliseconds(0)));
  }
  if (!reply && sent_unanswered) {
    // A service took a stop and did not say in time whether it stops.
    say(kStopUnanswered);
    return 1;
  }
  if (!reply) {
    // Past the limit, a service that was being handed the folder, or was
    // recorded as starting, at any look is said to be starting, whatever
    // its record says by now (it may have gone on to run and not answer
    // yet); one recorded as running all along that never answered (stopped
    // or hung) is a service that does not answer.
    say(starting && start_seen ? "OpenCode session is starting. Try again shortly." : "No active OpenCode session.");
    return 1;
  }
  auto decoded = AgentResponse::parse(*reply);
  if (!decoded || !decoded->ok) {
    const bool too_late = decoded && decoded->error == kRequestTooLate;
    say(too_late ? "ERROR: " + *decoded->error : std::string("ERROR: stop request rejected"));
    return 1;
  }
  // Stopped once the service process has ended (its record says "exited"
  // before it has), so that a start right after this one starts a new one.
  const auto deadline = Clock::now() + timings().cli_stop_wait;
  // Without the answering process's id (the system did not tell), the
  // record names the service once it says "exited".
  while (service <= 0) {
    if (Clock::now() >= deadline) {
      say("Session stopped, but exit confirmation timed out");
      return 1;
    }
    std::optional<SessionInfo> info = read_session();
    if (info && info->status == SessionStatus::exited && info->agent_pid > 0) {
      service = info->agent_pid;
    } else {
      std::this_thread::sleep_for(timings().cli_poll);
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (!wait_for_end(service, std::max(left, std::chrono::milliseconds(0)))) {
    say("Session stopped, but exit confirmation timed out");
    return 1;
  }
  // Only the record of the service that answered tells its exit code (on
  // a full disk the record may be an earlier service's).
  std::optional<SessionInfo> info = read_session();
  const bool recorded = info && info->status == SessionStatus::exited && info->agent_pid == service;
  say("Session stopped");
  say("OpenCode exit code: " + (recorded && info->exit_code ? std::to_string(*info->exit_code) : std::string("?")));
  return 0;
}

void usage() {
  say("Usage: quorvane <command>");
  say("Commands:");
  say("  start         Start OpenCode in a PTY session");
  say("  status        Show current session status");
  say("  send <text>   Send a message to the current OpenCode session");
  say("  stop          Stop the current OpenCode session");
  say("  attach        Attach to the running OpenCode session (Ctrl+D to detach)");
}

}  // namespace

std::string socket_path() { return (data_dir() / "agent.sock").string(); }
std::string session_path() { return (data_dir() / "session.json").string(); }
std::string log_path() { return (data_dir() / "agent.log").string(); }

bool service_starting() {
  // Only while the process the record names holds the folder and is not
  // ending: its id alone may name any process by now.
  std::optional<SessionInfo> info = read_session();
  if (!info || info->status != SessionStatus::starting) return false;
  std::optional<pid_t> holder = live_holder();
  return holder && *holder == info->agent_pid;
}

std::optional<AgentResponse> request_status() {
  return send_request(AgentRequest{"status", std::nullopt}, timings().cli_status_request);
}

int run(const std::vector<std::string>& args) {
  ::signal(SIGPIPE, SIG_IGN);
  // A command that waits on the service still ends on SIGINT and SIGTERM,
  // whatever mask it was started with.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  ::sigprocmask(SIG_UNBLOCK, &stop_signals, nullptr);
  const std::string command = args.empty() ? std::string() : args[0];
  if (command == "start") return cmd_start();
  if (command == "status") return cmd_status();
  if (command == "send") {
    std::string text;
    bool all_empty = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (i > 1) text += ' ';
      text += args[i];
      all_empty = all_empty && args[i].empty();
    }
    if (all_empty) {
      say("Usage: quorvane send \"<message>\"");
      return 1;
    }
    return cmd_send(text);
  }
  if (command == "stop") return cmd_stop();
  if (command == "attach") return attach_client::run();
  if (command == "agent") {
    // The service's objects live until the process ends inside the call.
    std::unique_ptr<ProcessCore> core;
    ProcessCore::Options core_options = ProcessCore::standard_options();
    const std::filesystem::path dir = core_options.data_directory;
    const int report = take_start_report();
    std::function<void(const StartReport&)> report_to;
    if (report >= 0) {
      report_to = [report](const StartReport& outcome) {
        const std::string line = report_line(outcome);
        ssize_t ignored = ::write(report, line.data(), line.size());
        (void)ignored;
        ::close(report);
      };
    }
    run_detached_agent_service(
        dir,
        [&core, &core_options, &report_to](std::shared_ptr<DataFolderLock> held_lock) {
          core = std::make_unique<ProcessCore>(std::move(core_options), std::move(held_lock));
          AgentService::Options options = core->service_options();
          options.start_reported = report_to;
          SystemLanOptions lan;
          lan.core = core.get();
          options.lan = make_system_lan_side(std::move(lan));
          return options;
        },
        report_to);
  }
  usage();
  return 1;
}

}  // namespace quorvane::cli
