#include "commands/command_router.hpp"

#include "agents/agent_manager.hpp"
#include "base/main_executor.hpp"

namespace quorvane {

namespace {

// The runner of the shared router works with the agent registry.
CommandRunner::Options registry_runner_options() {
  CommandRunner::Options options;
  options.default_agent_id = [] { return AgentManager::shared().default_agent_id(); };
  options.resolved_model = [](const std::string& agent_id) { return AgentManager::shared().resolved_model(agent_id); };
  options.make_agent = [](const std::string& agent_id,
                          const std::optional<std::string>& model_id) -> std::shared_ptr<const CodingAgent> {
    return AgentManager::shared().provider(agent_id, model_id);
  };
  // A send marks the agent's terminal running; once its last command has
  // ended the terminal is idle again, whichever door the message came in by.
  options.on_agent_idle = [](const std::string& agent_id) {
    std::shared_ptr<AgentTerminalState> terminal = AgentManager::shared().terminal_state(agent_id);
    if (terminal == nullptr) return;
    post_to_main([terminal] {
      if (terminal->status() == AgentStatus::running) terminal->set_status(AgentStatus::idle);
    });
  };
  return options;
}

}  // namespace

CommandRouter& CommandRouter::shared() {
  static CommandRouter router(SessionManager::shared(), registry_runner_options());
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
