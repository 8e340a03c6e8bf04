// The protocol-state snapshot: the system's live state projected into the
// companion protocol's own records (this computer as a device, the agent
// tools, the providers configured in them, the sessions and one
// conversation per command), read afresh on every call. Stores nothing.
//
// It reads the rest of the system only through `Sources`, whose functions
// must each be safe to call from any thread; the snapshot itself takes no
// lock and is not atomic across its parts. Immutable after construction;
// share freely.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_info.hpp"
#include "protocol/agent.hpp"
#include "protocol/agent_response.hpp"
#include "protocol/conversation.hpp"
#include "protocol/device.hpp"
#include "protocol/provider.hpp"
#include "protocol/session.hpp"
#include "lan/http_response.hpp"
#include "lan/lan_router.hpp"
#include "session/session_info.hpp"

namespace quorvane {

class ProtocolStateService {
 public:
  /// One agent tool as discovery reports it.
  struct DetectedTool {
    std::string id;
    std::string name;
    bool installed = false;
    std::optional<std::string> version;
    std::optional<std::string> path;
  };

  /// One agent tool's own configuration as its reader reports it.
  struct ToolConfig {
    std::vector<protocol::Provider> providers;
    std::optional<std::string> active_model_id;
    std::optional<std::string> error;
  };

  struct Sources {
    /// The computer's user-visible name, when it has one.
    std::function<std::optional<std::string>()> localized_name;
    /// The network host name.
    std::function<std::string()> host_name;
    /// This process's id.
    std::function<long()> process_id;
    /// The session record, or none when it is missing or unreadable.
    std::function<std::optional<SessionInfo>()> load_session;
    /// The session manager's current status.
    std::function<AgentResponse()> current_status;
    /// Every command record, oldest first.
    std::function<std::vector<CommandInfo>()> all_commands;
    std::function<std::string()> default_agent_id;
    std::function<std::optional<std::string>(const std::string& agent_id)> default_model;
    /// Every catalogued agent tool in catalogue order (cached discovery).
    std::function<std::vector<DetectedTool>()> detected_agents;
    /// The configuration of "opencode", "claude-code", "codex" or "pi"; none
    /// for any other id.
    std::function<std::optional<ToolConfig>(const std::string& agent_id)> read_config;
    /// The service process's current directory.
    std::function<std::string()> current_directory;
  };

  struct Snapshot {
    protocol::Device device;
    std::vector<protocol::Agent> agents;
    std::vector<protocol::Provider> providers;
    std::vector<protocol::Session> sessions;
    std::vector<protocol::Conversation> conversations;
  };

  /// The agent metadata key that carries a configuration reader's error.
  static constexpr const char* kConfigErrorKey = "configError";

  explicit ProtocolStateService(Sources sources);

  /// Builds a snapshot now.
  Snapshot snapshot() const;
  /// The snapshot's JSON: keys "device", "agents", "providers", "sessions",
  /// "conversations"; every object's keys sorted, pretty-printed, dates as
  /// ISO 8601 text with whole seconds.
  static std::string encode(const Snapshot& snapshot);
  /// GET /api/protocol/state: 200 "OK" with the encoded snapshot.
  HTTPResponse response() const;

  /// Lower-cased, keeping only a to z, 0 to 9 and "-"; "unknown-device" when nothing is left.
  static std::string slug(std::string_view text);
  /// "starting" created, "running" running, "exited" stopped, "failed" failed, anything else created.
  static protocol::SessionLifecycle map_session_status(std::string_view status);

  std::string device_id() const;
  protocol::Device device_projection(bool online) const;
  std::vector<protocol::Agent> agent_projections(const std::string& default_agent_id) const;
  std::vector<protocol::Provider> provider_projections(const std::vector<protocol::Agent>& agents) const;
  std::vector<protocol::Session> session_projections(const std::vector<CommandInfo>& commands,
                                                     const std::string& device_id) const;
  static std::vector<protocol::Conversation> conversation_projections(const std::vector<CommandInfo>& commands);

 private:
  std::string display_name() const;

  Sources sources_;
};

class AgentDiscovery;
class CommandStore;
class SessionManager;

/// The sources of the running system: names from `host_names`, this process,
/// `sessions`' record and status, `commands`, `discovery` (cached), the
/// agents' own configuration files and the process's current directory.
/// The agent registry's default agent and default models come from the
/// caller. Every reference must outlive the sources.
ProtocolStateService::Sources system_protocol_state_sources(
    SessionManager& sessions, CommandStore& commands, AgentDiscovery& discovery,
    std::function<std::string()> default_agent_id,
    std::function<std::optional<std::string>(const std::string& agent_id)> default_model);

/// Answers GET /api/protocol/state on `api` with `service`'s snapshot.
void register_protocol_state_route(HTTPAPI& api, std::shared_ptr<const ProtocolStateService> service);

}  // namespace quorvane
