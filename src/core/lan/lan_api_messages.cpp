// POST /api/message, the approval routes and GET /api/message/<id>.
#include <cmath>
#include <mutex>
#include <set>
#include <variant>

#include "agents/agent_terminal_state.hpp"
#include "base/json_members.hpp"
#include "base/main_executor.hpp"
#include "commands/approval_gate.hpp"
#include "commands/approval_mode.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_command_service.hpp"
#include "lan/lan_api.hpp"
#include "lan/lan_api_common.hpp"
#include "lan/lan_reply.hpp"

namespace quorvane {

namespace {

using Deps = std::shared_ptr<const LanApiDependencies>;

/// The ids of finished commands whose result was already written into a
/// terminal, so concurrent and repeated polls echo each result once.
/// Thread-safe: `mu_` guards the set.
class CommandEchoLog {
 public:
  static constexpr std::size_t kMaxIds = 500;

  /// True exactly once per id (until the set is emptied at 501 ids).
  bool claim(const std::string& id) {
    // The insertion and the size check share one lock, so when two polls arrive together with the
    // same id, exactly one of them sees the insertion succeed and gets true.
    std::lock_guard lock(mu_);
    if (!ids_.insert(id).second) return false;
    // The 501st id takes the size past 500, which empties the set. That id is then put back, so
    // the next poll for it is still refused.
    if (ids_.size() > kMaxIds) {
      ids_.clear();
      ids_.insert(id);
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::set<std::string> ids_;  // guarded by mu_
};

// Hands the text to the command service and maps its outcome to a reply: a refusal becomes an
// error, while a command held for approval and a submitted one both answer 200 and differ in the
// status member.
HTTPResponse message_response(const LanApiDependencies& deps, const HTTPRequest& request) {
  using Choice = ConversationCommandService::ConversationChoice;
  std::optional<std::string> text;
  std::optional<std::string> conversation_id;
  // The two members are read straight from the body, which is accepted and
  // refused as a parse of the whole body would be: a text of megabytes is
  // copied out once and never held in a JSON value.
  if (auto members = json::string_members(request.body, {"text", "conversationId"})) {
    // Positions 0 and 1 follow the order of the names passed to string_members above, so the two
    // must change together.
    text = std::move((*members)[0]);
    conversation_id = std::move((*members)[1]);
  }
  // Only an absent text is refused here; an empty string counts as present and goes on to the
  // service.
  if (!text) return lan_reply::error(400, "expected JSON body {\"text\": \"...\"}");

  // A named conversation is used as it is (not made active); otherwise the
  // active one, else a new one for the default agent.
  const Choice choice = conversation_id && !conversation_id->empty() ? Choice::given_conversation(*conversation_id)
                                                                     : Choice::active_else_new();
  // The text taken out of the body goes on as one shared buffer.
  auto outcome = deps.command_service->send(SharedText(std::move(*text)), choice, ConversationCommandService::Source::http);
  if (!outcome) return lan_api::submit_error_reply(outcome.error());
  // This reply carries the approval instead of a commandId; the client gets a commandId from
  // approval_decide_response once the command is executed.
  if (const PendingApproval* pending = std::get_if<PendingApproval>(&*outcome)) {
    return lan_reply::json(
        200, Json{{"success", true}, {"status", "pending_approval"}, {"approval", lan_api::approval_object(*pending)}});
  }
  const auto& ok = std::get<ConversationCommandService::SubmitSuccess>(*outcome);
  return lan_reply::json(200, Json{{"success", true},
                                   {"commandId", ok.commandID},
                                   {"sessionId", ok.sessionID.value_or("")},
                                   {"status", ok.status.value_or("queued")}});
}

HTTPResponse set_approval_mode_response(const LanApiDependencies& deps, const HTTPRequest& request) {
  // Stays empty for an unreadable body, a missing member or a name that approval_mode_from_raw
  // does not accept, so all three share the 400 reply.
  std::optional<ApprovalMode> mode;
  if (auto body = lan_reply::parse_object(request.body)) {
    if (auto raw = lan_reply::string_member(*body, "mode")) mode = approval_mode_from_raw(*raw);
  }
  if (!mode) return lan_reply::error(400, "expected JSON body {\"mode\": \"safe\"|\"askAll\"|\"auto\"}");
  // A mode that could not be set gives 409 with the gate's own message, so success is reported
  // only after setMode has succeeded.
  if (Status saved = deps.approvals->setMode(*mode); !saved) return lan_reply::error(409, saved.message());
  return lan_reply::json(200, Json{{"success", true}, {"mode", std::string(raw_value(*mode))}});
}

HTTPResponse approvals_list_response(const LanApiDependencies& deps) {
  // Starting from an array makes the reply hold [] when nothing is pending.
  Json list = Json::array();
  for (const PendingApproval& approval : deps.approvals->pendingApprovals()) {
    list.push_back(lan_api::approval_object(approval));
  }
  return lan_reply::json(200, Json{{"success", true}, {"approvals", std::move(list)}});
}

HTTPResponse approval_decide_response(const LanApiDependencies& deps, const std::string& id,
                                      const HTTPRequest& request) {
  // The exact path /api/approvals/mode is matched before this route, but a POST to
  // /api/approvals/mode/x still arrives here with the id "mode/x" and is refused.
  if (id.empty() || id.starts_with("mode")) return lan_reply::error(404, "unknown approval");
  std::optional<std::string> action;
  if (auto body = lan_reply::parse_object(request.body)) action = lan_reply::string_member(*body, "action");
  if (!action) {
    return lan_reply::error(400, "expected JSON body {\"action\": \"approve\"|\"deny\"|\"always_approve\"}");
  }
  // Only the presence of an action string is checked above; its wording is passed to the service
  // as sent. The result has two layers: an error, or an optional that is empty when the id matches
  // no approval.
  auto decided = deps.command_service->decide(id, *action, ConversationCommandService::Source::http);
  if (!decided) return lan_api::submit_error_reply(decided.error());
  if (!*decided) return lan_reply::error(404, "unknown or expired approval");
  const ConversationCommandService::DecisionOutcome& outcome = **decided;
  // Every status other than "denied" is reported as executed, with an empty commandId when the
  // outcome has none.
  if (outcome.status == "denied") return lan_reply::json(200, Json{{"success", true}, {"status", "denied"}});
  return lan_reply::json(
      200, Json{{"success", true}, {"status", "executed"}, {"commandId", outcome.commandID.value_or("")}});
}

/// Writes a finished command's result into the default agent's terminal,
/// line by line, on the main executor; the reply does not wait for it.
void echo_result(const LanApiDependencies& deps, const CommandInfo& command) {
  std::shared_ptr<AgentTerminalState> terminal = deps.registry.terminal_state(deps.registry.default_agent_id());
  if (terminal == nullptr) return;
  // The first value present wins, in the order response, raw output, error. An empty response
  // still counts as present and hides the others. The text is copied because the posted task may
  // run after `command` is gone.
  std::string text = command.response ? *command.response
                     : command.raw_output ? *command.raw_output
                     : command.error      ? *command.error
                                          : std::string("(no output)");
  OutputType type = command.status == CommandStatus::failed ? OutputType::error : OutputType::normal;
  // Capturing the shared pointer by value keeps the terminal alive until the task has run.
  post_to_main([terminal, text = std::move(text), type] {
    std::size_t start = 0;
    for (;;) {
      std::size_t end = text.find('\n', start);
      // The part after the last newline is written too: "a\nb" gives two lines, "a\n" gives "a"
      // and an empty line, and an empty text gives one empty line.
      terminal->append_line(text.substr(start, end == std::string::npos ? std::string::npos : end - start), type);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    terminal->set_status(AgentStatus::idle);
  });
}

// Optional members are left out when they have no value, not sent as null, so a client must test
// for their presence.
Json command_object(const CommandInfo& command) {
  Json object = Json::object();
  object["commandId"] = command.command_id;
  object["sessionId"] = command.session_id;
  object["status"] = std::string(raw_value(command.status));
  object["createdAt"] = command.created_at.iso8601();
  if (command.response) object["response"] = *command.response;
  if (command.raw_output) object["rawOutput"] = *command.raw_output;
  if (command.error) object["error"] = *command.error;
  if (command.failure_reason) object["failureReason"] = *command.failure_reason;
  if (command.model_id) object["modelId"] = *command.model_id;
  // Rounds to one decimal place: 12.34 becomes 123.4, rounds to 123 and is sent as 12.3.
  if (command.duration) object["duration"] = std::round(*command.duration * 10.0) / 10.0;
  if (command.completed_at) object["completedAt"] = command.completed_at->iso8601();
  return object;
}

HTTPResponse command_response(const LanApiDependencies& deps, CommandEchoLog& echoed, const std::string& id) {
  std::optional<CommandInfo> command;
  if (!id.empty()) command = deps.commands->get(id);
  if (!command) return lan_reply::error(404, "unknown commandId");
  // The order of the two tests matters. Claiming first would let a poll of a still open command
  // use up its id, and the result would then not be echoed when it finished. Later polls get the
  // same reply without the echo.
  if (!is_open(command->status) && echoed.claim(id)) echo_result(deps, *command);
  return lan_reply::json(200, command_object(*command));
}

}  // namespace

void register_message_routes(HTTPAPI& api, Deps deps) {
  // One log is shared by all requests to the command_result handler. A log made per request would
  // be empty each time and would echo on every poll.
  auto echoed = std::make_shared<CommandEchoLog>();
  api.register_handler(LanRoute::message, [deps](const RouteMatch&, const HTTPRequest& r) {
    return message_response(*deps, r);
  });
  api.register_handler(LanRoute::approval_mode, [deps](const RouteMatch&, const HTTPRequest&) {
    return lan_reply::json(200,
                           Json{{"success", true}, {"mode", std::string(raw_value(deps->approvals->currentMode()))}});
  });
  api.register_handler(LanRoute::set_approval_mode, [deps](const RouteMatch&, const HTTPRequest& r) {
    return set_approval_mode_response(*deps, r);
  });
  api.register_handler(LanRoute::approvals_list, [deps](const RouteMatch&, const HTTPRequest&) {
    return approvals_list_response(*deps);
  });
  api.register_handler(LanRoute::approval_decide, [deps](const RouteMatch& m, const HTTPRequest& r) {
    return approval_decide_response(*deps, m.id, r);
  });
  api.register_handler(LanRoute::command_result, [deps, echoed](const RouteMatch& m, const HTTPRequest&) {
    return command_response(*deps, *echoed, m.id);
  });
}

}  // namespace quorvane
