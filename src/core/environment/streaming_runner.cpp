#include "environment/streaming_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "environment/node_contracts.hpp"

extern char** environ;

namespace quorvane::EnvironmentSetup {

namespace {

constexpr std::string_view kModule = "env-runner";
using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Launches the child into a new process group with its output on `write_fd`.
// Returns the pid, or the errno of the failed launch.
std::pair<pid_t, int> spawn_child(const StreamingCommand& command, int write_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);

  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, write_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  auto argv = c_strings(command.argv);
  auto envp = c_strings(command.env);
  pid_t pid = -1;
  int rc = command.argv.empty() ? ENOENT
                                : ::posix_spawn(&pid, command.argv[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return {-1, rc};
  return {pid, 0};
}

int remaining_ms(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

}  // namespace

void cut_lines(std::string& bytes, bool force, std::vector<std::string>& lines) {
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = bytes.find('\n', start);
    if (lf == std::string::npos) break;
    lines.push_back(utf8::lossy(std::string_view(bytes).substr(start, lf - start)));
    start = lf + 1;
  }
  bytes.erase(0, start);
  if (force && !bytes.empty()) {
    lines.push_back(utf8::lossy(bytes));
    bytes.clear();
  }
}

std::vector<std::string> environment_with_appended_path(const std::vector<std::string>& extra_paths) {
  std::vector<std::string> env;
  std::optional<std::string> path;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("PATH=")) {
      if (!path) path = std::string(entry.substr(5));
      continue;
    }
    env.emplace_back(entry);
  }
  std::string value = path ? *path : std::string(node_contracts::kDefaultSearchPath);
  if (!extra_paths.empty()) {
    // An empty search path would turn into a leading ":" once entries are
    // joined behind it, which searches the working directory first.
    if (value.empty()) value = node_contracts::kDefaultSearchPath;
    std::string joined;
    for (const auto& p : extra_paths) {
      if (!joined.empty()) joined += ':';
      joined += p;
    }
    value += ':';
    value += joined;
  }
  env.push_back("PATH=" + value);
  return env;
}

StreamingOutcome run_streaming_process(const StreamingCommand& command, const LineHandler& on_line) {
  StreamingOutcome outcome;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outcome.start_error = std::strerror(errno);
    return outcome;
  }
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);

  auto [pid, spawn_error] = spawn_child(command, write_end.get());
  write_end.reset();
  if (pid < 0) {
    outcome.start_error = std::strerror(spawn_error);
    return outcome;
  }
  const Clock::time_point launched = Clock::now();
  ::fcntl(read_end.get(), F_SETFL, ::fcntl(read_end.get(), F_GETFL) | O_NONBLOCK);

  Fd exit_fd(pidfd_open(pid));  // readable once the child has exited; -1: poll waitpid
  std::string pending;
  std::vector<std::string> lines;
  bool pipe_open = true;
  bool reaped = false;
  int status = 0;
  bool timed_out = false;
  bool killed = false;
  Clock::time_point deadline = launched + command.time_limit;

  auto deliver = [&](bool force) {
    lines.clear();
    cut_lines(pending, force, lines);
    for (const auto& line : lines) on_line(line);
  };
  // Reads what the pipe holds now; returns false once it reached the end.
  auto read_available = [&]() -> bool {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(read_end.get(), buf, sizeof buf);
      if (n > 0) {
        pending.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  };
  auto try_reap = [&]() {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      reaped = true;
    } else if (r < 0 && errno == ECHILD) {
      reaped = true;  // reaped elsewhere: nothing to signal any more, status unknown
      status = -1;
    }
  };

  while (!reaped) {
    pollfd pfds[2];
    nfds_t n = 0;
    if (pipe_open) pfds[n++] = {read_end.get(), POLLIN, 0};
    if (exit_fd.get() >= 0) pfds[n++] = {exit_fd.get(), POLLIN, 0};
    int wait = remaining_ms(deadline);
    if (exit_fd.get() < 0 && wait > 20) wait = 20;  // no exit descriptor: look again soon
    int rc = ::poll(pfds, n, wait);
    if (rc < 0 && errno != EINTR) {
      log::errno_error(kModule, "poll failed", errno);
      break;
    }
    if (pipe_open && rc > 0 && (pfds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      pipe_open = read_available();
      deliver(false);
    }
    try_reap();
    if (reaped) break;
    if (Clock::now() >= deadline) {
      if (!timed_out) {
        timed_out = true;
        ::kill(-pid, SIGTERM);
        deadline = Clock::now() + command.stop_grace;
      } else if (!killed) {
        killed = true;
        ::kill(-pid, SIGKILL);
        deadline = Clock::now() + timings().kill_grace;
      } else {
        break;  // not even SIGKILL ended it in time
      }
    }
  }

  if (!reaped) {
    // The child did not go away after SIGKILL: reap it later, off this thread.
    std::thread([pid] {
      int ignored = 0;
      while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  // Everything the child wrote before it ended is in the pipe now; output of
  // leftover grandchildren that keep the pipe open is not waited for.
  if (pipe_open) read_available();
  deliver(true);

  if (timed_out) {
    outcome.kind = StreamingOutcome::Kind::timed_out;
    return outcome;
  }
  outcome.kind = StreamingOutcome::Kind::exited;
  outcome.exit_status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace quorvane::EnvironmentSetup
