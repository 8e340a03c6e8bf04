// The chat area's road from the desktop composer to a command: the
// conversation command service with the desktop source for sending and
// deciding approvals, the pending approvals, and stopping a run.
#include <exception>
#include <variant>

#include "agents/agent_manager.hpp"
#include "agents/agent_terminal_state.hpp"
#include "base/log.hpp"
#include "base/main_executor.hpp"
#include "commands/command_router.hpp"
#include "desktop/desktop_chat_commands.hpp"

namespace quorvane {

namespace {

using SubmitError = ConversationCommandService::SubmitError;

// Wraps an exception's text as a sendFailed error; "timeout" becomes "send failed: timeout".
// sendCommand and decideApproval both use it in their catch blocks.
SubmitError unexpected(const char* what) {
  return SubmitError{SubmitError::Kind::sendFailed, std::string("send failed: ") + what};
}

}  // namespace

// Ends in one of three ways: a receipt marked sent, a receipt marked held when the message waits
// for an approval, or a SubmitError. Exceptions thrown while sending are caught and become errors
// too.
DesktopChatCommands::SendResult DesktopChatCommands::sendCommand(const std::string& text,
                                                                 const std::optional<std::string>& conversation_id,
                                                                 const std::optional<std::string>& workdir,
                                                                 const std::optional<std::string>& approval_mode,
                                                                 const std::optional<std::string>& agent_id) {
  if (std::string refused = refusal(); !refused.empty()) return SubmitError{SubmitError::Kind::sendFailed, refused};
  try {
    // A named conversation becomes the active one; without one, a new
    // conversation of the default agent with the folder and mode given.
    using Choice = ConversationCommandService::ConversationChoice;
    // An empty id counts as no id, so both nullopt and "" start a new conversation. The folder and
    // mode are used only on that path; for an existing conversation they are ignored.
    Choice choice = conversation_id && !conversation_id->empty() ? Choice::given_conversation(*conversation_id, true)
                                                                 : Choice::new_conversation(workdir, approval_mode);
    // The agent can be chosen only for a new conversation; for a given one the argument has no
    // effect.
    if (choice.kind != Choice::Kind::given) choice.agent_id = agent_id;
    auto outcome = deps_.command_service->send(text, choice, ConversationCommandService::Source::desktop);
    if (!outcome) return outcome.error();
    // The held case must be tested before the std::get below, which throws when the variant holds
    // a PendingApproval. get_if takes a pointer, hence the address of the dereferenced outcome,
    // and yields null for the other alternative.
    if (const PendingApproval* pending = std::get_if<PendingApproval>(&*outcome)) {
      // A held receipt carries the approval's id, which a later decideApproval call needs; a sent
      // receipt has nullopt there.
      return SendReceipt{pending->conversationID.value_or(""), SendReceipt::State::held, pending->id};
    }
    const auto& success = std::get<ConversationCommandService::SubmitSuccess>(*outcome);
    // The id reported by the service wins, since a new conversation's id is not known to the
    // caller. If the service gives none, the caller's own id is used, and "" if that is missing
    // too.
    std::string receiving = success.conversationID ? *success.conversationID : conversation_id.value_or("");
    return SendReceipt{std::move(receiving), SendReceipt::State::sent, std::nullopt};
  } catch (const std::exception& e) {
    log::error("desktop", std::string("send failed: ") + e.what());
    return unexpected(e.what());
  } catch (...) {
    log::error("desktop", "send failed");
    return unexpected("internal error");
  }
}

// Without an id the whole list is returned. With one, only exact matches are: asking for "c1"
// skips approvals of "c2" and those tied to no conversation. An empty string is an id like any
// other here, not a request for all.
std::vector<PendingApproval> DesktopChatCommands::pendingApprovals(const std::optional<std::string>& conversation_id) {
  std::vector<PendingApproval> all = deps_.approvals->pendingApprovals();
  if (!conversation_id) return all;
  std::vector<PendingApproval> out;
  for (PendingApproval& approval : all) {
    // Moving is fine because the entries belong to the local list, which is dropped on return.
    if (approval.conversationID == conversation_id) out.push_back(std::move(approval));
  }
  return out;
}

DesktopChatCommands::DecideResult DesktopChatCommands::decideApproval(const std::string& id,
                                                                      const std::string& action) {
  if (std::string refused = refusal(); !refused.empty()) return SubmitError{SubmitError::Kind::sendFailed, refused};
  try {
    auto outcome = deps_.command_service->decide(id, action, ConversationCommandService::Source::desktop);
    if (!outcome) return outcome.error();
    // Two levels are unpacked here: the outer one says whether deciding failed, the inner one
    // whether there is a record to report. An empty inner value is a success without a status, not
    // an error.
    if (!*outcome) return std::optional<std::string>();
    return std::optional<std::string>((*outcome)->status);
  } catch (const std::exception& e) {
    log::error("desktop", std::string("approval decision failed: ") + e.what());
    return unexpected(e.what());
  } catch (...) {
    log::error("desktop", "approval decision failed");
    return unexpected("internal error");
  }
}

// Returns what the runner answered to the stop request, or false when there was no command to
// stop. The agent's state is set to idle in either case, so false does not mean that nothing
// happened.
bool DesktopChatCommands::stopActiveCommand() {
  ConversationStore& store = *deps_.conversations;
  std::optional<std::string> active = store.active_conversation();
  std::optional<ConversationSummary> conversation;
  // The summary can be empty although an id is active; the code then goes on as if no conversation
  // were active and falls back to the default agent.
  if (active) conversation = store.summary(*active);
  bool stopped = false;
  if (conversation && conversation->latest_command_id && !conversation->latest_command_id->empty()) {
    stopped = deps_.router->runner().requestStop(*conversation->latest_command_id);
  }
  // Stop ends the running state the chat shows, whether or not a command
  // was found to stop: the active conversation's agent, else the default one.
  const std::string agent = conversation           ? conversation->agent_id
                            : deps_.default_agent_id ? deps_.default_agent_id()
                                                     : deps_.agents->default_agent_id();
  if (std::shared_ptr<AgentTerminalState> state = deps_.agents->terminal_state(agent)) {
    // Runs later through the main executor, possibly after this method has returned. The lambda
    // holds its own shared_ptr, so the state stays alive until then.
    post_to_main([state] { state->set_status(AgentStatus::idle); });
  }
  return stopped;
}

}  // namespace quorvane
