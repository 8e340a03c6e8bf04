// The one road from a chat message, or from a decision on a held message, to
// a running command: echoes the message into the agent's terminal output,
// picks the conversation's working folder and model, hands the text to the
// command runner, records the user's message (or the refusal) in the
// conversation and tells the desktop that the conversation list changed.
// Keeps no state of its own; every call runs on the caller's thread (the
// echo is applied later on the main executor, events are delivered there).
// The objects in `Dependencies` must outlive the calls.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agents/agent_terminal_state.hpp"
#include "commands/approval_gate.hpp"
#include "commands/command_router.hpp"
#include "commands/conversation_store.hpp"
#include "base/expected.hpp"
#include "commands/workdir_prefs.hpp"

namespace quorvane::ConversationCommandService {

/// Where a message came from.
enum class Source { desktop, http, watch };

/// "desktop", "http" or "watch": the `source` of the user's entry.
std::string_view source_text(Source source);
/// "> ", "[iOS] > " or "[Watch] > ": the prefix of the terminal echo.
std::string_view echo_prefix(Source source);

struct SubmitSuccess {
  std::string commandID;
  std::optional<std::string> sessionID;
  std::optional<std::string> status;
  std::optional<std::string> conversationID;

  bool operator==(const SubmitSuccess&) const = default;
};

/// The result of `submit`: a command, or an approval that waits for the user.
using SubmitOutcome = std::variant<SubmitSuccess, PendingApproval>;

struct DecisionOutcome {
  std::string status;  ///< "denied" or "executed"
  std::optional<std::string> commandID;

  bool operator==(const DecisionOutcome&) const = default;
};

struct SubmitError {
  enum class Kind { sendFailed, emptyText, conversationNotFound, conversationArchived, conversationHasNoText };
  Kind kind = Kind::sendFailed;
  std::string message;  ///< the runner's text for `sendFailed`

  /// The fixed message shown to the user.
  std::string description() const;
  bool operator==(const SubmitError&) const = default;
};

/// The shared objects the service works with; `shared()` gives the
/// process-wide ones.
struct Dependencies {
  ConversationStore* conversations = nullptr;
  WorkdirPrefs* workdirs = nullptr;
  ApprovalGate* gate = nullptr;
  /// The registry's default agent.
  std::function<std::string()> default_agent_id;
  /// The registry's terminal output of an agent, or null when it has none.
  std::function<std::shared_ptr<AgentTerminalState>(const std::string& agent_id)> terminal_state;
  /// Posts "conversations-changed" with the conversation's id.
  std::function<void(const std::string& conversation_id)> conversations_changed;

  static Dependencies shared();
};

/// Runs `text` as a command of the conversation's agent (the default agent
/// without a conversation), in the conversation's working folder (else the
/// agent's remembered one). Does not consult the approval gate. Fails with
/// `sendFailed` and the runner's error ("send failed" without one), which is
/// then also recorded in the conversation.
Expected<SubmitSuccess, SubmitError> execute(const std::string& text, const std::optional<std::string>& conversationID,
                                             CommandRouter& router, Source source,
                                             const Dependencies& deps = Dependencies::shared());

/// Applies a decision on a held message: "deny" records "Command denied by
/// user." in its conversation; "approve" and "always_approve" run the held
/// text. Nothing for an unknown approval or action.
Expected<std::optional<DecisionOutcome>, SubmitError> decide(const std::string& id, const std::string& action,
                                                             CommandRouter& router, Source source,
                                                             const Dependencies& deps = Dependencies::shared());

/// The submit contract for a conversation the submitter has already chosen
/// (or none): `emptyText` for a blank text, `conversationNotFound` and
/// `conversationArchived` for a named conversation, then the approval gate
/// with the conversation's approval mode, then `execute`.
Expected<SubmitOutcome, SubmitError> submit(const std::string& text, const std::optional<std::string>& conversationID,
                                            CommandRouter& router, Source source,
                                            const Dependencies& deps = Dependencies::shared());

}  // namespace quorvane::ConversationCommandService
