/*
 * Builds the folder filter's menu rows from the store's snapshot and passes a chosen value back to
 * the store. Setting the `store` property only records the pointer; `componentComplete` attaches
 * it. From then on each sidebar or filter signal rebuilds the whole list, and the rows go to the
 * list model with their kind-and-value keys.
 */
#include "dir_filter_model.hpp"

#include "state/derived_values.hpp"
#include "state/desktop_app_state.hpp"

namespace quorvane::desktop {

std::vector<DirFilterRow> buildDirFilterRows(const std::vector<std::string>& recentDirs, const std::string& filter) {
  std::vector<DirFilterRow> rows;
  auto add = [&](DirFilterRow::Kind kind, const std::string& value, std::string label, std::string desc,
                 const char* icon) {
    DirFilterRow r;
    r.kind = kind;
    r.value = value;
    r.label = std::move(label);
    r.desc = std::move(desc);
    r.icon = icon;
    r.selected = filter == value;
    // The kind prefix keeps a folder apart from a fixed row of equal value: the folder "/a" gets
    // the key "2:/a".
    r.rowKey = std::to_string(static_cast<int>(kind)) + ":" + value;
    rows.push_back(std::move(r));
  };
  add(DirFilterRow::Kind::all, std::string(kAllGroups), {}, {}, "square.3.layers.3d");
  add(DirFilterRow::Kind::unbound, std::string(kUnboundGroup), {}, {}, "folder");
  for (const std::string& dir : recentDirs) {
    // The store lists each folder once; a repeat would break the row keys.
    bool seen = false;
    for (const DirFilterRow& r : rows) seen = seen || (r.kind == DirFilterRow::Kind::dir && r.value == dir);
    if (seen) continue;
    add(DirFilterRow::Kind::dir, dir, pathLabel(dir), dir, "folder");
  }
  // The two fixed rows sit at 0 and 1, so index 2 is the first folder if there is one.
  if (rows.size() > 2) rows[2].firstDir = true;
  return rows;
}

namespace {

using Role = DirFilterModel::Role;

const RowRole<DirFilterRow> kRoles[] = {
    field<&DirFilterRow::kind>(Role::kind, "kind"),
    field<&DirFilterRow::value>(Role::value, "value"),
    field<&DirFilterRow::label>(Role::label, "label"),
    field<&DirFilterRow::desc>(Role::desc, "desc"),
    field<&DirFilterRow::icon>(Role::icon, "icon"),
    field<&DirFilterRow::selected>(Role::selected, "selected"),
    field<&DirFilterRow::firstDir>(Role::firstDir, "firstDir"),
};

}  // namespace

DirFilterModel::DirFilterModel(QObject* parent) : RowListModel(parent), rows_(*this, kRoles) {}

void DirFilterModel::componentComplete() {
  setState(givenStore_);
}

void DirFilterModel::setState(DesktopAppState* state) {
  // Cuts all connections from the old store first; otherwise setting the same store twice would
  // run `rebuild` twice per signal.
  if (state_ != nullptr) disconnect(state_, nullptr, this, nullptr);
  state_ = state;
  if (state_ != nullptr) {
    connect(state_, &DesktopAppState::sidebarChanged, this, &DirFilterModel::rebuild);
    connect(state_, &DesktopAppState::dirFilterChanged, this, &DirFilterModel::rebuild);
  }
  rebuild();
}

void DirFilterModel::rebuild() {
  if (state_ == nullptr) {
    rows_.setKeyed({}, &DirFilterRow::key);
    return;
  }
  const StoreSnapshot& s = state_->snapshot();
  rows_.setKeyed(buildDirFilterRows(recentDirs(s), s.dirFilter), &DirFilterRow::key);
  // Compared after the rows are set, so a handler of the signal already finds the new selection.
  bool active = s.dirFilter != kAllGroups;
  if (active != filterActive_) {
    filterActive_ = active;
    Q_EMIT filterActiveChanged();
  }
}

void DirFilterModel::choose(const QString& value) {
  // No row changes here; the selection moves when a store signal reaches `rebuild`.
  if (state_ != nullptr) state_->setDirFilterText(value);
}

}  // namespace quorvane::desktop
