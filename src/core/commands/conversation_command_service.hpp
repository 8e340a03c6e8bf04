// The one road from a chat message, or from a decision on a held message, to
// a running command. `send` takes a message from any front end (the desktop
// composer, the LAN API): it refuses a blank text, chooses the conversation,
// asks the approval gate with the conversation's own approval mode and, when
// allowed, runs it with `execute`. `execute` echoes the message into the
// agent's terminal output, picks the conversation's working folder and
// model, hands the text to the command runner, records the user's message
// (or the refusal) in the conversation and tells the desktop that the
// conversation list changed. `decide` applies a decision on a held message.
//
// Immutable after construction; every call runs on the caller's thread, any
// number at once (the stores guard themselves; the echo is applied later on
// the main executor and events are delivered there). The objects in
// `Dependencies` must outlive the service. Failures are `SubmitError` values.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agents/agent_terminal_state.hpp"
#include "base/expected.hpp"
#include "commands/approval_gate.hpp"
#include "commands/command_context.hpp"
#include "commands/conversation_store.hpp"
#include "commands/workdir_prefs.hpp"
#include "protocol/agent_response.hpp"
#include "protocol/desktop_event.hpp"
#include "protocol/desktop_event_payloads.hpp"

namespace quorvane {

class ConversationCommandService {
 public:
  /// Where a message came from.
  enum class Source { desktop, http, watch };
  /// "desktop", "http" or "watch": the `source` of the user's entry.
  static std::string_view source_text(Source source);
  /// "> ", "[iOS] > " or "[Watch] > ": the prefix of the terminal echo.
  static std::string_view echo_prefix(Source source);

  /// Why a message or a decision did not become a command. `describe(e)`
  /// gives the message shown to the user, `case_name(e)` the plain form.
  struct SubmitError {
    enum class Kind {
      sendFailed,
      emptyText,
      textHasNul,
      conversationNotFound,
      conversationArchived,
      conversationHasNoText
    };
    Kind kind = Kind::sendFailed;
    std::string message;  ///< the runner's text, for `sendFailed` only

    bool operator==(const SubmitError&) const = default;
  };

  struct SubmitSuccess {
    std::string commandID;
    std::optional<std::string> sessionID;
    std::optional<std::string> status;
    std::optional<std::string> conversationID;

    bool operator==(const SubmitSuccess&) const = default;
  };

  /// A command, or an approval that waits for the user.
  using SubmitOutcome = std::variant<SubmitSuccess, PendingApproval>;

  struct DecisionOutcome {
    std::string status;  ///< "denied" or "executed"
    std::optional<std::string> commandID;

    bool operator==(const DecisionOutcome&) const = default;
  };

  /// Which conversation a message goes into.
  struct ConversationChoice {
    enum class Kind {
      given,          ///< the conversation `id`
      activeElseNew,  ///< the active conversation unless missing or archived, else a new one
      alwaysNew,      ///< a new conversation
    };
    Kind kind = Kind::alwaysNew;
    /// `given`: the conversation's id.
    std::string id;
    /// `given`: the conversation becomes the active one before it is checked
    /// (when it exists and is not active yet), as the desktop wants.
    bool make_active = false;
    /// A new conversation's agent (the registry's default agent when absent),
    /// working folder and approval mode, as the conversation store takes them.
    std::optional<std::string> agent_id;
    std::optional<std::string> workdir;
    std::optional<std::string> approval_mode;

    static ConversationChoice given_conversation(std::string id, bool make_active = false);
    static ConversationChoice active_else_new(std::optional<std::string> workdir = std::nullopt,
                                              std::optional<std::string> approval_mode = std::nullopt);
    static ConversationChoice new_conversation(std::optional<std::string> workdir = std::nullopt,
                                               std::optional<std::string> approval_mode = std::nullopt);
  };

  /// Records a just-saved command's message in its conversation (on disk)
  /// before the command may run; an error refuses the submission.
  /// `keeping` lets the message's record go only with the command's.
  using MessageRecorder =
      std::function<Status(const std::string& command_id, const ConversationStore::CommandKeeping& keeping)>;
  /// The runner's submission: the text, the context, the agent to run it and
  /// the recorder of its message (the runner's `submit`).
  using Submit = std::function<AgentResponse(const SharedText& text, const CommandContext& context,
                                             const std::string& agent_id, const MessageRecorder& record_message)>;

  struct Dependencies {
    ConversationStore* conversations = nullptr;
    WorkdirPrefs* workdirs = nullptr;
    ApprovalGate* gate = nullptr;
    /// Hands a text to the command runner (its `submit`).
    Submit submit;
    /// The registry's default agent.
    std::function<std::string()> default_agent_id;
    /// The registry's terminal output of an agent, or null when it has none.
    std::function<std::shared_ptr<AgentTerminalState>(const std::string& agent_id)> terminal_state;
    /// True while the runner has a command of the agent that has not ended;
    /// when unset, no agent has one. A send that fails leaves the agent's
    /// terminal running only while this says so.
    std::function<bool(const std::string& agent_id)> agent_has_commands;
    /// Posts a desktop event (the process's event bus).
    std::function<void(DesktopEvent, DesktopEventPayload)> post_event;
  };

  /// Requires: `conversations`, `workdirs`, `gate`, `submit` and `post_event`
  /// are set.
  explicit ConversationCommandService(Dependencies deps);

  /// A message from a front end. Fails with `emptyText` when nothing is
  /// left of `text` after trimming white space and line breaks (the text
  /// goes on untrimmed), with `textHasNul` when it holds a NUL character
  /// (no agent's argument list can carry one: it would cut the text there),
  /// both before any conversation is chosen or made, with `conversationNotFound` or
  /// `conversationArchived` for a given conversation, or as `execute` does.
  /// A new conversation is made active and announced ("active-conversation-
  /// changed", then "conversations-changed") and stays whatever follows.
  /// Then the gate decides with the conversation's approval mode: the held
  /// approval (its conversation announced with "conversations-changed", so
  /// a window showing it shows the approval), or the command `execute` made. The text is shared, never
  /// copied, by the command's record and the conversation's entry.
  Expected<SubmitOutcome, SubmitError> send(const SharedText& text, const ConversationChoice& choice,
                                            Source source) const;

  /// Runs `text` as a command of the conversation's agent (the default agent
  /// without a conversation), in the conversation's working folder (else the
  /// agent's remembered one). The user's entry is on disk before the command
  /// may run: a message that cannot be written is refused. Does not consult
  /// the approval gate. Fails with `sendFailed` and the runner's error ("send
  /// failed" without one), which is then also recorded in the conversation.
  /// The echo marks the agent's terminal running before the submission; a
  /// submission that fails or throws sets it idle again (after the echo, on
  /// the main executor) unless another command of the agent is still out.
  Expected<SubmitSuccess, SubmitError> execute(const SharedText& text,
                                               const std::optional<std::string>& conversationID, Source source) const;

  /// Applies a decision on a held message: "deny" records "Command denied by
  /// user." in its conversation; "approve" and "always_approve" run the held
  /// text with `execute`. Nothing for an unknown approval or action. An
  /// approval whose message `execute` refuses (one that cannot be saved, for
  /// one), or whose codes cannot be saved (`sendFailed` with the reason),
  /// changes nothing: no code is allowed and it stays pending.
  Expected<std::optional<DecisionOutcome>, SubmitError> decide(const std::string& id, const std::string& action,
                                                               Source source) const;

 private:
  /// The conversation a message goes into, or why there is none.
  Expected<ConversationSummary, SubmitError> choose(const ConversationChoice& choice) const;
  /// A new conversation made active and announced; fails (`sendFailed`
  /// with the store's message) for a folder the store refuses.
  Expected<ConversationRecord, SubmitError> create(const ConversationChoice& choice) const;
  void post(DesktopEvent event, DesktopEventPayload payload) const;
  void post_conversations_changed(const std::string& id) const;

  Dependencies deps_;
};

/// The message shown to the user: the runner's text (or "send failed") for
/// `sendFailed`, otherwise the fixed text of the case.
std::string describe(const ConversationCommandService::SubmitError& error);
/// The case's name ("conversationArchived"); `sendFailed` carries its text:
/// sendFailed("…").
std::string case_name(const ConversationCommandService::SubmitError& error);

}  // namespace quorvane
