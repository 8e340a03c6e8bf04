// The desktop's status and pairing area: the status snapshot, the detected
// agents and the default agent, the agents' models, the LAN address and
// port, the pairing code and the global approval mode.
//
// Threading: every operation is synchronous and may be called from any
// thread, several at once. It may block its caller (agent discovery when its
// cache has expired, the LAN-address detection for up to 2 s, small file
// reads and writes), so the desktop calls it off its GUI thread. It touches:
// the desktop core's published values (each an `Observable`, thread-safe),
// the pairing store, the agent registry, the approval gate and the agents'
// configuration files; each guards its own state, and no operation holds two
// of their locks at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/detected_agent.hpp"
#include "base/date.hpp"
#include "base/expected.hpp"
#include "desktop/desktop_command_error.hpp"
#include "desktop/desktop_records.hpp"
#include "desktop/desktop_status.hpp"

namespace quorvane {

class AgentManager;
class ApprovalGate;
class DesktopCore;
class DesktopEventBus;
class LANAddressProvider;
class PairingStore;

class DesktopStatusCommands {
 public:
  using CommandError = DesktopCommandError;

  struct Dependencies {
    /// The desktop core object; must outlive this object.
    DesktopCore* core = nullptr;
    /// The pairing store; must outlive this object.
    PairingStore* pairing = nullptr;
    /// The primary LAN address; null means none.
    std::shared_ptr<const LANAddressProvider> lan;
    /// The data folder that holds "session.json".
    std::filesystem::path data_directory;
    /// Whether the Bonjour advertisement runs (may be read from any thread).
    std::function<bool()> mdns_running;
    /// The detected agents (cached discovery).
    std::function<std::vector<DetectedAgent>()> discover_agents;
    /// The agent registry's default (active) agent id.
    std::function<std::string()> default_agent_id;
    /// Where the status snapshot reads the machine's state.
    DesktopStatus::Sources status_sources;
    /// The agent registry; must outlive this object.
    AgentManager* agents = nullptr;
    /// The approval gate; must outlive this object.
    ApprovalGate* approvals = nullptr;
    /// Where the area's changes are posted; must outlive this object.
    const DesktopEventBus* events = nullptr;
    /// Not empty while another process owns the data folder: the text that
    /// says so. Every change of the default agent, a default model or the
    /// approval mode is refused with it. Null: this process owns it.
    std::function<std::string()> folder_refusal;
  };

  explicit DesktopStatusCommands(Dependencies deps) : deps_(std::move(deps)) {}
  DesktopStatusCommands(const DesktopStatusCommands&) = delete;
  DesktopStatusCommands& operator=(const DesktopStatusCommands&) = delete;

  // --- Status and agents -------------------------------------------------------

  /// The snapshot from the core's port (8787 when unknown), LAN address and
  /// runtime state and the Bonjour flag.
  DesktopStatus getStatus();
  /// One row per detected agent; `active` marks the default agent.
  std::vector<DesktopStatusAgent> getAgents();
  /// Makes `agent_id` the default agent. Returns the id on success (after
  /// the registry published it in `AgentManager::defaultAgentID` on this
  /// thread, then posted the events "active-agent-changed" and
  /// "refresh-agents"), else the refusal's message (also the folder
  /// owner's refusal beside another owner).
  std::string setDefaultAgent(const std::string& agent_id);
  std::string getActiveAgentId();
  /// Stores any id as the default agent (no check, no desktop event).
  /// Returns the folder owner's refusal when another process owns the
  /// data folder, or why the change could not be saved (nothing stored
  /// either way), else "".
  std::string switchActiveAgent(const std::string& agent_id);
  /// The agent's providers and models from its own configuration, with the
  /// registry's preferred model; `unknownAgent` for an id outside the catalog.
  Expected<AgentModelsInfo, CommandError> getAgentModels(const std::string& agent_id);
  /// Records (or, without a model, forgets) the agent's default model and
  /// provider. Returns the folder owner's refusal when another process
  /// owns the data folder, or why the change could not be saved (nothing
  /// stored either way), else "".
  std::string setDefaultModel(const std::string& agent_id, const std::optional<std::string>& model_id,
                       const std::optional<std::string>& provider_id);

  // --- LAN address and port ----------------------------------------------------

  /// The LAN IPv4 address, or "" when there is none.
  std::string getLanIp();
  /// The port recorded in "session.json"; 8787 when missing, broken or out of range.
  std::uint16_t getPort();

  // --- Pairing -------------------------------------------------------------------

  /// The code the core publishes while the store's code is live (else no
  /// code and no expiry), with the pairing URL for it.
  PairingInfo getPairingInfo();
  /// Publishes the live code (a new one when none is live) and returns its record.
  PairingInfo revealPairingCode();
  /// Publishes a freshly drawn code and returns its record.
  PairingInfo regeneratePairingCode();

  // --- Global approval mode --------------------------------------------------

  /// The global approval mode's raw value.
  std::string getApprovalMode();
  /// Sets the mode when `mode` is exactly "safe", "askAll" or "auto"; returns
  /// the mode in force afterwards (unchanged beside another owner of the
  /// data folder: "approval.json" is the owner's; unchanged too when the
  /// mode could not be saved).
  std::string setApprovalMode(const std::string& mode);

 private:
  /// Why this process may not change the data folder now; empty when it may.
  std::string refusal() const { return deps_.folder_refusal ? deps_.folder_refusal() : std::string(); }
  PairingInfo pairing_info(const std::optional<std::string>& code, const std::optional<Date>& expiry);

  Dependencies deps_;
};

}  // namespace quorvane
