// One request to the agent service's local socket: a command word and, for
// "send", the message text. Travels as one compact JSON line. Plain value;
// share freely.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane {

struct AgentRequest {
  std::string cmd;                  ///< "status", "send", "start", "stop" or "attach"
  std::optional<std::string> text;  ///< the message for "send"

  bool operator==(const AgentRequest&) const = default;

  /// Keys "cmd" and, when present, "text".
  OrderedJson to_json() const;
  /// The compact JSON object followed by one line feed.
  std::string encode_line() const;
  /// Requires "cmd" (a string); "text" may be missing or null; other keys are
  /// ignored. Fails with the reader's message ("key not found: cmd", ...).
  static Result<AgentRequest> decode(const Json& json);
  /// Parses one line (a trailing line feed is allowed); fails with
  /// "invalid JSON" when the text is not JSON, else as `decode`.
  static Result<AgentRequest> parse(std::string_view line);
};

}  // namespace quorvane
