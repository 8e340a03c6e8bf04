#include "message_list_model.hpp"

namespace quorvane::desktop {

int MessageListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const ChatMessage& m = rows_[static_cast<std::size_t>(index.row())].m;
  switch (static_cast<Role>(role)) {
    case Role::id: return QString::fromStdString(m.id);
    case Role::role: return QString::fromStdString(m.role);
    case Role::text: return QString::fromStdString(m.text);
    case Role::createdAtMs: return m.createdAtMs.value_or(0);
    case Role::hasCreatedAt: return m.createdAtMs.has_value();
  }
  return {};
}

QHash<int, QByteArray> MessageListModel::roleNames() const {
  return {{static_cast<int>(Role::id), "messageId"},
          {static_cast<int>(Role::role), "role"},
          {static_cast<int>(Role::text), "text"},
          {static_cast<int>(Role::createdAtMs), "createdAtMs"},
          {static_cast<int>(Role::hasCreatedAt), "hasCreatedAt"}};
}

void MessageListModel::setMessages(std::vector<ChatMessage> messages) {
  std::vector<Row> next;
  next.reserve(messages.size());
  for (ChatMessage& m : messages) next.push_back(Row{std::move(m)});
  applyKeyedRows(*this, rows_, std::move(next));
}

const std::vector<ChatMessage>& MessageListModel::messages() const {
  cache_.clear();
  for (const Row& r : rows_) cache_.push_back(r.m);
  return cache_;
}

std::optional<std::string> MessageListModel::lastRole() const {
  if (rows_.empty()) return std::nullopt;
  return rows_.back().m.role;
}

}  // namespace quorvane::desktop
