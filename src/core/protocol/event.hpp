// The companion-app protocol's change notices: `Event` (a dotted type name, a
// time stamp and an `EventPayload`), the ten `EventType` names and the
// factories for the common events. Nothing in the system sends them yet; they
// fix the form a sender and the companion app agree on. Plain values and
// constants: build, copy and encode on any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/date.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "protocol/agent.hpp"
#include "protocol/conversation.hpp"
#include "protocol/date_strategy.hpp"
#include "protocol/device.hpp"
#include "protocol/session.hpp"

namespace quorvane::protocol {

/// The event type names. Any other text is accepted as a type too.
namespace EventType {
inline constexpr std::string_view deviceStatusChanged = "device.statusChanged";
inline constexpr std::string_view agentDiscovered = "agent.discovered";
inline constexpr std::string_view agentStatusChanged = "agent.statusChanged";
inline constexpr std::string_view sessionCreated = "session.created";
inline constexpr std::string_view sessionUpdated = "session.updated";
inline constexpr std::string_view sessionCompleted = "session.completed";
inline constexpr std::string_view sessionFailed = "session.failed";
inline constexpr std::string_view conversationCreated = "conversation.created";
inline constexpr std::string_view conversationUpdated = "conversation.updated";
inline constexpr std::string_view messageAppended = "message.appended";
}  // namespace EventType

struct EventPayload {
  std::optional<std::string> device_id;
  std::optional<std::string> agent_id;
  std::optional<std::string> session_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> message_id;
  std::optional<std::string> status;  ///< a status raw value, kept as plain text
  std::optional<std::string> content;
  std::map<std::string, std::string> extra;  ///< always encoded, even when empty

  bool operator==(const EventPayload&) const = default;
};

struct Event {
  Event() = default;
  Event(std::string type_, EventPayload payload_, Date timestamp_)
      : type(std::move(type_)), timestamp(timestamp_), payload(std::move(payload_)) {}

  std::string type;
  Date timestamp;
  EventPayload payload;

  bool operator==(const Event&) const = default;

  // Factories: the time stamp is the current time; unnamed payload fields stay
  // absent and `extra` is empty unless said otherwise.
  /// "device.statusChanged" with `device_id` and `status`.
  static Event device_status_changed(std::string device_id, DeviceStatus status);
  /// "agent.statusChanged" with `agent_id` and `status`.
  static Event agent_status_changed(std::string agent_id, AgentStatus status);
  /// "session.updated" with `session_id` and `status`.
  static Event session_updated(std::string session_id, SessionLifecycle status);
  /// "session.completed" with `session_id`, status "completed" and the summary as `content`.
  static Event session_completed(std::string session_id, std::optional<std::string> summary = std::nullopt);
  /// "session.failed" with `session_id`, status "failed" and the reason text as `content`.
  static Event session_failed(std::string session_id, std::optional<std::string> reason = std::nullopt);
  /// "message.appended" with the ids, `content` and extra {"role": <raw role>}.
  static Event message_appended(std::string conversation_id, std::string message_id, MessageRole role,
                                std::string content);
};

/// Optional keys only when present, then "extra".
OrderedJson encode(const EventPayload& payload);
/// Keys "type", "timestamp", "payload".
OrderedJson encode(const Event& event, DateStrategy dates);
/// Fails on a missing "extra" or a wrong JSON type; any text is a valid "status".
Result<EventPayload> decode_event_payload(const Json& json);
/// Fails on a missing "type", "timestamp" or "payload"; any text is a valid type.
Result<Event> decode_event(const Json& json, DateStrategy dates);

}  // namespace quorvane::protocol
