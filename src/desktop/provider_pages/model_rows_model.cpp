#include "provider_pages/model_rows_model.hpp"

#include "provider_pages/provider_text_rules.hpp"

namespace quorvane {

int ModelRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant ModelRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const QString& row = rows_.at(index.row());
  switch (static_cast<Role>(role)) {
    case Role::ModelId: return providertext::rowId(row);
    case Role::ModelName: return providertext::rowName(row);
  }
  return {};
}

QHash<int, QByteArray> ModelRowsModel::roleNames() const {
  return {{static_cast<int>(Role::ModelId), "modelId"}, {static_cast<int>(Role::ModelName), "modelName"}};
}

void ModelRowsModel::setRows(const QStringList& rows) {
  if (rows == rows_) return;
  const int before = count();
  beginResetModel();
  rows_ = rows;
  endResetModel();
  if (count() != before) Q_EMIT countChanged();
}

void ModelRowsModel::replace(int index, const QString& row) {
  if (rows_.at(index) == row) return;
  rows_[index] = row;
  Q_EMIT dataChanged(this->index(index), this->index(index));
}

void ModelRowsModel::setModelId(int index, const QString& id) {
  if (index < 0 || index >= count()) return;
  replace(index, providertext::rowWithId(rows_.at(index), id));
}

void ModelRowsModel::setModelName(int index, const QString& name) {
  if (index < 0 || index >= count()) return;
  replace(index, providertext::rowWithName(rows_.at(index), name));
}

void ModelRowsModel::addRow() {
  beginInsertRows({}, count(), count());
  rows_ << QString(providertext::kRowSeparator);
  endInsertRows();
  Q_EMIT countChanged();
}

void ModelRowsModel::removeRow(int index) {
  if (index < 0 || index >= count()) return;
  beginRemoveRows({}, index, index);
  rows_.removeAt(index);
  endRemoveRows();
  Q_EMIT countChanged();
}

}  // namespace quorvane
