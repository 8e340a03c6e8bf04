// The typed payloads of the desktop events, one record per kind of payload,
// and the event as the desktop receives it: its kind and its payload.
//
// Which payload each kind carries (anything else does not fit the kind):
//   "active-agent-changed"         `ActiveAgentChange` (the new agent id)
//   "active-conversation-changed"  `ConversationRef` (the conversation id) or
//                                  none (no conversation is active)
//   "conversations-changed"        `ConversationRef` (the conversation id) or none
//   "conversation-delta"           `ConversationDelta`
//   "env-setup-log"                `EnvSetupLog`
//   "env-setup-done"               `EnvSetupDone`
//   every other kind               none
//
// JSON form of the records: one object whose keys are the field names in
// declaration order; an absent optional is left out. Plain values; copy
// freely across threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "protocol/desktop_event.hpp"

namespace quorvane {

/// The payload of "active-agent-changed".
struct ActiveAgentChange {
  std::string agentId;
  bool operator==(const ActiveAgentChange&) const = default;
};

/// The payload of "active-conversation-changed" and, naming the conversation
/// that changed, of "conversations-changed".
struct ConversationRef {
  std::string id;
  bool operator==(const ConversationRef&) const = default;
};

/// The payload of "conversation-delta": a fragment of a reply in progress.
struct ConversationDelta {
  std::string conversationId;
  std::string commandId;
  std::string text;
  bool done = false;

  OrderedJson to_json() const;
  bool operator==(const ConversationDelta&) const = default;
  static Result<ConversationDelta> decode(const Json& json);
};

/// The payload of "env-setup-log": one line of a task's output.
struct EnvSetupLog {
  std::string task;
  std::string line;

  OrderedJson to_json() const;
  bool operator==(const EnvSetupLog&) const = default;
  static Result<EnvSetupLog> decode(const Json& json);
};

/// The payload of "env-setup-done": a background task has ended; `error`
/// is "" when ok.
struct EnvSetupDone {
  std::string task;
  bool ok = false;
  std::optional<std::string> error;

  OrderedJson to_json() const;
  bool operator==(const EnvSetupDone&) const = default;
  static Result<EnvSetupDone> decode(const Json& json);
};

/// A payload of a desktop event; `std::monostate` is no payload.
using DesktopEventPayload =
    std::variant<std::monostate, ActiveAgentChange, ConversationRef, ConversationDelta, EnvSetupLog, EnvSetupDone>;

/// Where an event came from, stamped by the bus when it is posted.
struct DesktopEventOrigin {
  /// Posted on a thread that was running a call of the desktop window
  /// (`DesktopCallMark`): the window caused it itself.
  bool fromDesktopCall = false;
  /// Its place in the process's one order of events and stamps
  /// (`next_desktop_event_order`): a larger number was taken later.
  std::uint64_t order = 0;
};

/// One desktop event as it is delivered. Two records are equal when their
/// kind and payload are; the origin is not part of the event's value.
struct DesktopEventRecord {
  DesktopEvent event = DesktopEvent::terminalUpdated;
  DesktopEventPayload payload;
  DesktopEventOrigin origin;
  bool operator==(const DesktopEventRecord& o) const { return event == o.event && payload == o.payload; }
};

/// True when `payload` is one the event's kind carries (see above).
bool payload_fits(DesktopEvent event, const DesktopEventPayload& payload);

}  // namespace quorvane
