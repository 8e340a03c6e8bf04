// `DesktopBackend` over the core's command surface: its status and chat
// areas. A thin adapter: every call forwards to the surface's synchronous
// operation on the caller's thread (the store calls this off the GUI thread
// only), holding the surface's stores in place for the call
// (`hold_parts`); a send's receipt is reduced to the receiving
// conversation's id.
// `commands` must outlive the adapter.
#pragma once

#include "desktop_backend.hpp"

namespace quorvane::desktop {

// Each override takes its hold first and only then asks `commands_` for the status or chat area,
// so no reference to an area is kept between calls. Nothing is caught here: an exception passes to
// the caller, and unwinding still ends the hold. A hold covers one call only, so two calls in a
// row are not one atomic step.
class CoreDesktopBackend : public DesktopBackend {
 public:
  explicit CoreDesktopBackend(DesktopCommands& commands) : commands_(commands) {}

  DesktopStatus getStatus() override {
    // The hold needs a name: a local lives until the return value has been built, while an unnamed
    // temporary would end with this statement, before the call below.
    auto held = commands_.hold_parts();
    return commands_.status().getStatus();
  }
  std::vector<TerminalAgentStateDTO> getTerminalState() override {
    auto held = commands_.hold_parts();
    return commands_.chat().getTerminalState();
  }
  PairingInfo getPairingInfo() override {
    auto held = commands_.hold_parts();
    return commands_.status().getPairingInfo();
  }
  PairingInfo revealPairingCode() override {
    auto held = commands_.hold_parts();
    return commands_.status().revealPairingCode();
  }
  PairingInfo regeneratePairingCode() override {
    auto held = commands_.hold_parts();
    return commands_.status().regeneratePairingCode();
  }
  std::string getApprovalMode() override {
    auto held = commands_.hold_parts();
    return commands_.status().getApprovalMode();
  }

  std::string switchActiveAgent(const std::string& agentId) override {
    auto held = commands_.hold_parts();
    return commands_.status().switchActiveAgent(agentId);
  }
  void clearTerminal(const std::string& agentId) override {
    auto held = commands_.hold_parts();
    commands_.chat().clearTerminal(agentId);
  }
  Expected<AgentModelsInfo, CommandError> getAgentModels(const std::string& agentId) override {
    auto held = commands_.hold_parts();
    // A failure travels back as the `CommandError` inside the result, unchanged.
    return commands_.status().getAgentModels(agentId);
  }
  // `modelId` and `providerId` have the same type, so swapping them still compiles; keep the order
  // the same here and in the forwarded call. An empty optional is passed on as it is.
  std::string setDefaultModel(const std::string& agentId, const std::optional<std::string>& modelId,
                              const std::optional<std::string>& providerId) override {
    auto held = commands_.hold_parts();
    return commands_.status().setDefaultModel(agentId, modelId, providerId);
  }
  std::optional<std::string> getAgentWorkdir(const std::string& agentId) override {
    auto held = commands_.hold_parts();
    return commands_.chat().getAgentWorkdir(agentId);
  }

  SendResult sendCommand(const std::string& text, const std::optional<std::string>& conversationId,
                         const std::optional<std::string>& workdir, const std::optional<std::string>& approvalMode,
                         const std::optional<std::string>& agent) override {
    // Declared before `sent`, so it is destroyed after it: the receipt is gone before the hold
    // ends.
    auto held = commands_.hold_parts();
    // The qualified name matters: plain `SendResult` is this method's own return type, which
    // carries the conversation's id instead of the whole receipt.
    DesktopChatCommands::SendResult sent =
        commands_.chat().sendCommand(text, conversationId, workdir, approvalMode, agent);
    // A refused send returns its error before the receipt is touched; `sent->conversationId` is
    // read only on success. A receipt for conversation "c1" therefore comes back as just "c1".
    if (!sent) return sent.error();
    return sent->conversationId;
  }
  DecideResult decideApproval(const std::string& id, const std::string& action) override {
    auto held = commands_.hold_parts();
    // Neither `id` nor `action` is checked here; the chat area's answer, a refusal included, is
    // returned as it stands.
    return commands_.chat().decideApproval(id, action);
  }
  bool stopActiveCommand() override {
    auto held = commands_.hold_parts();
    return commands_.chat().stopActiveCommand();
  }
  std::vector<PendingApproval> pendingApprovals(const std::string& conversationId) override {
    auto held = commands_.hold_parts();
    return commands_.chat().pendingApprovals(conversationId);
  }

  std::vector<ConversationSummary> listConversations(bool includeArchived) override {
    auto held = commands_.hold_parts();
    return commands_.chat().listConversations(includeArchived);
  }
  Expected<ConversationDetail, CommandError> getConversation(const std::string& id) override {
    auto held = commands_.hold_parts();
    return commands_.chat().getConversation(id);
  }
  void activateConversation(const std::string& id) override {
    auto held = commands_.hold_parts();
    commands_.chat().activateConversation(id);
  }
  StoreOutcome setConversationArchived(const std::string& id, bool archived) override {
    auto held = commands_.hold_parts();
    return commands_.chat().setConversationArchived(id, archived);
  }
  StoreOutcome deleteConversation(const std::string& id) override {
    auto held = commands_.hold_parts();
    return commands_.chat().deleteConversation(id);
  }
  StoreOutcome togglePinConversation(const std::string& id, bool pinned) override {
    auto held = commands_.hold_parts();
    return commands_.chat().togglePinConversation(id, pinned);
  }
  StoreOutcome setConversationWorkdir(const std::string& id, const std::optional<std::string>& workdir) override {
    auto held = commands_.hold_parts();
    return commands_.chat().setConversationWorkdir(id, workdir);
  }
  StoreOutcome setConversationApprovalMode(const std::string& id, const std::optional<std::string>& mode) override {
    auto held = commands_.hold_parts();
    return commands_.chat().setConversationApprovalMode(id, mode);
  }
  // Model and provider go down in one call and so under one hold; splitting them would let other
  // work in between the two. As in `setDefaultModel`, their equal types hide a swap.
  StoreOutcome setConversationModel(const std::string& id, const std::optional<std::string>& modelId,
                                    const std::optional<std::string>& providerId) override {
    auto held = commands_.hold_parts();
    return commands_.chat().setConversationModel(id, modelId, providerId);
  }
  // No setter of this adapter calls this, so a caller that wants the announcement makes it as a
  // call of its own, under a separate hold.
  void announceConversationsChanged() override {
    auto held = commands_.hold_parts();
    commands_.chat().announceConversationsChanged();
  }

  FolderBrowser::RootsInfo browseRoots() override {
    auto held = commands_.hold_parts();
    return commands_.chat().browseRoots();
  }
  Expected<FolderBrowser::BrowseResult, FolderBrowser::BrowseError> browseFolder(
      const std::optional<std::string>& path) override {
    auto held = commands_.hold_parts();
    // A missing `path` is forwarded as none, not replaced by a root here.
    return commands_.chat().browseFolder(path);
  }

 private:
  // Not owned, and as a reference it can't be reseated, so one adapter serves the same surface for
  // its whole life.
  DesktopCommands& commands_;
};

}  // namespace quorvane::desktop
