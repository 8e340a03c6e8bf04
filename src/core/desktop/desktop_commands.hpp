// The command surface of the desktop user interface, split by the area that
// uses it: status and pairing (`DesktopStatusCommands`), chat and
// conversations (`DesktopChatCommands`), environment and setup
// (`DesktopEnvironmentCommands`) and provider configuration
// (`DesktopProviderCommands`). Each area holds no state of its own beyond
// the stores it was given and hands back plain records; each desktop page
// takes only its own area.
//
// `DesktopCommands` owns the four, built from one set of services. It is
// owned by whoever builds it (the program's main, a test), together with the
// desktop core object and the stores it names, which must outlive it.
//
// Threading: every operation of every area is synchronous, runs on its
// caller's thread and may be called from any thread, several at once; none
// returns before its work is done, and the desktop calls the ones that block
// (see each area's header) off its GUI thread. Failures come back as one
// `Expected` whose error type has a `describe()` message.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/writer_first_mutex.hpp"
#include "commands/conversation_command_service.hpp"
#include "desktop/desktop_chat_commands.hpp"
#include "desktop/desktop_command_error.hpp"
#include "desktop/desktop_environment_commands.hpp"
#include "desktop/desktop_provider_commands.hpp"
#include "desktop/desktop_status_commands.hpp"

namespace quorvane {

class AgentDiscovery;
class AgentManager;
class ApprovalGate;
class CommandRouter;
class ConversationStore;
class DesktopCore;
class DesktopEventBus;
class LANAddressProvider;
class ModelProviderStore;
class PairingStore;
class WorkdirPrefs;

class DesktopCommands {
 public:
  using CommandError = DesktopCommandError;

  struct Services {
    /// The forwarding proxy's provider store; must outlive the surface.
    ModelProviderStore* model_providers = nullptr;
    /// The conversation store; must outlive the surface.
    ConversationStore* conversations = nullptr;
    /// The approval gate; must outlive the surface.
    ApprovalGate* approvals = nullptr;
    /// The per-agent working folders; must outlive the surface.
    WorkdirPrefs* workdirs = nullptr;
    /// The primary LAN address; null means none.
    std::shared_ptr<const LANAddressProvider> lan;
    /// The data folder that holds "session.json".
    std::filesystem::path data_directory;
    /// Not empty while another process owns the data folder: why this one
    /// may change nothing there (the owner named). Null or empty: this one
    /// owns it.
    std::function<std::string()> folder_refusal;
    /// The desktop core object; must outlive the surface.
    DesktopCore* core = nullptr;
    /// The pairing store; must outlive the surface.
    PairingStore* pairing = nullptr;
    /// Whether the Bonjour advertisement runs (may be read from any thread).
    std::function<bool()> mdns_running;
    /// The detected agents (cached discovery).
    std::function<std::vector<DetectedAgent>()> discover_agents;
    /// The agent registry's default (active) agent id.
    std::function<std::string()> default_agent_id;
    /// Where the status snapshot reads the machine's state.
    DesktopStatus::Sources status_sources;
    /// The agent registry; must outlive the surface.
    AgentManager* agents = nullptr;
    /// The command router whose runner runs sent messages; must outlive the surface.
    CommandRouter* router = nullptr;
    /// The one road of a message to a command; must outlive the surface.
    const ConversationCommandService* command_service = nullptr;
    /// The model-list address of a vendor preset; empty function: the
    /// catalog's `modelsUrl`. Test seam for pointing a preset at a loopback
    /// server.
    std::function<std::optional<std::string>(const std::string& provider_id)> models_url;
    /// The discovery the environment check scans with; must outlive the surface.
    AgentDiscovery* discovery = nullptr;
    /// Where every area posts its desktop events; must outlive the surface.
    const DesktopEventBus* events = nullptr;
    /// Held shared around each call that uses the stores, so that the
    /// process may rebuild them when it takes the data folder later
    /// (`ProcessCore::parts_guard`); null: nothing is rebuilt.
    WriterFirstMutex* parts_guard = nullptr;
  };

  explicit DesktopCommands(const Services& services);
  DesktopCommands(const DesktopCommands&) = delete;
  DesktopCommands& operator=(const DesktopCommands&) = delete;

  DesktopStatusCommands& status() { return status_; }
  DesktopChatCommands& chat() { return chat_; }
  DesktopEnvironmentCommands& environment() { return environment_; }
  DesktopProviderCommands& providers() { return providers_; }
  /// Keeps the stores in place while the caller uses them (see
  /// `Services::parts_guard`); an empty hold without a guard.
  std::shared_lock<WriterFirstMutex> hold_parts() const {
    return parts_guard_ != nullptr ? std::shared_lock<WriterFirstMutex>(*parts_guard_)
                                   : std::shared_lock<WriterFirstMutex>();
  }

 private:
  DesktopStatusCommands status_;
  DesktopChatCommands chat_;
  DesktopEnvironmentCommands environment_;
  DesktopProviderCommands providers_;
  WriterFirstMutex* const parts_guard_;
};


}  // namespace quorvane
