/*
 * Binds each role of a settings row to the field it reads and the name QML uses for it, and hands
 * that table to the row storage at construction.
 */
#include "settings/settings_rows_model.hpp"

namespace quorvane::desktop {

namespace {

using Row = SettingsRowsModel::Row;
using Role = SettingsRowsModel::Role;

const RowRole<Row> kRoles[] = {
    field<&Row::rowKey>(Role::RowKey, "rowKey"),
    field<&Row::label>(Role::Label, "label"),
    field<&Row::detail>(Role::Detail, "detail"),
    field<&Row::icon>(Role::Icon, "iconName"),
    field<&Row::selected>(Role::Selected, "selected"),
};

}  // namespace

SettingsRowsModel::SettingsRowsModel(QObject* parent) : RowListModel(parent), rows_(*this, kRoles) {}

}  // namespace quorvane::desktop
