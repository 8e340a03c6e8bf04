// `AgentInfo`: one agent registered by the agent registry, with the
// registry's own `AgentStatus` (idle, running, error, stopped; distinct from
// the companion protocol's agent status). Plain values; JSON keys equal the
// field names, all required. Share freely.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "base/result.hpp"
#include "protocol/raw_enum.hpp"

namespace quorvane {

enum class AgentStatus { idle, running, error, stopped };

template <>
struct RawEnum<AgentStatus> {
  static constexpr std::array<std::pair<AgentStatus, std::string_view>, 4> entries{{
      {AgentStatus::idle, "idle"},
      {AgentStatus::running, "running"},
      {AgentStatus::error, "error"},
      {AgentStatus::stopped, "stopped"},
  }};
};

struct AgentInfo {
  std::string id;
  std::string name;
  AgentStatus status = AgentStatus::idle;

  bool operator==(const AgentInfo&) const = default;
};

/// Keys "id", "name", "status".
inline OrderedJson encode(const AgentInfo& info) {
  OrderedJson j = OrderedJson::object();
  j["id"] = info.id;
  j["name"] = info.name;
  j["status"] = std::string(raw_value(info.status));
  return j;
}

/// Every key required; "status" must be one of the four raw values.
inline Result<AgentInfo> decode_agent_info(const Json& json) {
  json::ObjectReader r(json);
  AgentInfo info;
  info.id = r.string("id");
  info.name = r.string("name");
  info.status = r.enumeration<AgentStatus>("status", [](std::string_view s) { return from_raw<AgentStatus>(s); });
  if (!r.ok()) return Result<AgentInfo>::error(r.error());
  return info;
}

}  // namespace quorvane
