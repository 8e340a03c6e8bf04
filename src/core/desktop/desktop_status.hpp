// The status snapshot the desktop polls: host, default agent, the
// interactive session, the detected agents, LAN port and address, the
// Bonjour flag, platform, version, device id, active agent and conversation,
// and the core's runtime state. Rebuilt whole on every request.
//
// Records are plain values (JSON keys equal the field names; absent optionals
// are left out); `current` reads its sources on the caller's thread, each
// source guarding itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agents/detected_agent.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "protocol/agent_response.hpp"

namespace quorvane {

/// One detected agent tool as the desktop lists it.
struct DesktopStatusAgent {
  std::string id;
  std::string name;
  bool installed = false;
  bool active = false;  ///< the id equals the default agent id
  std::optional<std::string> executable;
  std::optional<std::string> version;

  OrderedJson to_json() const;
  static Result<DesktopStatusAgent> decode(const Json& json);
  bool operator==(const DesktopStatusAgent&) const = default;
};

/// The interactive session as the desktop shows it.
struct DesktopStatusSession {
  std::string id;
  std::string agent;      ///< the default agent id
  std::string agentName;  ///< its display name
  std::string status = "online";

  OrderedJson to_json() const;
  static Result<DesktopStatusSession> decode(const Json& json);
  bool operator==(const DesktopStatusSession&) const = default;
};

struct DesktopStatus {
  std::string host;
  std::string defaultAgent;
  std::optional<DesktopStatusSession> session;
  std::vector<DesktopStatusAgent> agents;
  std::uint16_t port = 8787;
  std::optional<std::string> lanIp;
  bool mdnsRunning = false;
  std::string platform = "Linux";
  std::string version;
  std::string deviceId;
  std::string activeAgentId;
  std::optional<std::string> activeConversationId;
  std::string runtimeState;

  OrderedJson to_json() const;
  static Result<DesktopStatus> decode(const Json& json);
  bool operator==(const DesktopStatus&) const = default;

  /// Where `current` reads the machine's state; every function must be set.
  struct Sources {
    std::function<std::vector<DetectedAgent>()> discover_agents;  ///< cached discovery
    std::function<std::string()> default_agent_id;                ///< read under the registry's lock
    std::function<std::string(const std::string&)> agent_name;    ///< display name of an agent id
    std::function<AgentResponse()> session_status;                ///< the session manager's current status
    std::function<std::string()> host_name;                       ///< localized name, else host name
    std::function<std::string()> device_id;                       ///< loads or creates the identity
    std::function<std::optional<std::string>()> active_conversation;
  };

  /// The snapshot, reading the sources in this order: agents, default agent,
  /// session, host, device id, active agent (read again), active
  /// conversation. The session is present whenever the session manager
  /// reports a session id, with status "online" whatever the child's state.
  static DesktopStatus current(const Sources& sources, std::uint16_t port, const std::optional<std::string>& lan_ip,
                               bool mdns_running, const std::string& runtime_state);

  /// The application's version: "1.0.0" unless the build names another.
  static std::string appVersion();
};

/// One row per detected agent, in order; `active` marks `default_agent_id`.
std::vector<DesktopStatusAgent> desktop_status_agents(const std::vector<DetectedAgent>& detected,
                                                      const std::string& default_agent_id);

}  // namespace quorvane
