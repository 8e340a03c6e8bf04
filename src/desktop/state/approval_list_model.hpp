// The approvals waiting in the open conversation, oldest first, keyed by
// approval id. GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <vector>

#include "commands/approval_gate.hpp"
#include "keyed_rows.hpp"

namespace quorvane::desktop {

class ApprovalListModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by the state store")

 public:
  enum class Role { id = Qt::UserRole + 1, text, reasons, reasonLabels };
  Q_ENUM(Role)

  using KeyedListModel::KeyedListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void setApprovals(std::vector<PendingApproval> approvals);
  std::vector<std::string> ids() const;

 private:
  struct Row {
    PendingApproval a;
    const std::string& key() const { return a.id; }
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows_;
};

}  // namespace quorvane::desktop
