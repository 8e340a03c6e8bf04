// The model list a provider form edits: one row string per model (the id,
// U+0001, the display name). Rows are identified by position; editing one
// half of a row changes only that row (one dataChanged), so the fields of
// other rows keep their focus and cursor. GUI thread only.
#pragma once

#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

#include "state/row_list_model.hpp"

namespace quorvane::desktop {

class ModelRowsModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by a provider form")

 public:
  enum class Role { ModelId = Qt::UserRole + 1, ModelName };

  explicit ModelRowsModel(QObject* parent = nullptr);

  QStringList rows() const;
  /// Replaces every row.
  void setRows(const QStringList& rows);

  /// Writes one half of row `index`; a position outside the list is ignored.
  Q_INVOKABLE void setModelId(int index, const QString& id);
  Q_INVOKABLE void setModelName(int index, const QString& name);
  /// Appends an empty row (the separator alone).
  Q_INVOKABLE void addRow();
  /// Removes row `index`; a position outside the list is ignored.
  Q_INVOKABLE void removeRow(int index);

 private:
  desktop::Rows<QString> rows_;
};

}  // namespace quorvane::desktop
