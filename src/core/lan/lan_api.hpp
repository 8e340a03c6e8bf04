// The LAN API's route handlers beyond pairing and status: messages,
// approvals and command results; agents and models; conversations; session
// start and stop, discovery refresh, folders and working directories.
//
// `register_lan_api_routes` installs every handler on an `HTTPAPI`. The
// handlers reach the rest of the system only through `LanApiDependencies`,
// which the system LAN side fills from its `ProcessCore`
// and tests fill with their own instances. Every store named here guards
// itself with its own lock; a handler holds at most one of those locks at a
// time. Handlers run on the HTTP connection threads, concurrently; none
// throws (the router turns a stray exception into a 500 reply).
#pragma once

#include "protocol/desktop_event_payloads.hpp"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agents/agent_terminal_state.hpp"
#include "base/expected.hpp"
#include "commands/folder_browser.hpp"
#include "protocol/agent_response.hpp"
#include "protocol/desktop_event.hpp"
#include "lan/lan_router.hpp"

namespace quorvane {

class AgentDiscovery;
class AgentManager;
class ApprovalGate;
class CommandStore;
class ConversationStore;
class ConversationCommandService;
class WorkdirPrefs;

/// The agent registry as the LAN API uses it.
struct LanAgentRegistry {
  /// The default (and active) agent's id, possibly empty.
  std::function<std::string()> default_agent_id;
  /// Stores a new default agent after checking it; the error's description
  /// ("Unknown agent: …", "Agent … is not installed on this Mac.") on refusal.
  std::function<std::optional<std::string>(const std::string& agent_id)> set_default_agent;
  /// Stores the default agent without any check and announces the change;
  /// the reason on refusal (it could not be saved).
  std::function<std::optional<std::string>(const std::string& agent_id)> switch_active_agent;
  std::function<std::optional<std::string>(const std::string& agent_id)> default_model;
  std::function<std::optional<std::string>(const std::string& agent_id)> default_model_provider;
  /// Stores (or, without a model, forgets) the agent's default model; the
  /// reason on refusal (it could not be saved).
  std::function<std::optional<std::string>(const std::optional<std::string>& model_id,
                                           const std::optional<std::string>& provider_id, const std::string& agent_id)>
      set_default_model;
  /// True when the agent runs headless (a runnable agent exists for it).
  std::function<bool(const std::string& agent_id)> runs_headless;
  /// The agent's terminal output, or null when it has none.
  std::function<std::shared_ptr<AgentTerminalState>(const std::string& agent_id)> terminal_state;
};

struct LanApiDependencies {
  ConversationStore* conversations = nullptr;
  CommandStore* commands = nullptr;
  ApprovalGate* approvals = nullptr;
  WorkdirPrefs* workdirs = nullptr;
  AgentDiscovery* discovery = nullptr;
  LanAgentRegistry registry;
  /// The one road of a message to a command; the handlers use the LAN
  /// source (transcript source "http", terminal echo "[iOS] > ").
  const ConversationCommandService* command_service = nullptr;
  /// The session manager's start and stop (each runs on the lifecycle queue
  /// and blocks the caller until done).
  std::function<AgentResponse()> start_session;
  std::function<AgentResponse()> stop_session;
  /// Posts a desktop event (the process's event bus).
  std::function<void(DesktopEvent, DesktopEventPayload)> post_event;
  /// The folder roots; `FolderBrowser::roots()` when empty.
  std::function<FolderBrowser::RootsInfo()> folder_roots;
};

/// The agent registry's operations as the LAN API uses them.
LanAgentRegistry lan_agent_registry(AgentManager& manager);

/// Installs the handlers of the four groups below on `api`. Every pointer
/// and function in `deps` must be set (except those documented as
/// optional) and outlive `api`.
void register_lan_api_routes(HTTPAPI& api, LanApiDependencies deps);

/// The integer syntax of the folder listing's "cursor" and "limit": an
/// optional leading "+" or "-", then decimal digits only, within the signed
/// 64-bit range; none otherwise (the empty text included).
std::optional<std::int64_t> parse_folder_query_integer(std::string_view text);

void register_message_routes(HTTPAPI& api, std::shared_ptr<const LanApiDependencies> deps);
void register_agent_routes(HTTPAPI& api, std::shared_ptr<const LanApiDependencies> deps);
void register_conversation_routes(HTTPAPI& api, std::shared_ptr<const LanApiDependencies> deps);
void register_session_routes(HTTPAPI& api, std::shared_ptr<const LanApiDependencies> deps);

}  // namespace quorvane
