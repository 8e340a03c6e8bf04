// Helpers shared by the LAN API's handler groups: the reply for a failed
// submission, the approval object, and the one way a message goes into a
// conversation (approval check, then the conversation command service).
// Pure functions over the injected dependencies; thread-safe as they are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "commands/approval_gate.hpp"
#include "commands/conversation_record.hpp"
#include "lan/http_response.hpp"
#include "lan/lan_api.hpp"

namespace quorvane::lan_api {

/// The reply for a failed submission: 400/404/409 with the reason phrase
/// "Error", or 500 "Internal Server Error" for any other error.
HTTPResponse submit_error_reply(const SubmitFailure& failure);

/// The status a failed submission stands for (400, 404, 409 or 500).
int submit_error_status(const SubmitFailure& failure);

/// {"id", "text", "reasons": [{"code", "detail"}], "createdAt": ISO 8601}.
Json approval_object(const PendingApproval& approval);

/// A record's API object as a plain JSON value.
Json plain(const OrderedJson& value);

/// True when `id` is one of the four catalog agent ids, exactly.
bool is_catalog_agent(std::string_view id);

/// What became of a message sent into a conversation.
struct MessageOutcome {
  std::optional<PendingApproval> pending;  ///< held by the approval gate
  std::optional<SubmitSuccess> success;    ///< submitted
  std::optional<SubmitFailure> failure;    ///< the submission failed
};

/// Asks the approval gate about `text` with the conversation's own mode
/// (exact "safe", "askAll" or "auto"; otherwise the gate's mode), then
/// submits it when allowed. `text` goes on exactly as received.
MessageOutcome send_into_conversation(const LanApiDependencies& deps, const std::string& text,
                                      const ConversationRecord& record);

/// Posts through `deps.post_event`, or the shared event bus when unset.
void post_event(const LanApiDependencies& deps, DesktopEvent event, std::optional<std::any> payload);

}  // namespace quorvane::lan_api
