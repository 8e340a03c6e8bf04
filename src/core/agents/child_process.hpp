// One short-lived child program started with posix_spawn, with its standard
// output and standard error joined in one pipe. The child gets /dev/null as
// standard input, no descriptors beyond 0–2, default signal dispositions, an
// empty signal mask, the environment given here (built in the parent) and a
// process group of its own. Signals go to that group and are never sent once
// the child has been reaped, so a recycled pid is never hit.
//
// Shared through `std::shared_ptr`; every member may be called from any
// thread (the reap state is guarded by `mu_`). Reading `output_fd()` is meant
// for one reader at a time. A child that is still running when the last
// reference goes away is reaped by a background thread once it exits.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/timings.hpp"

namespace quorvane {

/// How a child ended.
struct ExitStatus {
  /// True when a signal ended the child; `code` is then the signal number.
  bool signaled = false;
  /// The exit code, or the signal number when `signaled`.
  int code = 0;

  /// The status as one number: the exit code, or the signal number for a
  /// child that a signal ended.
  int termination_status() const { return code; }
};

struct SpawnRequest {
  /// Path of the program, used unchanged (no search).
  std::string executable_path;
  /// The arguments after the program name (argv[0] is `executable_path`).
  std::vector<std::string> arguments;
  /// "NAME=value" entries; the child's whole environment.
  std::vector<std::string> environment;
  /// The child's working directory; absent means this process's own.
  std::optional<std::string> working_directory;
};

class ChildProcess : public std::enable_shared_from_this<ChildProcess> {
 public:
  using Clock = std::chrono::steady_clock;

  /// Starts the child. Fails when the program cannot be started: missing or
  /// not executable, or a working directory that cannot be entered (the
  /// error is the system's description, such as "No such file or
  /// directory"), or no pipe could be made ("pipe: " and the description).
  /// A request whose program path, arguments, environment or working
  /// directory holds a NUL character is refused before anything starts
  /// ("an argument holds a NUL character", …): the child would get it cut.
  static Result<std::shared_ptr<ChildProcess>> spawn(const SpawnRequest& request);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// The child's pid, which is also its process group id.
  pid_t pid() const { return pid_; }

  /// Read end of the pipe that carries the child's standard output and
  /// standard error; -1 after `close_output()`. Non-blocking.
  int output_fd() const { return output_fd_; }
  /// Closes the read end (a child that still writes then gets SIGPIPE).
  void close_output();

  /// Reads the pipe while waiting for the child to exit. Each chunk of bytes
  /// goes to `on_output` in the order written. When the child exits, what it
  /// wrote before its exit is drained and its status returned. At `deadline`
  /// the wait ends with no value and the child keeps running.
  std::optional<ExitStatus> pump_until_exit(Clock::time_point deadline,
                                            const std::function<void(std::string_view)>& on_output);

  /// Waits (without reading the pipe) until the child has exited and been
  /// reaped, or until `deadline`. Returns its status once reaped.
  std::optional<ExitStatus> wait_until(Clock::time_point deadline);

  /// True until the child has been reaped.
  bool is_running() const;
  /// The status once the child has been reaped.
  std::optional<ExitStatus> exit_status() const;

  /// Sends `signal_number` to the child's process group. Returns false (and
  /// sends nothing) once the child has been reaped.
  bool signal_group(int signal_number);
  /// SIGTERM to the group.
  bool terminate() { return signal_group(SIGTERM); }
  /// SIGKILL to the group.
  bool kill() { return signal_group(SIGKILL); }

  /// SIGTERM to the group now; SIGKILL to the group after `grace` if the
  /// child has not exited by then. A background thread waits and reaps the
  /// child; this call returns at once. Returns false when the child had
  /// already been reaped.
  bool stop(Millis grace);

 private:
  ChildProcess(pid_t pid, int output_fd, int pid_fd);

  /// Reaps the child when it has exited; true once reaped.
  bool try_reap();
  /// Waits until the child has exited (not reaped) or `deadline`; true when it has.
  bool wait_exited(Clock::time_point deadline, int extra_fd, bool* extra_ready);

  const pid_t pid_;
  int output_fd_;
  const int pid_fd_;  // -1 when pidfd_open is unavailable

  mutable std::mutex mu_;
  bool reaped_ = false;             // guarded by mu_
  std::optional<ExitStatus> status_;  // guarded by mu_
};

/// A copy of this process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();
/// The value of `name` in `environment`, or nothing when it is not set.
std::optional<std::string> environment_value(const std::vector<std::string>& environment, std::string_view name);
/// Sets `name` to `value` in `environment`, replacing an existing entry.
void set_environment_value(std::vector<std::string>& environment, std::string_view name, std::string_view value);

}  // namespace quorvane
