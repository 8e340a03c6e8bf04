/*
 * Starts a child process, pumps its output through a line cutter to the callback, and reduces the
 * way it ended to one outcome. Bytes collect in a buffer local to the call, and cut_lines takes
 * complete lines out while an unfinished tail waits for the next chunk. A deadline or a raised
 * stop flag leads to the same shutdown, during which output is still delivered.
 */
#include "environment/streaming_runner.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "agents/child_process.hpp"
#include "base/utf8.hpp"
#include "base/timings.hpp"
#include "environment/node_contracts.hpp"

extern char** environ;

namespace quorvane::EnvironmentSetup {

// With "ab\ncd" the line "ab" is appended and "cd" stays in the buffer; with force, "cd" becomes a
// line too. An empty line between two line feeds is kept as an empty string.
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
      // The first PATH entry wins and later ones are dropped, so the child gets exactly one, added
      // at the end.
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
  if (command.argv.empty()) {
    // The outcome's kind is already failed_to_start by default, so only the error text is set.
    outcome.start_error = std::strerror(ENOENT);
    return outcome;
  }
  SpawnRequest request;
  request.executable_path = command.argv.front();
  request.arguments.assign(command.argv.begin() + 1, command.argv.end());
  request.environment = command.env;
  auto spawned = ChildProcess::spawn(request);
  if (!spawned) {
    outcome.start_error = spawned.error();
    return outcome;
  }
  const std::shared_ptr<ChildProcess> child = *spawned;
  const auto launched = ChildProcess::Clock::now();

  std::string pending;
  std::vector<std::string> lines;
  auto deliver = [&](bool force) {
    lines.clear();
    cut_lines(pending, force, lines);
    for (const auto& line : lines) on_line(line);
  };
  auto on_output = [&](std::string_view chunk) {
    pending.append(chunk);
    deliver(false);
  };

  const auto deadline = launched + command.time_limit;
  std::optional<ExitStatus> status;
  bool stopped = false;
  for (;;) {
    auto until = deadline;
    // Without a stop flag one wait lasts until the deadline; with one, the wait is sliced so that
    // the flag is looked at between slices.
    if (command.stop != nullptr) until = std::min(deadline, ChildProcess::Clock::now() + timings().install_stop_check);
    status = child->pump_until_exit(until, on_output);
    // Exit and deadline are tested before the flag, so a child that has already ended counts as
    // exited even when a stop was requested meanwhile.
    if (status || ChildProcess::Clock::now() >= deadline) break;
    if (command.stop != nullptr && command.stop->load()) {
      stopped = true;
      break;
    }
  }
  // Also true after a stop. It must be taken here, because the pumps below overwrite status.
  const bool timed_out = !status;
  if (timed_out) {
    child->terminate();
    status = child->pump_until_exit(ChildProcess::Clock::now() + command.stop_grace, on_output);
    if (!status) {
      child->kill();
      // A child still there after this is reaped in the background once it
      // goes; its later output is not waited for.
      status = child->pump_until_exit(ChildProcess::Clock::now() + timings().kill_grace, on_output);
    }
  }
  // Forcing is right only after the last pump; earlier it would split a line whose rest is still
  // to come.
  deliver(true);

  if (timed_out) {
    outcome.kind = stopped ? StreamingOutcome::Kind::stopped : StreamingOutcome::Kind::timed_out;
    return outcome;
  }
  outcome.kind = StreamingOutcome::Kind::exited;
  outcome.exit_status = status->signaled ? -1 : status->code;
  return outcome;
}

}  // namespace quorvane::EnvironmentSetup
