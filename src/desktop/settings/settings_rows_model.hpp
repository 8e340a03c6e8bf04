// A short list of selectable rows for the settings overlay: the navigation
// (one row per section) and the language card (one row per mode). Each row
// has a key, a label, an optional detail, an icon and whether it is the
// chosen one. Updates are row-precise. GUI thread only.
#pragma once

#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <vector>

#include "state/row_list_model.hpp"

namespace quorvane::desktop {

class SettingsRowsModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by SettingsController")

 public:
  struct Row {
    std::string rowKey;  ///< a section's raw value, or a language mode's
    QString label;
    QString detail;
    QString icon;
    bool selected = false;
    const std::string& key() const { return rowKey; }
    bool operator==(const Row&) const = default;
  };
  enum class Role { RowKey = Qt::UserRole + 1, Label, Detail, Icon, Selected };

  explicit SettingsRowsModel(QObject* parent = nullptr);
  void setRows(std::vector<Row> rows) { rows_.setKeyed(std::move(rows), &Row::rowKey); }
  const std::vector<Row>& rows() const { return rows_.all(); }

 private:
  Rows<Row> rows_;
};

}  // namespace quorvane::desktop
