// The LAN API's view of the agent registry and of the conversation command
// service: thin adapters from the real objects to `LanAgentRegistry` and
// `LanCommandService`.
#include "agents/agent_manager.hpp"
#include "commands/command_router.hpp"
#include "commands/conversation_command_service.hpp"
#include "lan/lan_api.hpp"

namespace quorvane {

namespace {

SubmitFailure lan_failure(const ConversationCommandService::SubmitError& error) {
  using K = ConversationCommandService::SubmitError::Kind;
  switch (error.kind) {
    case K::sendFailed: return {SubmitErrorKind::sendFailed, error.message};
    case K::emptyText: return {SubmitErrorKind::emptyText, error.description()};
    case K::conversationNotFound: return {SubmitErrorKind::conversationNotFound, error.description()};
    case K::conversationArchived: return {SubmitErrorKind::conversationArchived, error.description()};
    case K::conversationHasNoText: return {SubmitErrorKind::conversationHasNoText, error.description()};
  }
  return {SubmitErrorKind::other, error.description()};
}

}  // namespace

LanAgentRegistry lan_agent_registry(AgentManager& manager) {
  LanAgentRegistry r;
  r.default_agent_id = [&manager] { return manager.default_agent_id(); };
  r.set_default_agent = [&manager](const std::string& id) -> std::optional<std::string> {
    if (std::optional<AgentManagerError> refused = manager.set_default_agent(id)) return refused->message();
    return std::nullopt;
  };
  r.switch_active_agent = [&manager](const std::string& id) { manager.switch_active_agent(id); };
  r.default_model = [&manager](const std::string& id) { return manager.default_model(id); };
  r.default_model_provider = [&manager](const std::string& id) { return manager.default_model_provider(id); };
  r.set_default_model = [&manager](const std::optional<std::string>& model, const std::optional<std::string>& provider,
                                   const std::string& agent) { manager.set_default_model(model, provider, agent); };
  r.runs_headless = [&manager](const std::string& id) { return manager.provider(id) != nullptr; };
  r.terminal_state = [&manager](const std::string& id) { return manager.terminal_state(id); };
  return r;
}

LanCommandService lan_command_service(CommandRouter& router, ConversationCommandService::Dependencies deps) {
  auto shared = std::make_shared<const ConversationCommandService::Dependencies>(std::move(deps));
  LanCommandService s;
  s.execute = [&router, shared](const std::string& text,
                                const std::string& conversation_id) -> Expected<SubmitSuccess, SubmitFailure> {
    auto done = ConversationCommandService::execute(text, conversation_id, router,
                                                    ConversationCommandService::Source::http, *shared);
    if (!done) return lan_failure(done.error());
    return SubmitSuccess{done->commandID, done->sessionID, done->status, done->conversationID};
  };
  s.decide = [&router, shared](const std::string& id, const std::string& action)
      -> Expected<std::optional<DecisionOutcome>, SubmitFailure> {
    auto decided =
        ConversationCommandService::decide(id, action, router, ConversationCommandService::Source::http, *shared);
    if (!decided) return lan_failure(decided.error());
    if (!*decided) return std::optional<DecisionOutcome>();
    return std::optional<DecisionOutcome>(DecisionOutcome{(*decided)->status, (*decided)->commandID});
  };
  return s;
}

}  // namespace quorvane
