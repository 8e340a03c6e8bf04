// The command surface of the desktop user interface: every operation through
// which the desktop's state store and settings pages read and change the
// core. It holds no state of its own: each operation reads or writes the
// stores it was given (the process-wide ones for `shared()`) and hands back
// plain records.
//
// Threading: the synchronous operations run on the caller's thread (the
// desktop calls them on its main thread) and may block it for file reads.
// The operations that may take seconds (the model-list fetch, sending,
// approvals, environment checks and installs) return a future: their work
// runs on a thread of its own and the future holds the result; the caller
// decides where to continue. `services` must outlive the surface.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "commands/approval_gate.hpp"
#include "commands/conversation_command_service.hpp"
#include "commands/conversation_store.hpp"
#include "commands/folder_browser.hpp"
#include "commands/workdir_prefs.hpp"
#include "base/expected.hpp"
#include "desktop/desktop_records.hpp"
#include "desktop/desktop_status.hpp"
#include "desktop/model_list_fetch.hpp"
#include "environment/environment_status.hpp"
#include "environment/install_tasks.hpp"
#include "environment/node_versions.hpp"
#include "providers/claude_config_store.hpp"
#include "providers/codex_provider_config_store.hpp"
#include "providers/model_provider_store.hpp"
#include "providers/opencode_provider_config_store.hpp"
#include "providers/pi_provider_config_store.hpp"
#include "providers/provider_catalog.hpp"

namespace quorvane {

class AgentManager;
class CommandRouter;
class DesktopCore;
class LANAddressProvider;
class PairingStore;

class DesktopCommands {
 public:
  /// The surface's own errors, with the messages the desktop shows.
  enum class CommandError {
    unknownAgent,          ///< "unknown agent"
    conversationNotFound,  ///< "conversation not found"
  };
  static std::string_view description(CommandError error);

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
    /// The desktop core object; must outlive the surface. Its members are
    /// read and changed on the caller's (main) thread.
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
  };

  explicit DesktopCommands(Services services);
  DesktopCommands(const DesktopCommands&) = delete;
  DesktopCommands& operator=(const DesktopCommands&) = delete;

  /// The surface over the process-wide stores.
  static DesktopCommands& shared();

  // --- Status, agents and pairing (main thread) -------------------------------

  /// The snapshot from the core's port (8787 when unknown), LAN address and
  /// runtime state and the Bonjour flag.
  DesktopStatus getStatus();
  /// One row per detected agent; `active` marks the default agent.
  std::vector<DesktopStatusAgent> getAgents();
  /// The code the core publishes while the store's code is live (else no
  /// code and no expiry), with the pairing URL for it.
  PairingInfo getPairingInfo();
  /// Publishes the live code (a new one when none is live) and returns its record.
  PairingInfo revealPairingCode();
  /// Publishes a freshly drawn code and returns its record.
  PairingInfo regeneratePairingCode();

  // --- Agents, terminals and models (main thread) -----------------------------

  /// Makes `agent_id` the default agent. Returns the id on success (after
  /// posting "Quorvane.activeAgentDidChange" synchronously, then the events
  /// "active-agent-changed" and "refresh-agents"), else the refusal's message.
  std::string setDefaultAgent(const std::string& agent_id);
  /// One record per catalog agent that has a terminal, in catalog order;
  /// line ids count from 0 within this snapshot.
  std::vector<TerminalAgentStateDTO> getTerminalState();
  std::string getActiveAgentId();
  /// Stores any id as the default agent (no check, no desktop event).
  void switchActiveAgent(const std::string& agent_id);
  /// Empties the agent's terminal output (its status stays) and posts "terminal-updated".
  void clearTerminal(const std::string& agent_id);
  /// The agent's providers and models from its own configuration, with the
  /// registry's preferred model; `unknownAgent` for an id outside the catalog.
  Expected<AgentModelsInfo, CommandError> getAgentModels(const std::string& agent_id);
  /// Records (or, without a model, forgets) the agent's default model and provider.
  void setDefaultModel(const std::string& agent_id, const std::optional<std::string>& model_id,
                       const std::optional<std::string>& provider_id);

  // --- Sending, approvals and stopping a run ----------------------------------

  using SendResult = Expected<std::string, ConversationCommandService::SubmitError>;
  /// Sends `text` (as given; blank text fails with `emptyText`) to the
  /// given conversation (made active first when it is not), or to a new
  /// conversation of the default agent with `workdir` and `approval_mode`.
  /// The message runs on the conversation's agent, or waits as a pending
  /// approval. Resolves to the id of the conversation that received it.
  std::future<SendResult> sendCommand(const std::string& text, const std::optional<std::string>& conversation_id,
                                      const std::optional<std::string>& workdir,
                                      const std::optional<std::string>& approval_mode);
  using DecideResult = Expected<std::optional<std::string>, ConversationCommandService::SubmitError>;
  /// Resolves to "executed" or "denied", or none when there was nothing to decide.
  std::future<DecideResult> decideApproval(const std::string& id, const std::string& action);
  /// Asks the runner to stop the active conversation's latest command and
  /// sets its agent's terminal status to idle; true when a process was asked to stop.
  bool stopActiveCommand();
  /// The approvals waiting in the conversation `conversation_id` (every
  /// waiting approval when absent), oldest first; expired ones are dropped.
  std::vector<PendingApproval> pendingApprovals(const std::optional<std::string>& conversation_id);

  // --- LAN, approval mode and working folders --------------------------------

  /// The LAN IPv4 address, or "" when there is none.
  std::string getLanIp();
  /// The port recorded in "session.json"; 8787 when missing, broken or out of range.
  std::uint16_t getPort();
  /// The global approval mode's raw value.
  std::string getApprovalMode();
  /// Sets the mode when `mode` is exactly "safe", "askAll" or "auto"; returns
  /// the mode in force afterwards.
  std::string setApprovalMode(const std::string& mode);
  /// The folder remembered for the agent.
  std::optional<std::string> getAgentWorkdir(const std::string& agent_id);
  /// Stores a folder that normalises to an existing one, else forgets the
  /// agent's entry; returns the folder stored afterwards.
  std::optional<std::string> setAgentWorkdir(const std::string& agent_id, const std::optional<std::string>& path);
  FolderBrowser::RootsInfo browseRoots();
  /// The first page (200) of the sub-folders of `path` (home when absent).
  Expected<FolderBrowser::BrowseResult, FolderBrowser::BrowseError> browseFolder(const std::optional<std::string>& path);

  // --- Conversations ---------------------------------------------------------
  // Each change posts "conversations-changed" (no payload) on success and
  // nothing on failure; activating posts "active-conversation-changed".

  using StoreFailure = ConversationStore::Failure;
  template <typename T>
  using StoreOutcome = Expected<T, StoreFailure>;

  /// Pinned first, then newest update first; archived ones only when asked.
  std::vector<ConversationSummary> listConversations(bool include_archived);
  /// The conversation with its transcript; `conversationNotFound` when unknown.
  Expected<ConversationDetail, CommandError> getConversation(const std::string& id);
  /// Makes `id` the active conversation (no existence check).
  void activateConversation(const std::string& id);
  /// Archiving the active conversation also clears the active id.
  StoreOutcome<std::monostate> setConversationArchived(const std::string& id, bool archived);
  /// Only an archived conversation can be deleted; clears the active id when it was active.
  StoreOutcome<std::monostate> deleteConversation(const std::string& id);
  /// Sets (does not flip) the pin.
  StoreOutcome<std::monostate> togglePinConversation(const std::string& id, bool pinned);
  /// A blank folder clears the override; a folder that does not exist fails.
  StoreOutcome<std::monostate> setConversationWorkdir(const std::string& id, const std::optional<std::string>& workdir);
  /// "safe", "askAll" or "auto" after trimming; anything else clears the mode.
  StoreOutcome<std::monostate> setConversationApprovalMode(const std::string& id, const std::optional<std::string>& mode);
  /// Blank ids count as absent.
  StoreOutcome<std::monostate> setConversationModel(const std::string& id, const std::optional<std::string>& model_id,
                                                    const std::optional<std::string>& provider_id);

  // --- Environment checks and installs ---------------------------------------
  // Each runs its one call on a thread of its own. Install and update tasks
  // report their progress and end through "env-setup-log" and
  // "env-setup-done" under their task id ("nvm", "node", "cli:<agent>",
  // "cli-upd:<agent>").

  /// The login-shell probe (up to 25 s) and a forced agent scan.
  std::future<EnvironmentSetup::EnvironmentStatus> checkEnvironment();
  std::future<std::vector<EnvironmentSetup::NodeVersionOption>> getNodeVersions();
  std::future<std::vector<EnvironmentSetup::NodeInstallOption>> installedNodeVersions(
      const std::optional<std::string>& active_node_path);
  /// True when the switch script exited with status 0.
  std::future<bool> switchNodeDefault(const std::string& version);
  /// How the start went: only `started` is followed by "env-setup-done".
  std::future<EnvironmentSetup::TaskStart> installNvm();
  std::future<EnvironmentSetup::TaskStart> installNode(const std::string& version);
  /// True when a task was started.
  std::future<bool> installAgentCli(const std::string& agent_id, const std::string& method_id);
  std::future<bool> updateAgentCli(const std::string& agent_id);

  // --- The agents' own provider configuration --------------------------------
  // Each resolves the agent's file under the home folder and returns the
  // file's whole provider state after the action; a change that fails
  // returns the store's message and leaves the file untouched.

  OpenCodeProvidersInfo openCodeProviders();
  Result<OpenCodeProvidersInfo> saveOpenCodeProvider(const OpenCodeProviderEntry& entry);
  Result<OpenCodeProvidersInfo> deleteOpenCodeProvider(const std::string& id);
  ClaudeProvidersInfo claudeProvider();
  Result<ClaudeProvidersInfo> saveClaudeProvider(const ClaudeProviderEntry& entry);
  Result<ClaudeProvidersInfo> deleteClaudeProvider();
  /// A missing, unreadable or non-UTF-8 file lists no providers (a leading
  /// byte-order mark is skipped); the wire-protocol list is always there.
  CodexProvidersInfo codexProviders();
  Result<CodexProvidersInfo> saveCodexProvider(const CodexProviderEntry& entry);
  Result<CodexProvidersInfo> deleteCodexProvider(const std::string& id);
  Result<CodexProvidersInfo> activateCodexProvider(const std::string& id);
  /// models.json and the "settings.json" beside it.
  PiProvidersInfo piProviders();
  Result<PiProvidersInfo> savePiProvider(const PiProviderEntry& entry);
  Result<PiProvidersInfo> deletePiProvider(const std::string& id);
  Result<PiProvidersInfo> activatePiProvider(const std::string& id, const std::optional<std::string>& model);

  // --- Model providers of the forwarding proxy -------------------------------

  /// The store's state; a missing or broken file reads as the defaults and
  /// nothing is written.
  ModelProvidersInfo modelProviders();
  /// Fails only with "provider name is required" or "base URL must start
  /// with http:// or https://".
  Result<ModelProvidersInfo> saveModelProvider(const ModelProviderConfig& provider);
  ModelProvidersInfo deleteModelProvider(const std::string& id);
  ModelProvidersInfo switchModelProvider(const std::string& id, const std::string& agent_id);
  /// A port below 1 keeps the stored port.
  ModelProvidersInfo setModelProxy(bool enabled, std::int64_t port);
  ModelProvidersInfo setModelFailover(bool enabled);
  /// The vendor presets in their fixed order.
  const std::vector<ProviderCatalogEntry>& providerCatalog();
  /// The model ids the preset's vendor offers for `api_key`. Checks, in
  /// order: the preset and its list address ("fetchUnsupported"), the key
  /// ("missing api key"; a key holding control characters is refused), then fetches.
  std::future<ModelListResult> fetchProviderModels(const std::string& provider_id,
                                                   const std::optional<std::string>& api_key);

 private:
  PairingInfo pairing_info(const std::optional<std::string>& code, const std::optional<Date>& expiry);

  Services services_;
};

}  // namespace quorvane
