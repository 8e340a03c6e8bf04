/*
 * Converts three of the payload records to and from JSON, each through its own field table, and
 * decides which payload type belongs to which event kind. `ActiveAgentChange` and
 * `ConversationRef` have no JSON form here.
 */
#include "protocol/desktop_event_payloads.hpp"

#include <tuple>

#include "base/json_record.hpp"

namespace quorvane {

namespace {

using json::field;

const auto kDeltaFields = std::make_tuple(
    field("conversationId", &ConversationDelta::conversationId), field("commandId", &ConversationDelta::commandId),
    field("text", &ConversationDelta::text), field("done", &ConversationDelta::done));

const auto kSetupLogFields = std::make_tuple(field("task", &EnvSetupLog::task), field("line", &EnvSetupLog::line));

// `error` is optional, so an absent one is left out of the object, while "" is a present value and
// is written.
const auto kSetupDoneFields = std::make_tuple(field("task", &EnvSetupDone::task), field("ok", &EnvSetupDone::ok),
                                              field("error", &EnvSetupDone::error));

}  // namespace

// Looks only at the type held, never at its contents: `refreshAgents` with an `EnvSetupLog` gives
// false, but an `EnvSetupLog` with empty strings still fits `envSetupLog`. `DesktopEventBus::post`
// does not call this.
bool payload_fits(DesktopEvent event, const DesktopEventPayload& payload) {
  switch (event) {
    case DesktopEvent::activeAgentChanged:
      return std::holds_alternative<ActiveAgentChange>(payload);
    case DesktopEvent::activeConversationChanged:
    case DesktopEvent::conversationsChanged:
      // Both kinds may come without a conversation, so `std::monostate` fits as well as a
      // reference.
      return std::holds_alternative<ConversationRef>(payload) || std::holds_alternative<std::monostate>(payload);
    case DesktopEvent::conversationDelta:
      return std::holds_alternative<ConversationDelta>(payload);
    case DesktopEvent::envSetupLog:
      return std::holds_alternative<EnvSetupLog>(payload);
    case DesktopEvent::envSetupDone:
      return std::holds_alternative<EnvSetupDone>(payload);
    case DesktopEvent::terminalUpdated:
    case DesktopEvent::runtimeStateChanged:
    case DesktopEvent::pairingRevealed:
    case DesktopEvent::refreshAgents:
      return std::holds_alternative<std::monostate>(payload);
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so
  // compilers that check enum switches can point out a newly added kind.
  return false;
}

OrderedJson ConversationDelta::to_json() const { return json::encode_record(*this, kDeltaFields); }
Result<ConversationDelta> ConversationDelta::decode(const Json& j) {
  return json::decode_record<ConversationDelta>(j, kDeltaFields);
}

OrderedJson EnvSetupLog::to_json() const { return json::encode_record(*this, kSetupLogFields); }
Result<EnvSetupLog> EnvSetupLog::decode(const Json& j) { return json::decode_record<EnvSetupLog>(j, kSetupLogFields); }

OrderedJson EnvSetupDone::to_json() const { return json::encode_record(*this, kSetupDoneFields); }
Result<EnvSetupDone> EnvSetupDone::decode(const Json& j) { return json::decode_record<EnvSetupDone>(j, kSetupDoneFields); }

}  // namespace quorvane
