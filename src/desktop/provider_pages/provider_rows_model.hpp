// The rows of a provider page: one per provider of the agent's file, in the
// store's order, keyed by provider id. `setRows` diffs by id (rows keep their
// identity across the store's answers, so delegates and focus survive).
// The API key itself never reaches this model, only whether one is set.
// GUI thread only.
#pragma once

#include <QtCore/QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace quorvane {

struct ProviderRow {
  QString id;
  QString title;     ///< name, or id when unnamed
  QString baseUrl;   ///< base URL, or "—"
  QString badge;     ///< npm package, wire API or pi API; empty for none
  bool hasKey = false;
  int modelCount = 0;
  QString model;     ///< default model shown on the row; empty for none
  bool active = false;
  bool operator==(const ProviderRow&) const = default;
};

class ProviderRowsModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by a provider page")
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum class Role {
    ProviderId = Qt::UserRole + 1,
    Title,
    BaseUrl,
    Badge,
    HasKey,
    ModelCount,
    Model,
    Active,
  };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(rows_.size()); }
  const std::vector<ProviderRow>& rows() const { return rows_; }
  /// Replaces the rows: removed ids are removed, new ids inserted, changed
  /// rows updated in place.
  void setRows(std::vector<ProviderRow> rows);

 Q_SIGNALS:
  void countChanged();

 private:
  std::vector<ProviderRow> rows_;
};

}  // namespace quorvane
