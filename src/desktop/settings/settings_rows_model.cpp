#include "settings/settings_rows_model.hpp"

namespace quorvane::desktop {

int SettingsRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SettingsRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& r = rows_[static_cast<std::size_t>(index.row())];
  switch (static_cast<Role>(role)) {
    case Role::RowKey: return QString::fromStdString(r.rowKey);
    case Role::Label: return r.label;
    case Role::Detail: return r.detail;
    case Role::Icon: return r.icon;
    case Role::Selected: return r.selected;
  }
  return {};
}

QHash<int, QByteArray> SettingsRowsModel::roleNames() const {
  return {{static_cast<int>(Role::RowKey), "rowKey"},
          {static_cast<int>(Role::Label), "label"},
          {static_cast<int>(Role::Detail), "detail"},
          {static_cast<int>(Role::Icon), "iconName"},
          {static_cast<int>(Role::Selected), "selected"}};
}

}  // namespace quorvane::desktop
