// The vendor preset menu of a provider form as list rows: for each category
// group (see `providertext::groupedCatalog`), a disabled header row with the
// category's title, then one row per preset with its label and id. Titles
// follow the language: the rows are rebuilt when `i18n` switches. GUI thread
// only; `i18n` must outlive the model.
#pragma once

#include <QtCore/QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "providers/provider_catalog.hpp"

namespace quorvane {

class I18n;

class PresetMenuModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by a provider form")
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum class Role { IsHeader = Qt::UserRole + 1, Label, PresetId };

  struct Row {
    bool header = false;
    QString label;
    QString presetId;  ///< empty for a header
    bool operator==(const Row&) const = default;
  };

  explicit PresetMenuModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(rows_.size()); }
  const std::vector<Row>& rows() const { return rows_; }
  void setCatalog(const std::vector<ProviderCatalogEntry>& catalog, const I18n* i18n);
  /// The label of preset `id`; empty when it is not in the menu.
  QString labelOf(const QString& id) const;

 Q_SIGNALS:
  void countChanged();

 private:
  void rebuild();
  std::vector<ProviderCatalogEntry> catalog_;
  const I18n* i18n_ = nullptr;
  std::vector<Row> rows_;
};

}  // namespace quorvane
