#include "lan/lan_api_common.hpp"

#include "agents/agent_discovery.hpp"

namespace quorvane::lan_api {

namespace {
/// The reason the gate records for a message held in the "askAll" mode.
constexpr std::string_view kAskAllReasonCode = "ask_all";
}  // namespace

int submit_error_status(const ConversationCommandService::SubmitError& error) {
  using Kind = ConversationCommandService::SubmitError::Kind;
  switch (error.kind) {
    case Kind::emptyText:
    case Kind::textHasNul: return 400;
    case Kind::conversationNotFound: return 404;
    case Kind::conversationArchived:
    case Kind::conversationHasNoText:
    case Kind::sendFailed: break;
  }
  return 409;
}

HTTPResponse submit_error_reply(const ConversationCommandService::SubmitError& error) {
  // A text no agent can take is a body the route cannot use.
  if (error.kind == ConversationCommandService::SubmitError::Kind::textHasNul) {
    return HTTPResponse::error(400, "Bad Request", describe(error));
  }
  return HTTPResponse::error(submit_error_status(error), "Error", describe(error));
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

void post_event(const LanApiDependencies& deps, DesktopEvent event, DesktopEventPayload payload) {
  if (deps.post_event) deps.post_event(event, std::move(payload));
}

}  // namespace quorvane::lan_api
