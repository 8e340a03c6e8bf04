#include "commands/command_router.hpp"

#include "agents/headless_cli_agent.hpp"

namespace quorvane {

namespace {

// The headless agent for a catalog id, built as the agent registry builds it.
std::shared_ptr<const CodingAgent> make_headless_agent(const std::string& agent_id,
                                                       const std::optional<std::string>& model_id) {
  if (agent_id == "claude-code") return std::make_shared<ClaudeCodeAgent>(model_id);
  if (agent_id == "codex") return std::make_shared<CodexAgent>(model_id);
  if (agent_id == "pi") return std::make_shared<PiAgent>(model_id);
  return nullptr;
}

}  // namespace

CommandRouter& CommandRouter::shared() {
  CommandRunner::Options options;
  options.make_agent = &make_headless_agent;
  static CommandRouter router(SessionManager::shared(), std::move(options));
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
