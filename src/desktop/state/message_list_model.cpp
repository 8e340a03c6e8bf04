/*
 * Ties chat messages to the list model through a role table and hands each new list to the keyed
 * update, which matches rows by message id.
 */
#include "message_list_model.hpp"

namespace quorvane::desktop {

namespace {

using Role = MessageListModel::Role;

// Kept in the order of the role numbers, so a lookup hits at its first guess. A missing time reads
// as 0, which hasCreatedAt tells apart from a real 0.
const RowRole<ChatMessage> kRoles[] = {
    field<&ChatMessage::id>(Role::id, "messageId"),
    field<&ChatMessage::role>(Role::role, "role"),
    field<&ChatMessage::text>(Role::text, "text"),
    {Role::createdAtMs, "createdAtMs", [](const ChatMessage& m) -> QVariant { return m.createdAtMs.value_or(0); }},
    {Role::hasCreatedAt, "hasCreatedAt", [](const ChatMessage& m) -> QVariant { return m.createdAtMs.has_value(); }},
};

}  // namespace

MessageListModel::MessageListModel(QObject* parent) : RowListModel(parent), rows_(*this, kRoles) {}

void MessageListModel::setMessages(std::vector<ChatMessage> messages) {
  rows_.setKeyed(std::move(messages), &ChatMessage::id);
}

std::optional<std::string> MessageListModel::lastRole() const {
  if (rows_.empty()) return std::nullopt;
  return rows_.all().back().role;
}

}  // namespace quorvane::desktop
