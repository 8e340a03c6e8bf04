// The chat area's conversation operations: each forwards to the
// conversation store and tells the desktop through the event bus.
#include <variant>

#include "commands/conversation_approval_mode.hpp"
#include "desktop/desktop_chat_commands.hpp"
#include "protocol/desktop_event_bus.hpp"

namespace quorvane {

namespace {

// The values go in by position, so their order here must stay the order in which
// TranscriptEntryDTO takes them: role, text, source, command id, creation time.
TranscriptEntryDTO transcript_entry(const ConversationTranscriptEntry& e) {
  return TranscriptEntryDTO{e.role, e.text, e.source, e.command_id, e.created_at_ms};
}

// Builds the full picture of one conversation for getConversation, with the whole transcript
// copied in the record's order. The result shares nothing with the record's message list, so a
// long conversation costs a full copy on each call.
ConversationDetail detail_from(const ConversationRecord& r) {
  ConversationDetail d;
  d.id = r.id;
  d.agentId = r.agent_id;
  d.title = r.title;
  d.titleSource = r.title_source;
  d.createdAtMs = r.created_at_ms;
  d.updatedAtMs = r.updated_at_ms;
  d.archived = r.archived;
  d.isPinned = r.is_pinned;
  d.modelOverride = r.model_override;
  d.modelProviderOverride = r.model_provider_override;
  d.workdirOverride = r.workdir_override;
  d.approvalMode = r.approval_mode;
  d.latestCommandId = r.latest_command_id;
  // The count is derived from the transcript being copied, so it agrees with the number of entries
  // sent: 3 messages give 3, an empty transcript gives 0. The cast turns the unsigned size into
  // the signed field type.
  d.messageCount = static_cast<std::int64_t>(r.messages.size());
  for (const ConversationTranscriptEntry& e : r.messages) d.messages.push_back(transcript_entry(e));
  return d;
}

/// Turns a store outcome into the surface's, posting "conversations-changed" on success.
template <typename T>
DesktopChatCommands::StoreOutcome<std::monostate> changed(const DesktopChatCommands& chat,
                                                          const ConversationStore::Outcome<T>& outcome) {
  // A failure returns before the event, so listeners are not told to reload when the store
  // reported no change. On success the store's own value is dropped, because callers only need to
  // know that the edit went through.
  if (!outcome) return DesktopChatCommands::StoreFailure(outcome.error());
  chat.announceConversationsChanged();
  return std::monostate{};
}

}  // namespace

// Const, so that the free helper changed() can call it through a const reference; posting alters
// no member here.
void DesktopChatCommands::announceConversationsChanged() const {
  deps_.events->post(DesktopEvent::conversationsChanged);
}

std::vector<ConversationSummary> DesktopChatCommands::listConversations(bool include_archived) {
  return deps_.conversations->list(include_archived);
}

// A conversation the store does not have comes back as the conversationNotFound error, not as an
// empty detail.
Expected<ConversationDetail, DesktopChatCommands::CommandError> DesktopChatCommands::getConversation(const std::string& id) {
  std::optional<ConversationRecord> record = deps_.conversations->get(id);
  if (!record) return CommandError::conversationNotFound;
  return detail_from(*record);
}

void DesktopChatCommands::activateConversation(const std::string& id) {
  // The store is set before the event goes out, so a listener that asks for the active
  // conversation on hearing it finds the new id.
  deps_.conversations->set_active_conversation(id);
  deps_.events->post(DesktopEvent::activeConversationChanged, ConversationRef{id});
}

DesktopChatCommands::StoreOutcome<std::monostate> DesktopChatCommands::setConversationArchived(const std::string& id,
                                                                                        bool archived) {
  // A non-empty refusal() text means this process may not change the stores now. It is checked
  // before the store is touched, and the text itself becomes the error handed to the caller.
  if (std::string refused = refusal(); !refused.empty()) return StoreFailure::refused(refused);
  ConversationStore& store = *deps_.conversations;
  // The third argument of patch is the archived flag and the fourth the pin; nullopt stands in the
  // slots this edit has no value for.
  auto outcome = store.patch(id, std::nullopt, archived, std::nullopt);
  if (!outcome) return StoreFailure(outcome.error());
  // An archived conversation must not stay the active one. With "c1" active, archiving "c1" clears
  // the choice, archiving "c2" leaves it, and unarchiving "c1" does not make it active again. This
  // extra step is why the method does not go through changed(): the choice has to be cleared
  // before listeners are told.
  if (archived && store.active_conversation() == id) store.set_active_conversation(std::nullopt);
  announceConversationsChanged();
  return std::monostate{};
}

DesktopChatCommands::StoreOutcome<std::monostate> DesktopChatCommands::deleteConversation(const std::string& id) {
  if (std::string refused = refusal(); !refused.empty()) return StoreFailure::refused(refused);
  ConversationStore& store = *deps_.conversations;
  auto outcome = store.remove(id);
  if (!outcome) return StoreFailure(outcome.error());
  // Compares ids only, so it works although the record is already gone. It runs after a successful
  // removal, so a failed delete leaves the active choice alone, and before the event, so listeners
  // do not read back a deleted id.
  if (store.active_conversation() == id) store.set_active_conversation(std::nullopt);
  announceConversationsChanged();
  return std::monostate{};
}

// Despite its name this sets the pin to the given value and does not flip it: calling it twice
// with true leaves the conversation pinned.
DesktopChatCommands::StoreOutcome<std::monostate> DesktopChatCommands::togglePinConversation(const std::string& id,
                                                                                      bool pinned) {
  if (std::string refused = refusal(); !refused.empty()) return StoreFailure::refused(refused);
  return changed(*this, deps_.conversations->patch(id, std::nullopt, std::nullopt, pinned));
}

DesktopChatCommands::StoreOutcome<std::monostate> DesktopChatCommands::setConversationWorkdir(
    const std::string& id, const std::optional<std::string>& workdir) {
  if (std::string refused = refusal(); !refused.empty()) return StoreFailure::refused(refused);
  // The store call runs first, as the argument, and changed() then posts the event or passes the
  // failure on. A missing workdir is handed to the store as nullopt.
  return changed(*this, deps_.conversations->set_workdir(id, workdir));
}

DesktopChatCommands::StoreOutcome<std::monostate> DesktopChatCommands::setConversationApprovalMode(
    const std::string& id, const std::optional<std::string>& mode) {
  if (std::string refused = refusal(); !refused.empty()) return StoreFailure::refused(refused);
  // The mode is normalized before it reaches the store, so the store receives the normalized form
  // and not the caller's raw text.
  return changed(*this, deps_.conversations->set_approval_mode(id, ConversationApprovalMode::normalize(mode)));
}

DesktopChatCommands::StoreOutcome<std::monostate> DesktopChatCommands::setConversationModel(
    const std::string& id, const std::optional<std::string>& model_id, const std::optional<std::string>& provider_id) {
  if (std::string refused = refusal(); !refused.empty()) return StoreFailure::refused(refused);
  // Model and provider travel in one store call, so a change of both ends in a single outcome and
  // a single event.
  return changed(*this, deps_.conversations->set_model(id, model_id, provider_id));
}

}  // namespace quorvane
