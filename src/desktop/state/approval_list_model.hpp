// The approvals waiting in the open conversation, oldest first, keyed by
// approval id. GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <string>
#include <vector>

#include "commands/approval_gate.hpp"
#include "row_list_model.hpp"

namespace quorvane::desktop {

class ApprovalListModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by the state store")

 public:
  enum class Role { id = Qt::UserRole + 1, text, reasons, reasonLabels };
  Q_ENUM(Role)

  explicit ApprovalListModel(QObject* parent = nullptr);

  void setApprovals(std::vector<PendingApproval> approvals);
  std::vector<std::string> ids() const;

 private:
  Rows<PendingApproval> rows_;
};

}  // namespace quorvane::desktop
