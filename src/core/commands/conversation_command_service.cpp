#include "commands/conversation_command_service.hpp"

#include <map>

#include "agents/agent_manager.hpp"
#include "base/main_executor.hpp"
#include "base/unicode.hpp"
#include "protocol/desktop_event_bus.hpp"

namespace quorvane::ConversationCommandService {

namespace {

constexpr std::string_view kDenied = "Command denied by user.";

}  // namespace

std::string_view source_text(Source source) {
  switch (source) {
    case Source::desktop:
      return "desktop";
    case Source::http:
      return "http";
    case Source::watch:
      return "watch";
  }
  return "desktop";
}

std::string_view echo_prefix(Source source) {
  switch (source) {
    case Source::desktop:
      return "> ";
    case Source::http:
      return "[iOS] > ";
    case Source::watch:
      return "[Watch] > ";
  }
  return "> ";
}

std::string SubmitError::description() const {
  switch (kind) {
    case Kind::sendFailed:
      return message;
    case Kind::emptyText:
      return "text is empty";
    case Kind::conversationNotFound:
      return "conversation not found";
    case Kind::conversationArchived:
      return "conversation is archived \u2014 restore it first";
    case Kind::conversationHasNoText:
      return "approval has no command text";
  }
  return message;
}

Dependencies Dependencies::shared() {
  Dependencies d;
  d.conversations = &ConversationStore::shared();
  d.workdirs = &WorkdirPrefs::shared();
  d.gate = &ApprovalGate::shared();
  d.default_agent_id = [] { return AgentManager::shared().default_agent_id(); };
  d.terminal_state = [](const std::string& agent_id) { return AgentManager::shared().terminal_state(agent_id); };
  d.conversations_changed = [](const std::string& id) {
    DesktopEventBus::shared().post(DesktopEvent::conversationsChanged,
                                   std::any(std::map<std::string, std::string>{{"id", id}}));
  };
  return d;
}

Expected<SubmitSuccess, SubmitError> execute(const std::string& text, const std::optional<std::string>& conversationID,
                                             CommandRouter& router, Source source, const Dependencies& deps) {
  std::optional<ConversationRecord> conversation;
  if (conversationID) conversation = deps.conversations->get(*conversationID);
  std::string agent = conversation ? conversation->agent_id
                                   : (deps.default_agent_id ? deps.default_agent_id() : std::string("opencode"));

  if (std::shared_ptr<AgentTerminalState> output = deps.terminal_state ? deps.terminal_state(agent) : nullptr) {
    std::string line = std::string(echo_prefix(source)) + text;
    post_to_main([output, line] {
      output->append_line(line, OutputType::system);
      output->set_status(AgentStatus::running);
    });
  }

  std::optional<std::string> workdir;
  if (conversation && conversation->workdir_override) {
    workdir = conversation->workdir_override;
  } else {
    workdir = deps.workdirs->get(agent);
  }
  CommandContext context;
  context.conversationID = conversationID;
  context.workdir = workdir;
  if (conversation) {
    context.modelID = conversation->model_override;
    context.providerID = conversation->model_provider_override;
  }

  AgentResponse reply = router.runner().submit(text, context, agent);
  if (reply.ok && reply.command_id) {
    if (conversationID) {
      deps.conversations->append_command_message(*conversationID, "user", text, std::string(source_text(source)), *reply.command_id);
      if (deps.conversations_changed) deps.conversations_changed(*conversationID);
    }
    return SubmitSuccess{*reply.command_id, reply.session_id, reply.status, conversationID};
  }
  std::string message = reply.error.value_or("send failed");
  if (conversationID) {
    deps.conversations->append(*conversationID, "error", message);
    deps.conversations->set_latest_command(*conversationID, std::nullopt);
    if (deps.conversations_changed) deps.conversations_changed(*conversationID);
  }
  return SubmitError{SubmitError::Kind::sendFailed, message};
}

Expected<std::optional<DecisionOutcome>, SubmitError> decide(const std::string& id, const std::string& action,
                                                             CommandRouter& router, Source source,
                                                             const Dependencies& deps) {
  std::optional<ApprovalGate::Resolution> resolution = deps.gate->decide(id, action);
  if (!resolution) return std::optional<DecisionOutcome>();
  if (resolution->action == "deny") {
    if (resolution->conversationID) {
      deps.conversations->append(*resolution->conversationID, "system", std::string(kDenied));
      if (deps.conversations_changed) deps.conversations_changed(*resolution->conversationID);
    }
    return std::optional<DecisionOutcome>(DecisionOutcome{"denied", std::nullopt});
  }
  if (resolution->action == "approve" || resolution->action == "always_approve") {
    if (!resolution->text) return SubmitError{SubmitError::Kind::conversationHasNoText, {}};
    auto executed = execute(*resolution->text, resolution->conversationID, router, source, deps);
    if (!executed) return executed.error();
    return std::optional<DecisionOutcome>(DecisionOutcome{"executed", executed->commandID});
  }
  return std::optional<DecisionOutcome>();
}

Expected<SubmitOutcome, SubmitError> submit(const std::string& text, const std::optional<std::string>& conversationID,
                                            CommandRouter& router, Source source, const Dependencies& deps) {
  if (unicode::trim(text).empty()) return SubmitError{SubmitError::Kind::emptyText, {}};
  std::optional<ApprovalMode> mode;
  if (conversationID) {
    auto conversation = deps.conversations->get(*conversationID);
    if (!conversation) return SubmitError{SubmitError::Kind::conversationNotFound, {}};
    if (conversation->archived) return SubmitError{SubmitError::Kind::conversationArchived, {}};
    if (conversation->approval_mode) mode = approval_mode_from_raw(*conversation->approval_mode);
  }
  ApprovalGate::Decision decision = deps.gate->check(text, mode, conversationID);
  if (decision.pending) return SubmitOutcome(*decision.pending);
  auto executed = execute(text, conversationID, router, source, deps);
  if (!executed) return executed.error();
  return SubmitOutcome(executed.value());
}

}  // namespace quorvane::ConversationCommandService
