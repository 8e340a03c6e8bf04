/*
 * Builds the desktop's status snapshot and converts it and its parts to and from JSON. One
 * constant table per record pairs each JSON key with a member, and both directions use that same
 * table, so they cannot drift apart. `DesktopStatus::current` gathers the machine's state through
 * the caller's source functions and combines it with the port, LAN address, Bonjour flag and
 * runtime state passed in. It keeps nothing between calls.
 */
#include "desktop/desktop_status.hpp"

#include <tuple>

#include "base/json_record.hpp"

namespace quorvane {

namespace {

using json::field;
using json::NestedError;

// A member added to the record but not here is neither written nor read back, although the
// defaulted `==` still compares it.
const auto kAgentFields = std::make_tuple(
    field("id", &DesktopStatusAgent::id), field("name", &DesktopStatusAgent::name),
    field("installed", &DesktopStatusAgent::installed), field("active", &DesktopStatusAgent::active),
    field("executable", &DesktopStatusAgent::executable), field("version", &DesktopStatusAgent::version));

const auto kSessionFields = std::make_tuple(
    field("id", &DesktopStatusSession::id), field("agent", &DesktopStatusSession::agent),
    field("agentName", &DesktopStatusSession::agentName), field("status", &DesktopStatusSession::status));

// The entries follow the declaration order of `DesktopStatus`. The session is an optional nested
// record and the agents are a list of records, so each goes through its own table above.
const auto kStatusFields = std::make_tuple(
    field("host", &DesktopStatus::host), field("defaultAgent", &DesktopStatus::defaultAgent),
    json::nested("session", &DesktopStatus::session, NestedError::keyed),
    json::records("agents", &DesktopStatus::agents, NestedError::keyed), field("port", &DesktopStatus::port),
    field("lanIp", &DesktopStatus::lanIp), field("mdnsRunning", &DesktopStatus::mdnsRunning),
    field("platform", &DesktopStatus::platform), field("version", &DesktopStatus::version),
    field("deviceId", &DesktopStatus::deviceId), field("activeAgentId", &DesktopStatus::activeAgentId),
    field("activeConversationId", &DesktopStatus::activeConversationId),
    field("runtimeState", &DesktopStatus::runtimeState));

}  // namespace

OrderedJson DesktopStatusAgent::to_json() const { return json::encode_record(*this, kAgentFields); }
Result<DesktopStatusAgent> DesktopStatusAgent::decode(const Json& j) {
  return json::decode_record<DesktopStatusAgent>(j, kAgentFields);
}

OrderedJson DesktopStatusSession::to_json() const { return json::encode_record(*this, kSessionFields); }
Result<DesktopStatusSession> DesktopStatusSession::decode(const Json& j) {
  return json::decode_record<DesktopStatusSession>(j, kSessionFields);
}

OrderedJson DesktopStatus::to_json() const { return json::encode_record(*this, kStatusFields); }
Result<DesktopStatus> DesktopStatus::decode(const Json& j) { return json::decode_record<DesktopStatus>(j, kStatusFields); }

// A default id that matches no detected agent leaves every row inactive. With agents "a" and "b"
// and default "b", the rows get `active` false and true; whether the agent is installed plays no
// part.
std::vector<DesktopStatusAgent> desktop_status_agents(const std::vector<DetectedAgent>& detected,
                                                      const std::string& default_agent_id) {
  std::vector<DesktopStatusAgent> rows;
  rows.reserve(detected.size());
  for (const DetectedAgent& a : detected) {
    // Filled by position, so the order must match the members of `DesktopStatusAgent`. Swapping
    // the two flags or the two optional strings would still compile.
    rows.push_back(DesktopStatusAgent{a.id, a.name, a.installed, a.id == default_agent_id, a.path, a.version});
  }
  return rows;
}

std::string DesktopStatus::appVersion() {
#ifdef QUORVANE_VERSION
  // The macro must expand to a string literal or something else that converts to `std::string`.
  return QUORVANE_VERSION;
#else
  return "1.0.0";
#endif
}

// Calls every source without checking it, and an empty `std::function` throws when called.
// `platform` is not assigned here and keeps its default.
DesktopStatus DesktopStatus::current(const Sources& sources, std::uint16_t port,
                                     const std::optional<std::string>& lan_ip, bool mdns_running,
                                     const std::string& runtime_state) {
  DesktopStatus status;
  std::vector<DetectedAgent> detected = sources.discover_agents();
  // Read once and used for the agent rows, the session and `defaultAgent`, so these three agree
  // even if the default changes meanwhile.
  std::string default_agent = sources.default_agent_id();
  status.agents = desktop_status_agents(detected, default_agent);
  AgentResponse session = sources.session_status();
  // Without a session id the optional stays empty, and the agent name is not looked up.
  if (session.session_id) {
    status.session = DesktopStatusSession{*session.session_id, default_agent, sources.agent_name(default_agent), "online"};
  }
  status.host = sources.host_name();
  status.version = appVersion();
  status.deviceId = sources.device_id();
  // A second read of the source: if the default changes during the call, this can differ from
  // `defaultAgent` in the same snapshot.
  status.activeAgentId = sources.default_agent_id();
  status.activeConversationId = sources.active_conversation();
  status.defaultAgent = default_agent;
  status.port = port;
  status.lanIp = lan_ip;
  status.mdnsRunning = mdns_running;
  status.runtimeState = runtime_state;
  return status;
}

}  // namespace quorvane
