// What the desktop's state store needs of the core, as one small interface:
// status, terminals, pairing, approval mode and pending approvals,
// conversations, agent models and working folders, sending, deciding and
// stopping. Every call is synchronous and may block for file reads or a
// whole send; the store therefore calls it only off the GUI thread.
// Implementations must be callable from any thread, also concurrently.
//
// `CoreDesktopBackend` forwards to the core's command surface; tests use a
// recording fake that can hold an answer.
#pragma once

#include <QObject>

#include <optional>
#include <string>
#include <vector>

#include "commands/approval_gate.hpp"
#include "commands/folder_browser.hpp"
#include "desktop/desktop_commands.hpp"

namespace quorvane::desktop {

// A QObject only so that QML can hand it, typed, to the controllers that use
// it; it has no properties, signals or thread affinity that matter.
class DesktopBackend : public QObject {
  Q_OBJECT

 public:
  using CommandError = DesktopCommands::CommandError;
  /// The id of the conversation that received the text.
  using SendResult = Expected<std::string, ConversationCommandService::SubmitError>;
  using DecideResult = DesktopChatCommands::DecideResult;
  using StoreFailure = DesktopChatCommands::StoreFailure;
  using StoreOutcome = DesktopChatCommands::StoreOutcome<std::monostate>;

  virtual ~DesktopBackend() = default;

  // Status, terminals and pairing.
  virtual DesktopStatus getStatus() = 0;
  virtual std::vector<TerminalAgentStateDTO> getTerminalState() = 0;
  virtual PairingInfo getPairingInfo() = 0;
  virtual PairingInfo revealPairingCode() = 0;
  virtual PairingInfo regeneratePairingCode() = 0;
  /// The global approval mode's raw value.
  virtual std::string getApprovalMode() = 0;

  // Agents, models and folders.
  /// Makes `agentId` the core's default agent (no check). Returns the data
  /// folder owner's refusal when another process owns it (nothing changed),
  /// else "".
  virtual std::string switchActiveAgent(const std::string& agentId) = 0;
  virtual void clearTerminal(const std::string& agentId) = 0;
  virtual Expected<AgentModelsInfo, CommandError> getAgentModels(const std::string& agentId) = 0;
  /// Returns the data folder owner's refusal when another process owns it
  /// (nothing changed), else "".
  virtual std::string setDefaultModel(const std::string& agentId, const std::optional<std::string>& modelId,
                                      const std::optional<std::string>& providerId) = 0;
  virtual std::optional<std::string> getAgentWorkdir(const std::string& agentId) = 0;

  // Sending, approvals and stopping; these may take seconds.
  /// Resolves to the id of the conversation that received the text. A new
  /// conversation (no `conversationId`) is one of `agent`, else of the
  /// core's default agent.
  virtual SendResult sendCommand(const std::string& text, const std::optional<std::string>& conversationId,
                                 const std::optional<std::string>& workdir,
                                 const std::optional<std::string>& approvalMode,
                                 const std::optional<std::string>& agent) = 0;
  virtual DecideResult decideApproval(const std::string& id, const std::string& action) = 0;
  virtual bool stopActiveCommand() = 0;
  /// The approvals waiting in `conversationId`, oldest first.
  virtual std::vector<PendingApproval> pendingApprovals(const std::string& conversationId) = 0;

  // Conversations.
  virtual std::vector<ConversationSummary> listConversations(bool includeArchived) = 0;
  virtual Expected<ConversationDetail, CommandError> getConversation(const std::string& id) = 0;
  virtual void activateConversation(const std::string& id) = 0;
  virtual StoreOutcome setConversationArchived(const std::string& id, bool archived) = 0;
  virtual StoreOutcome deleteConversation(const std::string& id) = 0;
  virtual StoreOutcome togglePinConversation(const std::string& id, bool pinned) = 0;
  virtual StoreOutcome setConversationWorkdir(const std::string& id, const std::optional<std::string>& workdir) = 0;
  virtual StoreOutcome setConversationApprovalMode(const std::string& id, const std::optional<std::string>& mode) = 0;
  virtual StoreOutcome setConversationModel(const std::string& id, const std::optional<std::string>& modelId,
                                            const std::optional<std::string>& providerId) = 0;
  /// Announces "conversations-changed" naming no conversation, so every
  /// list refreshes (after a change made past the conversation store, such
  /// as a default model or a provider).
  virtual void announceConversationsChanged() = 0;

  // Folder browsing (the working-folder picker); both read the file system.
  /// The home folder and the mounted volumes.
  virtual FolderBrowser::RootsInfo browseRoots() = 0;
  /// The first page of the sub-folders of `path` (home when absent).
  virtual Expected<FolderBrowser::BrowseResult, FolderBrowser::BrowseError> browseFolder(
      const std::optional<std::string>& path) = 0;
};

}  // namespace quorvane::desktop
