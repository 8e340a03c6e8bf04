#include "approval_list_model.hpp"

#include <QStringList>

namespace quorvane::desktop {

int ApprovalListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ApprovalListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const PendingApproval& a = rows_[static_cast<std::size_t>(index.row())].a;
  switch (static_cast<Role>(role)) {
    case Role::id: return QString::fromStdString(a.id);
    case Role::text: return QString::fromStdString(a.text);
    case Role::reasons: {
      QStringList codes;
      for (const DangerHit& h : a.reasons) codes << QString::fromStdString(h.code);
      return codes;
    }
    case Role::reasonLabels: {
      QStringList labels;
      for (const DangerHit& h : a.reasons) labels << QString::fromStdString(h.detail.empty() ? h.code : h.detail);
      return labels;
    }
  }
  return {};
}

QHash<int, QByteArray> ApprovalListModel::roleNames() const {
  return {{static_cast<int>(Role::id), "approvalId"},
          {static_cast<int>(Role::text), "text"},
          {static_cast<int>(Role::reasons), "reasons"},
          {static_cast<int>(Role::reasonLabels), "reasonLabels"}};
}

void ApprovalListModel::setApprovals(std::vector<PendingApproval> approvals) {
  std::vector<Row> next;
  next.reserve(approvals.size());
  for (PendingApproval& a : approvals) next.push_back(Row{std::move(a)});
  applyKeyedRows(*this, rows_, std::move(next));
}

std::vector<std::string> ApprovalListModel::ids() const {
  std::vector<std::string> out;
  for (const Row& r : rows_) out.push_back(r.a.id);
  return out;
}

}  // namespace quorvane::desktop
