// Runs one child program with a time limit and hands each line of its
// combined standard output and standard error to a callback while the child
// runs. Used by the install tasks, whose output is shown live.
//
// The child gets standard input from /dev/null, no descriptors beyond 0-2,
// default signal dispositions, the environment given (built here, in the
// parent) and a process group of its own. Output is cut into lines on the
// raw bytes (at line feeds; a carriage return does not end a line) and each
// line is then decoded as UTF-8 with invalid sequences replaced, so a
// character split across two reads is never damaged.
//
// At the time limit the whole process group gets SIGTERM; when the child has
// not ended `stop_grace` later, the group gets SIGKILL. The group is only
// signalled while the child is not yet reaped.
//
// Stateless; each call owns its child, pipe and buffer, so calls may run on
// any number of threads at once. The callback runs on the calling thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/timings.hpp"

namespace quorvane::EnvironmentSetup {

struct StreamingCommand {
  /// argv[0] is the program's absolute path (used unchanged, no search).
  std::vector<std::string> argv;
  /// The child's complete environment, "NAME=value" entries.
  std::vector<std::string> env;
  /// Counted from the launch.
  Millis time_limit{0};
  /// From SIGTERM to SIGKILL of the timed-out group.
  Millis stop_grace{0};
  /// When set and it becomes true, the child's group is ended as at the
  /// time limit (looked at every install-stop-check interval).
  const std::atomic<bool>* stop = nullptr;
};

struct StreamingOutcome {
  enum class Kind { exited, failed_to_start, timed_out, stopped };
  Kind kind = Kind::failed_to_start;
  /// The exit status of a child that exited; -1 when it ended by a signal.
  int exit_status = -1;
  /// Why the launch failed (the system's error text); empty otherwise.
  std::string start_error;

  /// The child ended on its own within its limit with exit status 0.
  bool ok() const { return kind == Kind::exited && exit_status == 0; }
};

using LineHandler = std::function<void(const std::string& line)>;

/// Runs `command`, calling `on_line` once per output line in order (a final
/// line without a line feed included), and returns when the child has ended
/// (or could not be started). Every line of a child that exits within its
/// limit is handed over before this returns. Requires: `on_line` does not throw.
StreamingOutcome run_streaming_process(const StreamingCommand& command, const LineHandler& on_line);

/// This process's environment with PATH replaced by the current search path
/// (or "/usr/bin:/bin" when there is none, or when it is empty and entries
/// are appended), ":" and `extra_paths` joined by ":" (the extra entries are
/// searched last). With no extra entries the search path is kept as it is.
std::vector<std::string> environment_with_appended_path(const std::vector<std::string>& extra_paths);

/// Splits `bytes` at line feeds: complete lines (decoded, without their line
/// feed) are appended to `lines` and removed from `bytes`; with `force`, a
/// remaining non-empty tail becomes one more line. Exposed for tests.
void cut_lines(std::string& bytes, bool force, std::vector<std::string>& lines);

}  // namespace quorvane::EnvironmentSetup
