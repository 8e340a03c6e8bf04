#include "commands/command_router.hpp"

namespace quorvane {

CommandRouter& CommandRouter::shared() {
  static CommandRouter router(SessionManager::shared());
  return router;
}

CommandRouter::CommandRouter(SessionManager& session_manager, CommandRunner::Options runner_options)
    : session_manager_(session_manager) {
  if (runner_options.session_manager == nullptr) runner_options.session_manager = &session_manager;
  if (runner_options.store == nullptr) runner_options.store = &CommandStore::shared();
  runner_ = std::make_unique<CommandRunner>(std::move(runner_options));
}

AgentResponse CommandRouter::route(const AgentCommand& command) {
  return work_queue_.sync_value([&] { return session_manager_.send_message(command.text); });
}

}  // namespace quorvane
