// The desktop's chat area: sending a message, its pending approvals and
// their decision, stopping a run, the conversations, the agents' terminals,
// the working folders and folder browsing.
//
// Threading: every operation is synchronous and may be called from any
// thread, several at once; nothing is started that outlives the call. A
// send or a decision may take seconds (the approval gate's danger check, the
// command runner's start of an agent), folder listings and store writes
// block for file work, so the desktop calls these off its GUI thread. It
// touches: the conversation store, the approval gate, the per-agent working
// folders, the agent registry and its terminal states, and the command
// router; each guards its own state. Two operations on one conversation may
// interleave step by step (each store step takes the store's lock on its
// own), as two requests of the LAN API may.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agents/detected_agent.hpp"
#include "base/expected.hpp"
#include "commands/approval_gate.hpp"
#include "commands/conversation_command_service.hpp"
#include "commands/conversation_store.hpp"
#include "commands/folder_browser.hpp"
#include "commands/workdir_prefs.hpp"
#include "desktop/desktop_command_error.hpp"
#include "desktop/desktop_records.hpp"

namespace quorvane {

class AgentManager;
class CommandRouter;
class DesktopEventBus;

/// What became of a message the desktop sent.
struct SendReceipt {
  enum class State {
    sent,  ///< handed to the conversation's agent
    held,  ///< waits as a pending approval; nothing was sent yet
  };
  /// The conversation that received (or, when held, will receive) the message.
  std::string conversationId;
  State state = State::sent;
  /// The pending approval's id; only when held.
  std::optional<std::string> approvalId;

  bool held() const { return state == State::held; }
  bool operator==(const SendReceipt&) const = default;
};

class DesktopChatCommands {
 public:
  using CommandError = DesktopCommandError;
  using SubmitError = ConversationCommandService::SubmitError;

  struct Dependencies {
    /// The conversation store; must outlive this object.
    ConversationStore* conversations = nullptr;
    /// The approval gate; must outlive this object.
    ApprovalGate* approvals = nullptr;
    /// The per-agent working folders; must outlive this object.
    WorkdirPrefs* workdirs = nullptr;
    /// The agent registry; must outlive this object.
    AgentManager* agents = nullptr;
    /// The command router whose runner runs sent messages; must outlive this object.
    CommandRouter* router = nullptr;
    /// The one road of a message to a command; must outlive this object.
    const ConversationCommandService* command_service = nullptr;
    /// The detected agents (cached discovery), for the terminals' names.
    std::function<std::vector<DetectedAgent>()> discover_agents;
    /// The agent registry's default agent id.
    std::function<std::string()> default_agent_id;
    /// Where the area's changes are posted; must outlive this object.
    const DesktopEventBus* events = nullptr;
    /// Not empty while another process owns the data folder: the text that
    /// says so. Sends, decisions and the working folders' changes fail with
    /// it, since nothing changed here could be kept. Null: this process owns it.
    std::function<std::string()> folder_refusal;
  };

  explicit DesktopChatCommands(Dependencies deps) : deps_(std::move(deps)) {}
  DesktopChatCommands(const DesktopChatCommands&) = delete;
  DesktopChatCommands& operator=(const DesktopChatCommands&) = delete;

  // --- Sending, approvals and stopping a run ----------------------------------

  using SendResult = Expected<SendReceipt, SubmitError>;
  /// Sends `text` (as given; blank text fails with "text is empty") to the
  /// given conversation (made active first when it is not), or to a new
  /// conversation of `agent_id` (the default agent when absent) with
  /// `workdir` and `approval_mode`.
  /// The message runs on the conversation's agent, or is held as a pending
  /// approval; the receipt says which, with the conversation's id.
  SendResult sendCommand(const std::string& text, const std::optional<std::string>& conversation_id,
                         const std::optional<std::string>& workdir, const std::optional<std::string>& approval_mode,
                         const std::optional<std::string>& agent_id = std::nullopt);
  /// The approvals waiting in the conversation `conversation_id` (every
  /// waiting approval when absent), oldest first; expired ones are dropped.
  std::vector<PendingApproval> pendingApprovals(const std::optional<std::string>& conversation_id);
  using DecideResult = Expected<std::optional<std::string>, SubmitError>;
  /// "executed" or "denied", or none when there was nothing to decide.
  DecideResult decideApproval(const std::string& id, const std::string& action);
  /// Asks the runner to stop the active conversation's latest command and
  /// sets its agent's terminal status to idle; true when a process was asked
  /// to stop. With no command to stop, the terminal of the active
  /// conversation's agent (the default agent without one) is set idle all
  /// the same, so a stop always ends the running state shown.
  bool stopActiveCommand();

  // --- Conversations ---------------------------------------------------------
  // Each change posts "conversations-changed" (no payload) on success and
  // nothing on failure; activating posts "active-conversation-changed".
  // Beside another owner of the data folder every change fails with that
  // owner's refusal and changes nothing.

  /// A conversation change that failed: the store's failure, or the refusal
  /// of the data folder's owner (`refusal` not empty).
  struct StoreFailure {
    ConversationStore::Failure store;
    std::string refusal;

    StoreFailure() = default;
    StoreFailure(ConversationStore::Failure failure) : store(std::move(failure)) {}  // NOLINT: implicit
    static StoreFailure refused(std::string text) {
      StoreFailure f;
      f.refusal = std::move(text);
      return f;
    }
    /// The message shown to the user.
    std::string message() const { return refusal.empty() ? store.message() : refusal; }
    bool operator==(const StoreFailure&) const = default;
    friend std::string describe(const StoreFailure& failure) { return failure.message(); }
  };
  template <typename T>
  using StoreOutcome = Expected<T, StoreFailure>;

  /// Pinned first, then newest update first; archived ones only when asked.
  std::vector<ConversationSummary> listConversations(bool include_archived);
  /// Posts "conversations-changed" naming no conversation, so every list
  /// refreshes (for changes made past this area, such as a default model).
  void announceConversationsChanged() const;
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

  // --- Terminals -----------------------------------------------------------------

  /// One record per catalog agent that has a terminal, in catalog order;
  /// line ids count from 0 within this snapshot.
  std::vector<TerminalAgentStateDTO> getTerminalState();
  /// Empties the agent's terminal output (its status stays) and posts "terminal-updated".
  void clearTerminal(const std::string& agent_id);

  // --- Working folders ---------------------------------------------------------

  /// The folder remembered for the agent.
  std::optional<std::string> getAgentWorkdir(const std::string& agent_id);
  /// Stores a folder that normalises to an existing one, else forgets the
  /// agent's entry; returns the folder stored afterwards. Beside another
  /// owner of the data folder, or when the change could not be saved,
  /// nothing changes (the stored folder is returned).
  std::optional<std::string> setAgentWorkdir(const std::string& agent_id, const std::optional<std::string>& path);
  FolderBrowser::RootsInfo browseRoots();
  /// The first page (200) of the sub-folders of `path` (home when absent).
  Expected<FolderBrowser::BrowseResult, FolderBrowser::BrowseError> browseFolder(const std::optional<std::string>& path);

 private:
  /// Why this process may not change the data folder now; empty when it may.
  std::string refusal() const { return deps_.folder_refusal ? deps_.folder_refusal() : std::string(); }

  Dependencies deps_;
};

}  // namespace quorvane
