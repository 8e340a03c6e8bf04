// The entry for agent commands of a session manager: owns the one `CommandRunner`
// (through which every chat message becomes a recorded command) and carries
// a plain "send" of the local socket straight into the OpenCode session,
// without a record. Thread-safe: sends run one at a time on the serial queue
// "Quorvane command router", each blocking its caller until typed.
#pragma once

#include <memory>
#include <string>

#include "base/serial_queue.hpp"
#include "commands/command_runner.hpp"
#include "protocol/agent_response.hpp"
#include "session/session_manager.hpp"

namespace quorvane {

/// A request the router carries out: text to type into the OpenCode session.
struct AgentCommand {
  std::string text;
};

class CommandRouter {
 public:
  /// `session_manager` must outlive the router; the runner's session
  /// manager defaults to it. Requires: `runner_options.store` and
  /// `runner_options.conversations` are set.
  explicit CommandRouter(SessionManager& session_manager, CommandRunner::Options runner_options = {});
  CommandRouter(const CommandRouter&) = delete;
  CommandRouter& operator=(const CommandRouter&) = delete;

  /// Types the text into the OpenCode session and returns the session
  /// manager's reply unchanged ("Message sent", or "No active OpenCode
  /// session.", "OpenCode is not running." or the send failure).
  AgentResponse route(const AgentCommand& command);

  CommandRunner& runner() { return *runner_; }

 private:
  SessionManager& session_manager_;
  std::unique_ptr<CommandRunner> runner_;
  SerialQueue work_queue_{"Quorvane command router"};
};

}  // namespace quorvane
