// Helpers shared by the LAN API's handler groups: the reply for a failed
// submission through the conversation command service, and the approval
// object. Pure functions over the injected dependencies; thread-safe as
// they are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "commands/approval_gate.hpp"
#include "commands/conversation_command_service.hpp"
#include "lan/http_response.hpp"
#include "lan/lan_api.hpp"

namespace quorvane::lan_api {

/// The reply for a failed submission: its status with the reason phrase
/// "Error" and the error's message.
HTTPResponse submit_error_reply(const ConversationCommandService::SubmitError& error);

/// The status a failed submission stands for (400, 404 or 409).
int submit_error_status(const ConversationCommandService::SubmitError& error);

/// {"id", "text", "reasons": [{"code", "detail"}], "createdAt": ISO 8601}.
Json approval_object(const PendingApproval& approval);

/// A record's API object as a plain JSON value.
Json plain(const OrderedJson& value);

/// True when `id` is one of the four catalog agent ids, exactly.
bool is_catalog_agent(std::string_view id);

/// Posts through `deps.post_event`.
void post_event(const LanApiDependencies& deps, DesktopEvent event, DesktopEventPayload payload = {});

}  // namespace quorvane::lan_api
