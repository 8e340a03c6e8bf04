/*
 * Carries a message from its text to a submitted command, and a decision on a held message to its
 * result. `send` checks the text, settles on a conversation and asks the approval gate; the
 * message is then either reported as pending or handed to `execute`. `decide` takes a held message
 * back from the same gate and, unless the action is "deny", hands its text to the same `execute`,
 * so both roads echo, record and submit alike. Changes to a conversation are followed by a posted
 * event that names it.
 */
#include "commands/conversation_command_service.hpp"

#include <map>

#include "base/main_executor.hpp"
#include "base/unicode.hpp"
#include "commands/approval_mode.hpp"
#include "session/session_manager.hpp"

namespace quorvane {

namespace {

using Service = ConversationCommandService;
using Kind = Service::SubmitError::Kind;

constexpr std::string_view kDenied = "Command denied by user.";
// Stands in wherever a failed send brings no reason of its own: in `describe` for an empty
// message, and in `execute` for a reply without an error.
constexpr std::string_view kSendFailed = "send failed";

/// The one table of the errors' names and fixed messages. Not-found and
/// archived say what the conversation store says of the same fact.
struct ErrorText {
  Kind kind;
  std::string_view name;
  std::string_view message;  ///< empty: taken from elsewhere (below)
};
constexpr ErrorText kErrorTexts[] = {
    {Kind::sendFailed, "sendFailed", ""},
    {Kind::emptyText, "emptyText", "text is empty"},
    {Kind::textHasNul, "textHasNul", SessionManager::kTextHoldsNul},  // the socket says the same
    {Kind::conversationNotFound, "conversationNotFound", ""},
    {Kind::conversationArchived, "conversationArchived", ""},
    {Kind::conversationHasNoText, "conversationHasNoText", "approval has no command text"},
};

// A kind without a row falls back to the first one, so the `sendFailed` row has to stay at the top
// of the table.
const ErrorText& error_text(Kind kind) {
  for (const ErrorText& row : kErrorTexts) {
    if (row.kind == kind) return row;
  }
  return kErrorTexts[0];
}

Unexpected<Service::SubmitError> failure(Kind kind, std::string message = {}) {
  return Unexpected{Service::SubmitError{kind, std::move(message)}};
}

}  // namespace

// Two kinds borrow the conversation store's own wording and `sendFailed` carries its text with it;
// the remaining kinds break out of the switch to the table's fixed message. A kind whose table
// message is empty therefore needs its own case here.
std::string describe(const ConversationCommandService::SubmitError& error) {
  switch (error.kind) {
    case Kind::sendFailed:
      return error.message.empty() ? std::string(kSendFailed) : error.message;
    case Kind::conversationNotFound:
      return ConversationStore::Failure{ConversationStore::StoreError::notFound, {}}.message();
    case Kind::conversationArchived:
      return ConversationStore::Failure{ConversationStore::StoreError::archived, {}}.message();
    case Kind::emptyText:
    case Kind::textHasNul:
    case Kind::conversationHasNoText:
      break;
  }
  return std::string(error_text(error.kind).message);
}

// Only `sendFailed` shows its message, unescaped: "disk full" gives sendFailed("disk full"), while
// an empty text gives plain emptyText.
std::string case_name(const ConversationCommandService::SubmitError& error) {
  std::string name(error_text(error.kind).name);
  if (error.kind == Kind::sendFailed) name += "(\"" + error.message + "\")";
  return name;
}

// `execute` passes this word to the conversation store along with the user's entry.
std::string_view ConversationCommandService::source_text(Source source) {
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

std::string_view ConversationCommandService::echo_prefix(Source source) {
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

ConversationCommandService::ConversationChoice ConversationCommandService::ConversationChoice::given_conversation(
    std::string id, bool make_active) {
  ConversationChoice c;
  c.kind = Kind::given;
  c.id = std::move(id);
  c.make_active = make_active;
  return c;
}

ConversationCommandService::ConversationChoice ConversationCommandService::ConversationChoice::active_else_new(
    std::optional<std::string> workdir, std::optional<std::string> approval_mode) {
  // Built as a new conversation first, so the working directory and approval mode are at hand if
  // `choose` finds no usable active conversation.
  ConversationChoice c = new_conversation(std::move(workdir), std::move(approval_mode));
  c.kind = Kind::activeElseNew;
  return c;
}

ConversationCommandService::ConversationChoice ConversationCommandService::ConversationChoice::new_conversation(
    std::optional<std::string> workdir, std::optional<std::string> approval_mode) {
  ConversationChoice c;
  c.kind = Kind::alwaysNew;
  c.workdir = std::move(workdir);
  c.approval_mode = std::move(approval_mode);
  return c;
}

ConversationCommandService::ConversationCommandService(Dependencies deps) : deps_(std::move(deps)) {}

// The event callback is optional; without one the event is dropped and the work goes on.
void ConversationCommandService::post(DesktopEvent event, DesktopEventPayload payload) const {
  if (deps_.post_event) deps_.post_event(event, std::move(payload));
}

void ConversationCommandService::post_conversations_changed(const std::string& id) const {
  post(DesktopEvent::conversationsChanged, ConversationRef{id});
}

Expected<ConversationRecord, ConversationCommandService::SubmitError> ConversationCommandService::create(
    const ConversationChoice& choice) const {
  // The agent comes from the choice, else from the default callback, else it is "opencode".
  std::string agent = choice.agent_id ? *choice.agent_id
                      : deps_.default_agent_id ? deps_.default_agent_id()
                                               : std::string("opencode");
  // The same check as every other door that creates a conversation.
  ConversationStore::Outcome<ConversationRecord> made =
      deps_.conversations->create_checked(agent, choice.workdir, choice.approval_mode);
  if (!made) return failure(Kind::sendFailed, made.message());
  ConversationRecord created = std::move(*made);
  // The new conversation is made active before either event goes out, so a listener that asks the
  // store on hearing them already finds it there.
  deps_.conversations->set_active_conversation(created.id);
  post(DesktopEvent::activeConversationChanged, ConversationRef{created.id});
  post_conversations_changed(created.id);
  return created;
}

Expected<ConversationSummary, ConversationCommandService::SubmitError> ConversationCommandService::choose(
    const ConversationChoice& choice) const {
  // Summaries only: a message's road never copies a transcript.
  ConversationStore& store = *deps_.conversations;
  switch (choice.kind) {
    case ConversationChoice::Kind::given: {
      std::optional<ConversationSummary> summary = store.summary(choice.id);
      // An unknown id never becomes active, and one that is active already causes no second event.
      if (choice.make_active && summary && store.active_conversation() != choice.id) {
        store.set_active_conversation(choice.id);
        post(DesktopEvent::activeConversationChanged, ConversationRef{choice.id});
      }
      if (!summary) return failure(Kind::conversationNotFound);
      if (summary->archived) return failure(Kind::conversationArchived);
      return *summary;
    }
    case ConversationChoice::Kind::activeElseNew:
      // An active id whose conversation is gone or archived is no error here: control leaves the
      // switch and a new conversation is created.
      if (std::optional<std::string> active = store.active_conversation()) {
        std::optional<ConversationSummary> summary = store.summary(*active);
        if (summary && !summary->archived) return *summary;
      }
      break;
    case ConversationChoice::Kind::alwaysNew:
      break;
  }
  auto created = create(choice);
  if (!created) return Unexpected{created.error()};
  return created->summary();
}

Expected<ConversationCommandService::SubmitOutcome, ConversationCommandService::SubmitError>
ConversationCommandService::send(const SharedText& text, const ConversationChoice& choice, Source source) const {
  // Both text checks come before `choose`, which may create a conversation or change the active
  // one; a rejected text thus leaves no trace in the store.
  if (unicode::is_blank(text.view())) return failure(Kind::emptyText);
  if (text.view().find('\0') != std::string_view::npos) return failure(Kind::textHasNul);
  auto chosen = choose(choice);
  if (!chosen) return Unexpected{chosen.error()};
  const ConversationSummary& conversation = *chosen;
  // Stays empty when the conversation has no mode of its own, and the gate is then asked without
  // one.
  std::optional<ApprovalMode> mode;
  if (conversation.approval_mode) mode = approval_mode_from_raw(*conversation.approval_mode);
  ApprovalGate::Decision decision = deps_.gate->check(text, mode, conversation.id);
  if (decision.pending) {
    // Nothing ran, but the conversation now has a message waiting for a
    // decision: a window showing it reads it again and shows the card.
    post_conversations_changed(conversation.id);
    return SubmitOutcome(*decision.pending);
  }
  auto executed = execute(text, conversation.id, source);
  if (!executed) return Unexpected{executed.error()};
  return SubmitOutcome(executed.value());
}

Expected<ConversationCommandService::SubmitSuccess, ConversationCommandService::SubmitError>
ConversationCommandService::execute(const SharedText& text, const std::optional<std::string>& conversationID,
                                    Source source) const {
  std::optional<ConversationSummary> conversation;
  // The id may be absent, or name a conversation the store does not find. In both cases the
  // default agent and its working directory are used, but a given id still goes into the context
  // and the recorder.
  if (conversationID) conversation = deps_.conversations->summary(*conversationID);
  std::string agent = conversation ? conversation->agent_id
                                   : (deps_.default_agent_id ? deps_.default_agent_id() : std::string("opencode"));

  std::shared_ptr<AgentTerminalState> output = deps_.terminal_state ? deps_.terminal_state(agent) : nullptr;
  if (output) {
    std::string line;
    // Reserves the full length for one allocation: the 8 bytes of "[iOS] > " and a 20-byte text
    // make 28.
    line.reserve(echo_prefix(source).size() + text.size());
    line.append(echo_prefix(source)).append(text.view());
    // Posted before the submit below, so the echo is queued ahead of an `undo_running` that
    // follows a failure. The closure holds its own reference to the terminal state, which must
    // outlive this call.
    post_to_main([output, line = std::move(line)] {
      output->append_line(line, OutputType::system);
      output->set_status(AgentStatus::running);
    });
  }
  // A message that did not become a command leaves nothing running: the
  // terminal goes back to idle behind its echo, unless a command of the
  // agent is still out (the runner sets it idle when that one ends).
  auto undo_running = [this, output, agent] {
    if (!output) return;
    // The callback is copied in, since the closure may run after this call has returned. Both
    // checks are made when it runs, so they see the state of that moment.
    post_to_main([output, agent, busy = deps_.agent_has_commands] {
      if (output->status() != AgentStatus::running) return;
      if (busy && busy(agent)) return;
      output->set_status(AgentStatus::idle);
    });
  };

  CommandContext context;
  context.conversationID = conversationID;
  if (conversation && conversation->workdir_override) {
    context.workdir = conversation->workdir_override;
  } else {
    context.workdir = deps_.workdirs->get(agent);
  }
  if (conversation) {
    context.modelID = conversation->model_override;
    context.providerID = conversation->model_provider_override;
  }

  // The user's entry is written before the command may run; when it cannot
  // be, the runner refuses the command.
  MessageRecorder record_message;
  if (conversationID) {
    // Captures by reference, including this call's arguments, so the runner may use the recorder
    // only until `submit` returns.
    record_message = [&](const std::string& command_id, const ConversationStore::CommandKeeping& keeping) -> Status {
      return deps_.conversations
          ->append_command_message(*conversationID, "user", text, std::string(source_text(source)), command_id,
                                   keeping)
          .status();
    };
  }
  AgentResponse reply;
  try {
    // A throw from here is passed on after the terminal is put back, without the error entry that
    // a refused reply gets below.
    reply = deps_.submit(text, context, agent, record_message);
  } catch (...) {
    undo_running();
    throw;
  }
  // Success needs a command id as well; an ok reply without one takes the failure path.
  if (reply.ok && reply.command_id) {
    if (conversationID) post_conversations_changed(*conversationID);
    return SubmitSuccess{*reply.command_id, reply.session_id, reply.status, conversationID};
  }
  undo_running();
  std::string message = reply.error.value_or(std::string(kSendFailed));
  if (conversationID) {
    // The reason is also written into the conversation, so its reader sees why no command
    // followed; the event comes after, once there is an entry to read.
    deps_.conversations->append_ending_command(*conversationID, "error", message);
    post_conversations_changed(*conversationID);
  }
  return failure(Kind::sendFailed, std::move(message));
}

Expected<std::optional<ConversationCommandService::DecisionOutcome>, ConversationCommandService::SubmitError>
ConversationCommandService::decide(const std::string& id, const std::string& action, Source source) const {
  std::string not_saved;
  // `take` has two ways to give nothing: with a reason in `not_saved`, which becomes an error, or
  // without one, which becomes a successful result holding no outcome.
  std::optional<ApprovalGate::Resolution> resolution = deps_.gate->take(id, action, &not_saved);
  if (!resolution && !not_saved.empty()) return failure(Kind::sendFailed, std::move(not_saved));
  if (!resolution) return std::optional<DecisionOutcome>();
  if (resolution->action == "deny") {
    if (resolution->conversationID) {
      deps_.conversations->append(*resolution->conversationID, "system", std::string(kDenied));
      post_conversations_changed(*resolution->conversationID);
    }
    return std::optional<DecisionOutcome>(DecisionOutcome{"denied", std::nullopt});
  }
  // The approval counts (and "always_approve" allows its codes) only once
  // its message is on disk; a message that is refused, or a throw, leaves
  // the approval pending as it was, so that it can be decided again.
  struct Settle {
    ApprovalGate& gate;
    const std::string& id;
    bool done = false;
    ~Settle() { gate.settle(id, done); }
  } settle{*deps_.gate, id};
  if (!resolution->text) {
    // An approval without text could not run on a later try either, so it is settled as done
    // although the caller gets an error.
    settle.done = true;
    return failure(Kind::conversationHasNoText);
  }
  auto executed = execute(*resolution->text, resolution->conversationID, source);
  // Returning here leaves `done` false, which keeps the approval open for another decision.
  if (!executed) return Unexpected{executed.error()};
  settle.done = true;
  return std::optional<DecisionOutcome>(DecisionOutcome{"executed", executed->commandID});
}

}  // namespace quorvane
