/*
 * Builds the ready-made change notices of the protocol. Each factory fills only the payload fields
 * its event is about, turns an enumeration argument into its raw text, and hands the payload to
 * `make`, which adds the type name and the time stamp.
 */
#include "protocol/event.hpp"

namespace quorvane::protocol {
namespace {

// The clock is read here, so the stamp marks when the factory ran. `type` is copied because an
// `Event` owns its text.
Event make(std::string_view type, EventPayload payload) {
  return Event(std::string(type), std::move(payload), Date::now());
}

}  // namespace

Event Event::device_status_changed(std::string device_id, DeviceStatus status) {
  EventPayload p;
  p.device_id = std::move(device_id);
  p.status = std::string(raw_value(status));
  return make(EventType::deviceStatusChanged, std::move(p));
}

Event Event::agent_status_changed(std::string agent_id, AgentStatus status) {
  EventPayload p;
  p.agent_id = std::move(agent_id);
  p.status = std::string(raw_value(status));
  return make(EventType::agentStatusChanged, std::move(p));
}

Event Event::session_updated(std::string session_id, SessionLifecycle status) {
  EventPayload p;
  p.session_id = std::move(session_id);
  p.status = std::string(raw_value(status));
  return make(EventType::sessionUpdated, std::move(p));
}

Event Event::session_completed(std::string session_id, std::optional<std::string> summary) {
  EventPayload p;
  p.session_id = std::move(session_id);
  p.status = "completed";
  // No summary leaves "content" out of the JSON, while an empty string is still encoded as "".
  p.content = std::move(summary);
  return make(EventType::sessionCompleted, std::move(p));
}

Event Event::session_failed(std::string session_id, std::optional<std::string> reason) {
  EventPayload p;
  p.session_id = std::move(session_id);
  p.status = "failed";
  p.content = std::move(reason);
  return make(EventType::sessionFailed, std::move(p));
}

Event Event::message_appended(std::string conversation_id, std::string message_id, MessageRole role,
                              std::string content) {
  EventPayload p;
  p.conversation_id = std::move(conversation_id);
  p.message_id = std::move(message_id);
  p.content = std::move(content);
  // The payload has no member for the role, so it travels as raw text in `extra`.
  p.extra.emplace("role", std::string(raw_value(role)));
  return make(EventType::messageAppended, std::move(p));
}

}  // namespace quorvane::protocol
