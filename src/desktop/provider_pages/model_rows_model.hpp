// The model list a provider form edits: one row string per model (the id,
// U+0001, the display name). Rows are identified by position; editing one
// half of a row changes only that row (one dataChanged), so the fields of
// other rows keep their focus and cursor. GUI thread only.
#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

namespace quorvane {

class ModelRowsModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by a provider form")
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum class Role { ModelId = Qt::UserRole + 1, ModelName };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(rows_.size()); }
  const QStringList& rows() const { return rows_; }
  /// Replaces every row.
  void setRows(const QStringList& rows);

  /// Writes one half of row `index`; a position outside the list is ignored.
  Q_INVOKABLE void setModelId(int index, const QString& id);
  Q_INVOKABLE void setModelName(int index, const QString& name);
  /// Appends an empty row (the separator alone).
  Q_INVOKABLE void addRow();
  /// Removes row `index`; a position outside the list is ignored.
  Q_INVOKABLE void removeRow(int index);

 Q_SIGNALS:
  void countChanged();

 private:
  void replace(int index, const QString& row);
  QStringList rows_;
};

}  // namespace quorvane
