#include "lan/lan_api_common.hpp"

#include "agents/agent_discovery.hpp"
#include "commands/approval_mode.hpp"
#include "protocol/desktop_event_bus.hpp"

namespace quorvane::lan_api {

namespace {
/// The reason the gate records for a message held in the "askAll" mode.
constexpr std::string_view kAskAllReasonCode = "ask_all";
}  // namespace

int submit_error_status(const SubmitFailure& failure) {
  switch (failure.kind) {
    case SubmitErrorKind::emptyText: return 400;
    case SubmitErrorKind::conversationNotFound: return 404;
    case SubmitErrorKind::conversationArchived:
    case SubmitErrorKind::conversationHasNoText:
    case SubmitErrorKind::sendFailed: return 409;
    case SubmitErrorKind::other: break;
  }
  return 500;
}

HTTPResponse submit_error_reply(const SubmitFailure& failure) {
  switch (failure.kind) {
    case SubmitErrorKind::emptyText: return HTTPResponse::error(400, "Error", "text is empty");
    case SubmitErrorKind::conversationNotFound: return HTTPResponse::error(404, "Error", "conversation not found");
    case SubmitErrorKind::conversationArchived:
      return HTTPResponse::error(409, "Error", "conversation is archived — restore it first");
    case SubmitErrorKind::conversationHasNoText:
      return HTTPResponse::error(409, "Error", "approval has no command text");
    case SubmitErrorKind::sendFailed:
      return HTTPResponse::error(409, "Error", failure.message.empty() ? "send failed" : failure.message);
    case SubmitErrorKind::other: break;
  }
  return HTTPResponse::error(500, "Internal Server Error", failure.message);
}

Json approval_object(const PendingApproval& approval) {
  Json reasons = Json::array();
  // A message held only because every message is held ("askAll") shows no reasons.
  for (const DangerHit& hit : approval.reasons) {
    if (hit.code == kAskAllReasonCode) continue;
    reasons.push_back(Json{{"code", hit.code}, {"detail", hit.detail}});
  }
  Json object = Json::object();
  object["id"] = approval.id;
  object["text"] = approval.text;
  object["reasons"] = std::move(reasons);
  object["createdAt"] = approval.createdAt.iso8601();
  return object;
}

Json plain(const OrderedJson& value) { return Json(value); }

bool is_catalog_agent(std::string_view id) { return AgentDiscovery::definition(id) != nullptr; }

MessageOutcome send_into_conversation(const LanApiDependencies& deps, const std::string& text,
                                      const ConversationRecord& record) {
  MessageOutcome outcome;
  std::optional<ApprovalMode> mode;
  if (record.approval_mode) mode = approval_mode_from_raw(*record.approval_mode);
  ApprovalGate::Decision decision = deps.approvals->check(text, mode, record.id);
  if (decision.pending) {
    outcome.pending = std::move(decision.pending);
    return outcome;
  }
  auto submitted = deps.command_service.execute(text, record.id);
  if (submitted) {
    outcome.success = std::move(*submitted);
  } else {
    outcome.failure = submitted.error();
  }
  return outcome;
}

void post_event(const LanApiDependencies& deps, DesktopEvent event, std::optional<std::any> payload) {
  if (deps.post_event) {
    deps.post_event(event, std::move(payload));
  } else {
    DesktopEventBus::shared().post(event, std::move(payload));
  }
}

}  // namespace quorvane::lan_api
