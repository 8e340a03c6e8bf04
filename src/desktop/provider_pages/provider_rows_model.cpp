#include "provider_pages/provider_rows_model.hpp"

#include <algorithm>

namespace quorvane::desktop {

namespace {

using Role = ProviderRowsModel::Role;
using desktop::field;

const desktop::RowRole<ProviderRow> kRoles[] = {
    field<&ProviderRow::id>(Role::ProviderId, "providerId"),
    field<&ProviderRow::title>(Role::Title, "title"),
    field<&ProviderRow::baseUrl>(Role::BaseUrl, "baseUrl"),
    field<&ProviderRow::badge>(Role::Badge, "badge"),
    field<&ProviderRow::hasKey>(Role::HasKey, "hasKey"),
    field<&ProviderRow::modelCount>(Role::ModelCount, "modelCount"),
    field<&ProviderRow::model>(Role::Model, "model"),
    field<&ProviderRow::active>(Role::Active, "active"),
};

}  // namespace

ProviderRowsModel::ProviderRowsModel(QObject* parent) : RowListModel(parent), rows_(*this, kRoles) {}

void ProviderRowsModel::setRows(const std::vector<ProviderRow>& next) {
  // Rows move rather than reset when the file's order changes, so every
  // row's delegate survives.
  desktop::Rows<ProviderRow>::Batch batch(rows_);
  // Remove rows whose id is gone (from the back, so indices stay valid).
  for (int i = count() - 1; i >= 0; --i) {
    const QString& id = rows_.at(i).id;
    if (std::none_of(next.begin(), next.end(), [&](const ProviderRow& r) { return r.id == id; })) rows_.remove(i, i);
  }
  // Walk the new order: update rows in place, move or insert the others.
  for (int i = 0; i < static_cast<int>(next.size()); ++i) {
    const ProviderRow& want = next[static_cast<size_t>(i)];
    auto found = std::find_if(rows_.all().begin() + i, rows_.all().end(), [&](const ProviderRow& r) { return r.id == want.id; });
    if (found == rows_.all().end()) {
      rows_.insert(i, want);
      continue;
    }
    rows_.move(static_cast<int>(found - rows_.all().begin()), i);
    rows_.replace(i, want);
  }
}

}  // namespace quorvane::desktop
