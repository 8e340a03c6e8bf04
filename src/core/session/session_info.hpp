// The record of the one interactive OpenCode session, kept in
// "~/.quorvane/session.json": compact JSON, keys in declaration order, the
// optional fields left out when absent, `createdAt` as seconds since
// 2001-01-01. Plain value; share freely.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/date.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "protocol/raw_enum.hpp"

namespace quorvane {

enum class SessionStatus { starting, running, exited, failed };

template <>
struct RawEnum<SessionStatus> {
  static constexpr std::array<std::pair<SessionStatus, std::string_view>, 4> entries{{
      {SessionStatus::starting, "starting"},
      {SessionStatus::running, "running"},
      {SessionStatus::exited, "exited"},
      {SessionStatus::failed, "failed"},
  }};
};

struct SessionInfo {
  std::string id;                        ///< the session's id, upper-case UUID text
  std::int32_t pid = 0;                  ///< the OpenCode child while it was alive, else 0
  std::int32_t agent_pid = 0;            ///< JSON "agentPID": the process that wrote the record
  std::string cwd;
  SessionStatus status = SessionStatus::starting;
  Date created_at;                       ///< JSON "createdAt": when the session was (re)started
  std::optional<std::int32_t> exit_code; ///< JSON "exitCode": the stopped child's decoded code
  std::optional<std::int64_t> http_port; ///< JSON "httpPort": the LAN API port
  std::optional<std::string> http_ip;    ///< JSON "httpIP": the LAN address the API is bound to

  bool operator==(const SessionInfo&) const = default;

  OrderedJson to_json() const;
  /// The file's bytes: compact JSON without a trailing line feed.
  std::string encode() const;
  /// Requires id (a UUID), pid, agentPID, cwd, status (one of the four raw
  /// values), createdAt; the optional fields may be missing or null.
  static Result<SessionInfo> decode(const Json& json);
  /// "invalid JSON" when the text is not JSON, else as `decode`.
  static Result<SessionInfo> parse(std::string_view text);
};

}  // namespace quorvane
