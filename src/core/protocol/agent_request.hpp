// One request to the agent service's local socket: a command word, for
// "send" the message text, and when the caller stops waiting for the answer.
// Travels as one compact JSON line. Plain value; share freely.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane {

struct AgentRequest {
  std::string cmd;                  ///< "status", "send", "start", "stop" or "attach"
  std::optional<std::string> text;  ///< the message for "send"
  /// When the caller stops waiting for the answer, as a reading of the
  /// steady clock in milliseconds (`clock_reading`): the service and its
  /// callers run on one machine and share that clock. Absent: not told.
  std::optional<std::int64_t> deadline = std::nullopt;

  bool operator==(const AgentRequest&) const = default;

  /// The steady clock's time point `t` as a `deadline` value, and back.
  static std::int64_t clock_reading(std::chrono::steady_clock::time_point t);
  static std::chrono::steady_clock::time_point clock_time(std::int64_t reading);

  /// Keys "cmd" and, when present, "text" and "deadline".
  OrderedJson to_json() const;
  /// The compact JSON object followed by one line feed.
  std::string encode_line() const;
  /// Requires "cmd" (a string); "text" and "deadline" (an integer) may be
  /// missing or null; other keys are ignored. Fails with the reader's
  /// message ("key not found: cmd", ...).
  static Result<AgentRequest> decode(const Json& json);
  /// Parses one line (a trailing line feed is allowed); fails with
  /// "invalid JSON" when the text is not JSON, else as `decode`.
  static Result<AgentRequest> parse(std::string_view line);
};

}  // namespace quorvane
