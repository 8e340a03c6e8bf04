/*
 * Runs a child program from its start to the collection of its exit status. spawn sets up the
 * pipe, descriptors, signals and process group, and hands the pid, the read end and a pidfd, if
 * there is one, to the new object. pump_until_exit and wait_until then repeat the same round:
 * try_reap, check the deadline, sleep in wait_exited. Reaping and signalling both take mu_, which
 * keeps a signal from going to a pid that has already been released. The free functions at the end
 * read and edit the environment list that a SpawnRequest carries.
 */
#include "agents/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "base/log.hpp"

extern char** environ;

namespace quorvane {

namespace {

constexpr std::string_view kModule = "child_process";
// Without a pidfd the exit is noticed by polling at this step.
constexpr int kExitPollStepMs = 20;
// One hour, which fits the int that poll takes. A longer wait, even one until time_point::max(),
// is made of several polls, because the callers loop.
constexpr int kMaxPollMs = 60 * 60 * 1000;

std::string errno_text(const std::string& what, int err) { return what + ": " + std::strerror(err); }

/// Milliseconds until `deadline` for poll(2), clamped to [0, kMaxPollMs].
int poll_timeout(ChildProcess::Clock::time_point deadline) {
  auto now = ChildProcess::Clock::now();
  if (deadline <= now) return 0;
  // The cast rounds down, so one is added: with 0.4 ms left the result is 1, not 0, and the caller
  // does not spin until the deadline.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
  return static_cast<int>(std::min<long long>(left, kMaxPollMs));
}

/// Moves `fd` to a number above 2 so that it cannot collide with the
/// child's standard descriptors. Returns the descriptor to use.
int above_standard(int fd) {
  if (fd > 2) return fd;
  // When this process has a standard descriptor closed, the pipe may get number 0, 1 or 2. Left
  // there, it could be overwritten by the child's own setup of those numbers before it is
  // duplicated.
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

ExitStatus decode_status(int status) {
  if (WIFSIGNALED(status)) return ExitStatus{true, WTERMSIG(status)};
  if (WIFEXITED(status)) return ExitStatus{false, WEXITSTATUS(status)};
  // Neither an exit nor a signal death: -1 stands for an unknown status, outside the 0 to 255 of
  // real exit codes.
  return ExitStatus{false, -1};
}

/// What of `request` cannot be handed to the system, if anything: every
/// text goes as a C string, which ends at its first NUL, so a text holding
/// one would reach the child cut short.
std::optional<std::string> unpassable(const SpawnRequest& request) {
  auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (has_nul(request.executable_path)) return "the program path holds a NUL character";
  if (std::any_of(request.arguments.begin(), request.arguments.end(), has_nul)) {
    return "an argument holds a NUL character";
  }
  if (std::any_of(request.environment.begin(), request.environment.end(), has_nul)) {
    return "an environment entry holds a NUL character";
  }
  if (request.working_directory && has_nul(*request.working_directory)) {
    return "the working directory holds a NUL character";
  }
  return std::nullopt;
}

}  // namespace

Result<std::shared_ptr<ChildProcess>> ChildProcess::spawn(const SpawnRequest& request) {
  if (std::optional<std::string> why = unpassable(request)) return Result<std::shared_ptr<ChildProcess>>::error(*why);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Result<std::shared_ptr<ChildProcess>>::error(errno_text("pipe", errno));
  // Both ends are moved before either is checked, so the failure branch closes whichever one is
  // still open.
  int read_end = above_standard(fds[0]);
  int write_end = above_standard(fds[1]);
  if (read_end < 0 || write_end < 0) {
    int err = errno;
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
    return Result<std::shared_ptr<ChildProcess>>::error(errno_text("pipe", err));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in the order added. The close from 3 upward must follow both
  // dup2 calls, since it also closes the original write end.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end, 1);
  posix_spawn_file_actions_adddup2(&actions, write_end, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (request.working_directory) {
    posix_spawn_file_actions_addchdir_np(&actions, request.working_directory->c_str());
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  // Ignored signals and the signal mask would otherwise be inherited through exec, and a child
  // that ignores or blocks SIGTERM would not react to terminate.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Group 0 means a new group whose id is the child's pid; signal_group relies on this when it
  // signals -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                     POSIX_SPAWN_SETSIGMASK));

  // The pointers borrow the strings of `request`, which must stay unchanged until posix_spawn
  // returns. Both arrays end with a null pointer, hence the extra room reserved.
  std::vector<char*> argv;
  argv.reserve(request.arguments.size() + 2);
  argv.push_back(const_cast<char*>(request.executable_path.c_str()));
  for (const auto& a : request.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(request.environment.size() + 1);
  for (const auto& e : request.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, request.executable_path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(write_end);
  // posix_spawn returns its error code instead of setting errno. The parent's write end is closed
  // by now on either path; if it stayed open, the pipe would never report end of file.
  if (rc != 0) {
    ::close(read_end);
    return Result<std::shared_ptr<ChildProcess>>::error(std::strerror(rc));
  }
  ::fcntl(read_end, F_SETFL, ::fcntl(read_end, F_GETFL) | O_NONBLOCK);
  // A pidfd turns the exit into a pollable event; without one (old
  // kernels) the exit is polled.
  int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pid_fd >= 0) ::fcntl(pid_fd, F_SETFD, FD_CLOEXEC);
  return std::shared_ptr<ChildProcess>(new ChildProcess(pid, read_end, pid_fd));
}

ChildProcess::ChildProcess(pid_t pid, int output_fd, int pid_fd) : pid_(pid), output_fd_(output_fd), pid_fd_(pid_fd) {}

ChildProcess::~ChildProcess() {
  close_output();
  if (pid_fd_ >= 0) ::close(pid_fd_);
  bool reaped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    reaped = reaped_;
  }
  if (!reaped) {
    // Nobody can signal the child any more, so reaping it later is safe.
    pid_t pid = pid_;
    try {
      // The pid is captured by value because this object is gone by the time the thread waits.
      std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (...) {
      log::error(kModule, "cannot start a thread to reap a child");
    }
  }
}

void ChildProcess::close_output() {
  if (output_fd_ >= 0) {
    ::close(output_fd_);
    output_fd_ = -1;
  }
}

// Collects the status at most once; later calls return true from the stored flag. WNOHANG keeps
// the lock from being held while the child is still running.
bool ChildProcess::try_reap() {
  std::lock_guard<std::mutex> lock(mu_);
  if (reaped_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    reaped_ = true;
    status_ = decode_status(status);
    return true;
  }
  if (r < 0 && errno == ECHILD) {
    // Reaped behind our back (SIGCHLD ignored): the status is lost.
    reaped_ = true;
    status_ = ExitStatus{false, -1};
    return true;
  }
  return false;
}

// Sleeps for one round at most. It can return false before the deadline, on output, an interrupted
// poll or a clamped timeout, so callers must loop and check again.
bool ChildProcess::wait_exited(Clock::time_point deadline, int extra_fd, bool* extra_ready) {
  if (extra_ready != nullptr) *extra_ready = false;
  pollfd pfds[2];
  nfds_t n = 0;
  int pid_index = -1;
  int extra_index = -1;
  if (pid_fd_ >= 0) {
    pid_index = static_cast<int>(n);
    pfds[n++] = pollfd{pid_fd_, POLLIN, 0};
  }
  if (extra_fd >= 0) {
    extra_index = static_cast<int>(n);
    pfds[n++] = pollfd{extra_fd, POLLIN, 0};
  }
  int timeout = poll_timeout(deadline);
  // Without a pidfd nothing wakes poll on exit, so it sleeps at most 20 ms; with no descriptors at
  // all it is a plain sleep.
  if (pid_fd_ < 0) timeout = std::min(timeout, kExitPollStepMs);
  int r = ::poll(pfds, n, timeout);
  if (r > 0 && extra_index >= 0 && pfds[extra_index].revents != 0 && extra_ready != nullptr) *extra_ready = true;
  if (r > 0 && pid_index >= 0 && pfds[pid_index].revents != 0) return true;
  if (pid_fd_ < 0) {
    siginfo_t info;
    // waitid also returns 0 when the child has not exited yet; the zeroed si_pid tells the two
    // cases apart. WNOWAIT leaves the status in place for try_reap to collect.
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
      return true;
    }
    if (errno == ECHILD) return true;
  }
  return false;
}

std::optional<ExitStatus> ChildProcess::pump_until_exit(Clock::time_point deadline,
                                                        const std::function<void(std::string_view)>& on_output) {
  char buffer[65536];
  bool output_open = output_fd_ >= 0;
  auto read_available = [&](std::size_t limit) {
    // Reads at most `limit` bytes that are in the pipe now; false at EOF.
    std::size_t total = 0;
    while (total < limit) {
      std::size_t want = std::min(sizeof buffer, limit - total);
      ssize_t got = ::read(output_fd_, buffer, want);
      if (got > 0) {
        total += static_cast<std::size_t>(got);
        if (on_output) on_output(std::string_view(buffer, static_cast<std::size_t>(got)));
        continue;
      }
      if (got == 0) return false;
      if (errno == EINTR) continue;
      // An empty pipe is still open and gives true; any other read error is treated like end of
      // file.
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
  };
  for (;;) {
    // Reaping comes before the deadline check, so a child that has already ended gives its status
    // even when the deadline has passed.
    if (try_reap()) {
      if (output_open) {
        // Everything the child wrote before it ended is in the pipe now;
        // a descendant that keeps writing does not hold the result up.
        int pending = 0;
        // The count is taken once and caps the read: with 3000 bytes pending, at most 3000 are
        // read, whatever arrives meanwhile.
        if (::ioctl(output_fd_, FIONREAD, &pending) == 0 && pending > 0) {
          read_available(static_cast<std::size_t>(pending));
        }
      }
      return exit_status();
    }
    if (Clock::now() >= deadline) return std::nullopt;
    bool readable = false;
    bool exited = wait_exited(deadline, output_open ? output_fd_ : -1, &readable);
    if (readable && output_open) {
      // After end of file the pipe is left out of later polls; a hung-up pipe would make each of
      // them return at once.
      if (!read_available(static_cast<std::size_t>(-1) / 2)) output_open = false;
    }
    (void)exited;  // the next round reaps it
  }
}

// Since nothing empties the pipe here, a child that fills it blocks in its write and may not exit
// before the deadline.
std::optional<ExitStatus> ChildProcess::wait_until(Clock::time_point deadline) {
  for (;;) {
    if (try_reap()) return exit_status();
    if (Clock::now() >= deadline) return std::nullopt;
    wait_exited(deadline, -1, nullptr);
  }
}

bool ChildProcess::is_running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !reaped_;
}

std::optional<ExitStatus> ChildProcess::exit_status() const {
  std::lock_guard<std::mutex> lock(mu_);
  return status_;
}

// A true result means that the child was not yet reaped, not that the signal was delivered. If the
// group cannot be signalled, the child alone is tried.
bool ChildProcess::signal_group(int signal_number) {
  std::lock_guard<std::mutex> lock(mu_);
  if (reaped_) return false;
  // The child is not reaped while the lock is held, so its pid (and with it
  // the group id) cannot have been given to another process.
  if (::kill(-pid_, signal_number) != 0) ::kill(pid_, signal_number);
  return true;
}

bool ChildProcess::stop(Millis grace) {
  if (!terminate()) return false;
  // The thread's own reference keeps the object alive until the child is reaped, even if the
  // caller drops its last one.
  auto self = shared_from_this();
  try {
    std::thread([self, grace] {
      // An exception that left the thread function would end the whole process, so it is caught
      // and logged here.
      try {
        if (!self->wait_until(Clock::now() + grace)) {
          self->kill();
          self->wait_until(Clock::time_point::max());
        }
      } catch (...) {
        log::error(kModule, "stopping a child failed");
      }
    }).detach();
  } catch (...) {
    // No thread: kill at once rather than leave the child running.
    kill();
  }
  return true;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

std::optional<std::string> environment_value(const std::vector<std::string>& environment, std::string_view name) {
  for (const auto& entry : environment) {
    // The size check keeps the index in range, and the '=' check stops "PATH" from matching
    // "PATHEXT=x". An entry "NAME=" gives an empty string, not nothing.
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// Replaces the first matching entry in place, the same one environment_value would return, and
// appends only when there is none.
void set_environment_value(std::vector<std::string>& environment, std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  for (auto& e : environment) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
      e = entry;
      return;
    }
  }
  environment.push_back(std::move(entry));
}

}  // namespace quorvane
