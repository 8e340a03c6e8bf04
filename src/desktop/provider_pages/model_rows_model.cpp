/*
 * Presents a list of strings as a two-role list model: each row is stored as one string, the roles
 * take it apart on every read, and an edit builds a new string from the old row and the changed
 * half, then replaces the row in place.
 */
#include "provider_pages/model_rows_model.hpp"

#include "provider_pages/provider_text_rules.hpp"

namespace quorvane::desktop {

namespace {

using Role = ModelRowsModel::Role;

const desktop::RowRole<QString> kRoles[] = {
    {Role::ModelId, "modelId", [](const QString& row) -> QVariant { return providertext::rowId(row); }},
    {Role::ModelName, "modelName", [](const QString& row) -> QVariant { return providertext::rowName(row); }},
};

}  // namespace

ModelRowsModel::ModelRowsModel(QObject* parent) : RowListModel(parent), rows_(*this, kRoles) {}

QStringList ModelRowsModel::rows() const { return QStringList(rows_.all().begin(), rows_.all().end()); }

void ModelRowsModel::setRows(const QStringList& rows) { rows_.setAll(std::vector<QString>(rows.begin(), rows.end())); }

void ModelRowsModel::setModelId(int index, const QString& id) {
  if (index < 0 || index >= count()) return;
  // Starts from the current row, so the name half carries over when the id changes.
  rows_.replace(index, providertext::rowWithId(rows_.at(index), id));
}

void ModelRowsModel::setModelName(int index, const QString& name) {
  if (index < 0 || index >= count()) return;
  rows_.replace(index, providertext::rowWithName(rows_.at(index), name));
}

void ModelRowsModel::addRow() { rows_.append(QString(providertext::kRowSeparator)); }

void ModelRowsModel::removeRow(int index) {
  if (index < 0 || index >= count()) return;
  // Both arguments are the same index because the call takes the first and last row to remove.
  rows_.remove(index, index);
}

}  // namespace quorvane::desktop
