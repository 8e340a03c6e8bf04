// The chat column's rows, keyed by message id: polling the open
// conversation updates rows in place and adds new ones, never resets the
// list (so the view keeps its scroll position). GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>
#include <vector>

#include "display_types.hpp"
#include "keyed_rows.hpp"

namespace quorvane::desktop {

class MessageListModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by the state store")

 public:
  enum class Role { id = Qt::UserRole + 1, role, text, createdAtMs, hasCreatedAt };
  Q_ENUM(Role)

  using KeyedListModel::KeyedListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  /// Replaces the rows (row-precise).
  void setMessages(std::vector<ChatMessage> messages);
  const std::vector<ChatMessage>& messages() const;
  /// The last row's role; nothing when the list is empty.
  std::optional<std::string> lastRole() const;

 private:
  struct Row {
    ChatMessage m;
    const std::string& key() const { return m.id; }
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows_;
  mutable std::vector<ChatMessage> cache_;
};

}  // namespace quorvane::desktop
