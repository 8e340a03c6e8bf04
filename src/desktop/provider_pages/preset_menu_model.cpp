#include "provider_pages/preset_menu_model.hpp"

#include "i18n/i18n.hpp"
#include "provider_pages/provider_text_rules.hpp"

namespace quorvane {

int PresetMenuModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant PresetMenuModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const Row& row = rows_[static_cast<size_t>(index.row())];
  switch (static_cast<Role>(role)) {
    case Role::IsHeader: return row.header;
    case Role::Label: return row.label;
    case Role::PresetId: return row.presetId;
  }
  return {};
}

QHash<int, QByteArray> PresetMenuModel::roleNames() const {
  return {{static_cast<int>(Role::IsHeader), "isHeader"},
          {static_cast<int>(Role::Label), "label"},
          {static_cast<int>(Role::PresetId), "presetId"}};
}

void PresetMenuModel::setCatalog(const std::vector<ProviderCatalogEntry>& catalog, const I18n* i18n) {
  if (i18n != i18n_) {
    if (i18n_ != nullptr) disconnect(i18n_, nullptr, this, nullptr);
    i18n_ = i18n;
    if (i18n_ != nullptr) connect(i18n_, &I18n::languageChanged, this, &PresetMenuModel::rebuild);
  }
  catalog_ = catalog;
  rebuild();
}

void PresetMenuModel::rebuild() {
  std::vector<Row> next;
  for (const providertext::CatalogGroup& group : providertext::groupedCatalog(catalog_)) {
    LKey title = providertext::categoryLabel(group.category);
    next.push_back({true, i18n_ != nullptr ? i18n_->t(title) : QString(), {}});
    for (const ProviderCatalogEntry& entry : group.entries) {
      next.push_back({false, providertext::presetLabel(entry), QString::fromStdString(entry.id)});
    }
  }
  if (next == rows_) return;
  const int before = count();
  beginResetModel();
  rows_ = std::move(next);
  endResetModel();
  if (count() != before) Q_EMIT countChanged();
}

QString PresetMenuModel::labelOf(const QString& id) const {
  for (const Row& row : rows_) {
    if (!row.header && row.presetId == id) return row.label;
  }
  return {};
}

}  // namespace quorvane
