// The interface of an interactive agent that lives in a pseudo-terminal. The
// session manager holds its active agent through it. Implementations say
// which threads may call what; `start` and `stop` are called one at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "terminal/agent_error.hpp"

namespace quorvane {

class TerminalAgent {
 public:
  virtual ~TerminalAgent() = default;

  /// Identity of this interactive session (upper-case UUID text), fixed at creation.
  virtual const std::string& session_id() const = 0;
  /// Working directory of the session (this process's directory at creation).
  virtual const std::string& cwd() const = 0;
  /// True while the agent holds a session whose child is alive.
  virtual bool is_running() = 0;
  /// The child's process id while it is alive.
  virtual std::optional<pid_t> pid() = 0;
  /// The decoded exit code of the child once known (minus the signal number
  /// for a signal), or of the last stop.
  virtual std::optional<int> current_exit_code() = 0;

  /// Starts the interactive program and waits until it takes input.
  /// Returns nothing on success, else the failure.
  virtual std::optional<AgentError> start() = 0;
  /// Types one message, submits it and confirms it arrived.
  std::optional<AgentError> send_message(const std::string& text) { return deliver(text, std::nullopt); }
  /// The same, begun only if its turn comes by `begin_by` (another message
  /// may be going in first): later, its sender would stop waiting before it
  /// could be confirmed, and it is refused untyped (sendTooLate).
  virtual std::optional<AgentError> deliver(const std::string& text,
                                            std::optional<std::chrono::steady_clock::time_point> begin_by) = 0;
  /// Ends the interactive program.
  virtual std::optional<AgentError> stop() = 0;

  /// Makes a start or send in progress, and every later one, give up its
  /// waits soon (the agent service is stopping). `stop` still works. Any
  /// thread; does not block.
  virtual void interrupt() {}
};

}  // namespace quorvane
