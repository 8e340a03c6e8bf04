/*
 * Maps each waiting approval to the roles a view reads and replaces the whole list by approval id.
 * `kRoles` ties each role to a field or a small lambda, `setApprovals` hands a new list to
 * `rows_`, and `ids` reads the same rows back in row order.
 */
#include "approval_list_model.hpp"

#include <QStringList>

namespace quorvane::desktop {

namespace {

using Role = ApprovalListModel::Role;

const RowRole<PendingApproval> kRoles[] = {
    field<&PendingApproval::id>(Role::id, "approvalId"),
    field<&PendingApproval::text>(Role::text, "text"),
    {Role::reasons, "reasons",
     [](const PendingApproval& a) -> QVariant {
       QStringList codes;
       for (const DangerHit& h : a.reasons) codes << QString::fromStdString(h.code);
       return codes;
     }},
    {Role::reasonLabels, "reasonLabels",
     [](const PendingApproval& a) -> QVariant {
       QStringList labels;
       // A hit without detail falls back to its code, so entry i here labels entry i of `reasons`.
       for (const DangerHit& h : a.reasons) labels << QString::fromStdString(h.detail.empty() ? h.code : h.detail);
       return labels;
     }},
};

}  // namespace

ApprovalListModel::ApprovalListModel(QObject* parent) : RowListModel(parent), rows_(*this, kRoles) {}

void ApprovalListModel::setApprovals(std::vector<PendingApproval> approvals) {
  rows_.setKeyed(std::move(approvals), &PendingApproval::id);
}

std::vector<std::string> ApprovalListModel::ids() const {
  std::vector<std::string> out;
  for (const PendingApproval& a : rows_.all()) out.push_back(a.id);
  return out;
}

}  // namespace quorvane::desktop
