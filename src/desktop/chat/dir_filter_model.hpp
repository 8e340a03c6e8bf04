// The directory filter menu's rows: "all", "unbound", then one row per
// folder the conversations use (archived ones included), in list order.
// A row is selected when the store's filter equals its value exactly, so a
// filter naming a folder no conversation uses any more selects nothing.
// QML creates the model with the store as its required `store` and it
// follows that store.
// GUI thread only; `buildDirFilterRows` is pure.
#pragma once

#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <vector>

#include "state/row_list_model.hpp"

Q_MOC_INCLUDE("state/desktop_app_state.hpp")

namespace quorvane::desktop {

class DesktopAppState;

struct DirFilterRow {
  enum class Kind { all, unbound, dir };
  Kind kind = Kind::dir;
  std::string value;   ///< the filter value the row selects
  std::string label;   ///< folder rows: the folder's last segment (fixed rows take their text from the catalog)
  std::string desc;    ///< folder rows: the full path (the tooltip)
  std::string icon;
  bool selected = false;
  bool firstDir = false;  ///< the first folder row (the section title sits above it)
  std::string rowKey;     ///< the row's identity: its kind and value

  const std::string& key() const { return rowKey; }
  bool operator==(const DirFilterRow&) const = default;
};

std::vector<DirFilterRow> buildDirFilterRows(const std::vector<std::string>& recentDirs, const std::string& filter);

// The base is named short on purpose: QML creates this model, and with its
// base resolved the QML tools would look for QAbstractItemModel, whose type
// data Qt 6.4 does not give this module. Nothing in QML reads its `count`.
class DirFilterModel : public RowListModel, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(quorvane::desktop::DesktopAppState* store MEMBER givenStore_ REQUIRED)
  QML_ELEMENT
  /// A filter is set (anything but all conversations): the trigger's look.
  Q_PROPERTY(bool filterActive READ filterActive NOTIFY filterActiveChanged)

 public:
  enum class Role { kind = Qt::UserRole + 1, value, label, desc, icon, selected, firstDir };
  Q_ENUM(Role)

  explicit DirFilterModel(QObject* parent = nullptr);

  void classBegin() override {}
  /// Attaches what QML gave it (its required properties).
  void componentComplete() override;

  /// Follows `state` (null: no rows).
  void setState(DesktopAppState* state);
  bool filterActive() const { return filterActive_; }
  /// Sets the store's filter to `value` (the same value again is fine).
  Q_INVOKABLE void choose(const QString& value);

 Q_SIGNALS:
  void filterActiveChanged();

 private:
  // What QML set (the required properties), attached in componentComplete.
  DesktopAppState* givenStore_ = nullptr;

  void rebuild();

  DesktopAppState* state_ = nullptr;
  Rows<DirFilterRow> rows_;
  bool filterActive_ = false;
};

}  // namespace quorvane::desktop
