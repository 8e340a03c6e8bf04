// `DesktopBackend` over the core's command surface. A thin adapter: every
// call forwards to the surface; where the surface answers with a future, the
// call waits for it (the store calls this off the GUI thread only).
// `commands` must outlive the adapter.
#pragma once

#include "desktop_backend.hpp"

namespace quorvane::desktop {

class CoreDesktopBackend final : public DesktopBackend {
 public:
  explicit CoreDesktopBackend(DesktopCommands& commands) : commands_(commands) {}

  DesktopStatus getStatus() override { return commands_.getStatus(); }
  std::vector<TerminalAgentStateDTO> getTerminalState() override { return commands_.getTerminalState(); }
  PairingInfo getPairingInfo() override { return commands_.getPairingInfo(); }
  PairingInfo revealPairingCode() override { return commands_.revealPairingCode(); }
  PairingInfo regeneratePairingCode() override { return commands_.regeneratePairingCode(); }
  std::string getApprovalMode() override { return commands_.getApprovalMode(); }

  void switchActiveAgent(const std::string& agentId) override { commands_.switchActiveAgent(agentId); }
  void clearTerminal(const std::string& agentId) override { commands_.clearTerminal(agentId); }
  Expected<AgentModelsInfo, CommandError> getAgentModels(const std::string& agentId) override {
    return commands_.getAgentModels(agentId);
  }
  void setDefaultModel(const std::string& agentId, const std::optional<std::string>& modelId,
                       const std::optional<std::string>& providerId) override {
    commands_.setDefaultModel(agentId, modelId, providerId);
  }
  std::optional<std::string> getAgentWorkdir(const std::string& agentId) override {
    return commands_.getAgentWorkdir(agentId);
  }

  SendResult sendCommand(const std::string& text, const std::optional<std::string>& conversationId,
                         const std::optional<std::string>& workdir,
                         const std::optional<std::string>& approvalMode) override {
    return commands_.sendCommand(text, conversationId, workdir, approvalMode).get();
  }
  DecideResult decideApproval(const std::string& id, const std::string& action) override {
    return commands_.decideApproval(id, action).get();
  }
  bool stopActiveCommand() override { return commands_.stopActiveCommand(); }
  std::vector<PendingApproval> pendingApprovals(const std::string& conversationId) override {
    return commands_.pendingApprovals(conversationId);
  }

  std::vector<ConversationSummary> listConversations(bool includeArchived) override {
    return commands_.listConversations(includeArchived);
  }
  Expected<ConversationDetail, CommandError> getConversation(const std::string& id) override {
    return commands_.getConversation(id);
  }
  void activateConversation(const std::string& id) override { commands_.activateConversation(id); }
  StoreOutcome setConversationArchived(const std::string& id, bool archived) override {
    return commands_.setConversationArchived(id, archived);
  }
  StoreOutcome deleteConversation(const std::string& id) override { return commands_.deleteConversation(id); }
  StoreOutcome togglePinConversation(const std::string& id, bool pinned) override {
    return commands_.togglePinConversation(id, pinned);
  }
  StoreOutcome setConversationWorkdir(const std::string& id, const std::optional<std::string>& workdir) override {
    return commands_.setConversationWorkdir(id, workdir);
  }
  StoreOutcome setConversationApprovalMode(const std::string& id, const std::optional<std::string>& mode) override {
    return commands_.setConversationApprovalMode(id, mode);
  }
  StoreOutcome setConversationModel(const std::string& id, const std::optional<std::string>& modelId,
                                    const std::optional<std::string>& providerId) override {
    return commands_.setConversationModel(id, modelId, providerId);
  }

  FolderBrowser::RootsInfo browseRoots() override { return commands_.browseRoots(); }
  Expected<FolderBrowser::BrowseResult, FolderBrowser::BrowseError> browseFolder(
      const std::optional<std::string>& path) override {
    return commands_.browseFolder(path);
  }

 private:
  DesktopCommands& commands_;
};

}  // namespace quorvane::desktop
