// The companion-app protocol's record of one coding agent (`Agent`) with its
// enumerations `AgentExecutionMode` and the protocol's own `AgentStatus`
// (distinct from the agent registry's status, never converted into it).
// Plain values: build, copy and encode on any thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "protocol/raw_enum.hpp"

namespace quorvane::protocol {

enum class AgentExecutionMode { session, headless };
enum class AgentStatus { unknown, installed, idle, running, working, stopped, unavailable };

struct Agent {
  std::string id;
  std::string name;
  std::string type;  ///< the protocol snapshot fills it with the agent's id
  AgentExecutionMode execution_mode = AgentExecutionMode::headless;
  AgentStatus status = AgentStatus::unknown;
  std::optional<std::string> version;           ///< left out of the JSON when absent
  std::map<std::string, std::string> metadata;  ///< always encoded, even when empty

  bool operator==(const Agent&) const = default;
};

/// Keys "id", "name", "type", "executionMode", "status", ["version"], "metadata".
OrderedJson encode(const Agent& agent);
/// Fails on a missing required key ("metadata" included), a wrong JSON type or
/// an unknown raw value; "version" may be missing or null.
Result<Agent> decode_agent(const Json& json);

}  // namespace quorvane::protocol

namespace quorvane {
template <>
struct RawEnum<protocol::AgentExecutionMode> {
  using E = protocol::AgentExecutionMode;
  static constexpr std::array<std::pair<E, std::string_view>, 2> entries{{
      {E::session, "session"},
      {E::headless, "headless"},
  }};
};
template <>
struct RawEnum<protocol::AgentStatus> {
  using E = protocol::AgentStatus;
  static constexpr std::array<std::pair<E, std::string_view>, 7> entries{{
      {E::unknown, "unknown"},
      {E::installed, "installed"},
      {E::idle, "idle"},
      {E::running, "running"},
      {E::working, "working"},
      {E::stopped, "stopped"},
      {E::unavailable, "unavailable"},
  }};
};
}  // namespace quorvane
