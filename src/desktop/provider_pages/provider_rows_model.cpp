#include "provider_pages/provider_rows_model.hpp"

#include <algorithm>

namespace quorvane {

int ProviderRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant ProviderRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const ProviderRow& row = rows_[static_cast<size_t>(index.row())];
  switch (static_cast<Role>(role)) {
    case Role::ProviderId: return row.id;
    case Role::Title: return row.title;
    case Role::BaseUrl: return row.baseUrl;
    case Role::Badge: return row.badge;
    case Role::HasKey: return row.hasKey;
    case Role::ModelCount: return row.modelCount;
    case Role::Model: return row.model;
    case Role::Active: return row.active;
  }
  return {};
}

QHash<int, QByteArray> ProviderRowsModel::roleNames() const {
  return {
      {static_cast<int>(Role::ProviderId), "providerId"},
      {static_cast<int>(Role::Title), "title"},
      {static_cast<int>(Role::BaseUrl), "baseUrl"},
      {static_cast<int>(Role::Badge), "badge"},
      {static_cast<int>(Role::HasKey), "hasKey"},
      {static_cast<int>(Role::ModelCount), "modelCount"},
      {static_cast<int>(Role::Model), "model"},
      {static_cast<int>(Role::Active), "active"},
  };
}

void ProviderRowsModel::setRows(std::vector<ProviderRow> next) {
  const int before = count();
  // Remove rows whose id is gone (from the back, so indices stay valid).
  for (int i = count() - 1; i >= 0; --i) {
    const QString& id = rows_[static_cast<size_t>(i)].id;
    bool kept = std::any_of(next.begin(), next.end(), [&](const ProviderRow& r) { return r.id == id; });
    if (!kept) {
      beginRemoveRows({}, i, i);
      rows_.erase(rows_.begin() + i);
      endRemoveRows();
    }
  }
  // Walk the new order: update rows in place, move or insert the others.
  for (int i = 0; i < static_cast<int>(next.size()); ++i) {
    const ProviderRow& want = next[static_cast<size_t>(i)];
    auto found = std::find_if(rows_.begin() + i, rows_.end(), [&](const ProviderRow& r) { return r.id == want.id; });
    if (found == rows_.end()) {
      beginInsertRows({}, i, i);
      rows_.insert(rows_.begin() + i, want);
      endInsertRows();
      continue;
    }
    const int at = static_cast<int>(found - rows_.begin());
    if (at != i) {
      beginMoveRows({}, at, at, {}, i);
      ProviderRow moved = std::move(*found);
      rows_.erase(found);
      rows_.insert(rows_.begin() + i, std::move(moved));
      endMoveRows();
    }
    if (!(rows_[static_cast<size_t>(i)] == want)) {
      rows_[static_cast<size_t>(i)] = want;
      Q_EMIT dataChanged(index(i), index(i));
    }
  }
  if (count() != before) Q_EMIT countChanged();
}

}  // namespace quorvane
