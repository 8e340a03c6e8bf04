// The chat column's rows, keyed by message id: polling the open
// conversation updates rows in place and adds new ones, never resets the
// list (so the view keeps its scroll position). GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>
#include <vector>

#include "display_types.hpp"
#include "row_list_model.hpp"

namespace quorvane::desktop {

class MessageListModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by the state store")

 public:
  enum class Role { id = Qt::UserRole + 1, role, text, createdAtMs, hasCreatedAt };
  Q_ENUM(Role)

  explicit MessageListModel(QObject* parent = nullptr);

  /// Replaces the rows (row-precise).
  void setMessages(std::vector<ChatMessage> messages);
  const std::vector<ChatMessage>& messages() const { return rows_.all(); }
  /// The last row's role; nothing when the list is empty.
  std::optional<std::string> lastRole() const;

 private:
  Rows<ChatMessage> rows_;
};

}  // namespace quorvane::desktop
