// The reply of the agent service, the session operations and the command
// runner: "ok" and optional details. Travels unchanged onto the local socket
// as one compact JSON line, and the LAN API turns it into an HTTP reply.
// Plain value; share freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane {

struct AgentResponse {
  bool ok = false;
  std::optional<std::string> status;      ///< "running"/"exited", or a command status
  std::optional<std::int32_t> pid;        ///< the OpenCode child while it runs
  std::optional<std::string> session_id;  ///< JSON key "sessionID" (capital D)
  std::optional<std::string> cwd;
  std::optional<std::string> message;     ///< a confirmation such as "Session started"
  std::optional<std::string> error;       ///< the failure text when `ok` is false
  std::optional<std::string> command_id;  ///< JSON key "commandId" (small d)

  bool operator==(const AgentResponse&) const = default;

  /// ok true, `message` as given, everything else absent.
  static AgentResponse success(std::optional<std::string> message = std::nullopt);
  /// ok false, `error` set, everything else absent.
  static AgentResponse failure(std::string error);

  /// "ok" and each present optional, in declaration order.
  OrderedJson to_json() const;
  /// The compact JSON object followed by one line feed, e.g.
  /// {"ok":false,"error":"No active OpenCode session."}\n
  std::string encode_line() const;
  /// Requires "ok" (a boolean); optionals may be missing or null; "pid" must
  /// be an integer within 32 bits; unknown keys are ignored.
  static Result<AgentResponse> decode(const Json& json);
  /// Parses one line (a trailing line feed is allowed); "invalid JSON" when
  /// the text is not JSON, else as `decode`.
  static Result<AgentResponse> parse(std::string_view line);
};

}  // namespace quorvane
