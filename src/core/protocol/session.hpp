// The companion-app protocol's record of one agent session (`Session`) with
// its enumerations `SessionLifecycle` and `SessionMode`; the failure reason
// is in failure_reason.hpp. Plain values: build, copy and encode on any thread.
#pragma once

#include <optional>
#include <string>

#include "base/date.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "protocol/date_strategy.hpp"
#include "protocol/failure_reason.hpp"
#include "protocol/raw_enum.hpp"

namespace quorvane::protocol {

enum class SessionLifecycle { created, queued, running, completed, failed, stopped };
enum class SessionMode { interactive, attach, headless };

struct Session {
  Session() = default;
  /// `model_id` and `failure_reason` start absent; producers assign them later.
  Session(std::string id_, std::string device_id_, std::string agent_id_, std::optional<std::string> project_,
          SessionLifecycle status_, SessionMode mode_, Date created_at_, Date updated_at_)
      : id(std::move(id_)),
        device_id(std::move(device_id_)),
        agent_id(std::move(agent_id_)),
        project(std::move(project_)),
        status(status_),
        mode(mode_),
        created_at(created_at_),
        updated_at(updated_at_) {}

  std::string id;
  std::string device_id;
  std::string agent_id;
  std::optional<std::string> model_id;
  std::optional<std::string> project;
  SessionLifecycle status = SessionLifecycle::created;
  SessionMode mode = SessionMode::interactive;
  std::optional<FailureReason> failure_reason;
  Date created_at;
  Date updated_at;

  bool operator==(const Session&) const = default;
};

/// Keys "id", "deviceId", "agentId", ["modelId"], ["project"], "status", "mode",
/// ["failureReason"], "createdAt", "updatedAt"; absent optionals are left out.
OrderedJson encode(const Session& session, DateStrategy dates);
/// Dates must be in the form of `dates`. Fails on a missing required key, a
/// wrong JSON type or an unknown raw value; optionals may be missing or null.
Result<Session> decode_session(const Json& json, DateStrategy dates);

}  // namespace quorvane::protocol

namespace quorvane {
template <>
struct RawEnum<protocol::SessionLifecycle> {
  using E = protocol::SessionLifecycle;
  static constexpr std::array<std::pair<E, std::string_view>, 6> entries{{
      {E::created, "created"},
      {E::queued, "queued"},
      {E::running, "running"},
      {E::completed, "completed"},
      {E::failed, "failed"},
      {E::stopped, "stopped"},
  }};
};
template <>
struct RawEnum<protocol::SessionMode> {
  using E = protocol::SessionMode;
  static constexpr std::array<std::pair<E, std::string_view>, 3> entries{{
      {E::interactive, "interactive"},
      {E::attach, "attach"},
      {E::headless, "headless"},
  }};
};
}  // namespace quorvane
