/*
 * Builds the command runner and passes plain sends to the session manager through a serial queue.
 */
#include "commands/command_router.hpp"

namespace quorvane {

CommandRouter::CommandRouter(SessionManager& session_manager, CommandRunner::Options runner_options)
    : session_manager_(session_manager) {
  // Only fills a gap: a session manager already set in the options is kept.
  if (runner_options.session_manager == nullptr) runner_options.session_manager = &session_manager;
  runner_ = std::make_unique<CommandRunner>(std::move(runner_options));
}

AgentResponse CommandRouter::route(const AgentCommand& command) {
  return work_queue_.sync_value([&] { return session_manager_.send_message(command.text); });
}

}  // namespace quorvane
