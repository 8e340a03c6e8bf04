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
  if (rows.size() > 2) rows[2].firstDir = true;
  return rows;
}

DirFilterModel::DirFilterModel(QObject* parent) : KeyedListModel(parent) {}

void DirFilterModel::componentComplete() {
  setState(givenStore_);
}

void DirFilterModel::setState(DesktopAppState* state) {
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
    applyKeyedRows(*this, rows_, {});
    return;
  }
  const StoreSnapshot& s = state_->snapshot();
  applyKeyedRows(*this, rows_, buildDirFilterRows(recentDirs(s), s.dirFilter));
  bool active = s.dirFilter != kAllGroups;
  if (active != filterActive_) {
    filterActive_ = active;
    Q_EMIT filterActiveChanged();
  }
}

void DirFilterModel::choose(const QString& value) {
  if (state_ != nullptr) state_->setDirFilterText(value);
}

int DirFilterModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DirFilterModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const DirFilterRow& r = rows_[static_cast<std::size_t>(index.row())];
  switch (static_cast<Role>(role)) {
    case Role::kind: return static_cast<int>(r.kind);
    case Role::value: return QString::fromStdString(r.value);
    case Role::label: return QString::fromStdString(r.label);
    case Role::desc: return QString::fromStdString(r.desc);
    case Role::icon: return QString::fromStdString(r.icon);
    case Role::selected: return r.selected;
    case Role::firstDir: return r.firstDir;
  }
  return {};
}

QHash<int, QByteArray> DirFilterModel::roleNames() const {
  return {{static_cast<int>(Role::kind), "kind"},   {static_cast<int>(Role::value), "value"},
          {static_cast<int>(Role::label), "label"}, {static_cast<int>(Role::desc), "desc"},
          {static_cast<int>(Role::icon), "icon"},   {static_cast<int>(Role::selected), "selected"},
          {static_cast<int>(Role::firstDir), "firstDir"}};
}

}  // namespace quorvane::desktop
