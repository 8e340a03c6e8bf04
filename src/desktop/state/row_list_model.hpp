// One template for the desktop's list models. A model is its row struct, a
// table of its roles (the role's number, the name QML reads and how to read
// it from a row) and what is its own: how it is filled.
//
// `RowListModel` is the Qt side: row count, data by role, role names and a
// `count` property. `Rows<Row>`, a member of the derived model, holds the
// rows and announces every change to its model row by row:
//   - `setKeyed`: rows with a unique key. Rows whose key left are removed,
//     new keys are inserted where they belong, rows whose key stayed but
//     whose content changed get `dataChanged`, rows that stayed but changed
//     order are moved (the fewest moves); the model is never reset.
//   - `setByPosition`: rows compared by position; a run of changed rows gets
//     one `dataChanged`, rows are added or removed at the end. A row the
//     caller's `sameSlot` refuses (e.g. another delegate kind) is replaced.
//   - `setAll`: one reset when anything differs (short lists shown whole).
//   - `insert`, `remove`, `move`, `replace`: single edits.
// `count` changes are announced once per update, and only when the count
// changed; a `Batch` makes several edits one update.
//
// The template sits beside the QObject rather than in its base chain: moc
// and the QML type registrar do not see through a template base, so the
// QML tools would lose the models' base type and their `count`.
// GUI thread only.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvane::desktop {

template <typename Row>
class Rows;

/// A list model whose rows and roles come from a `Rows<Row>` member of the
/// derived model.
class RowListModel : public QAbstractListModel {
  Q_OBJECT
  // The QML tools see `count` on a model built on this one only when the
  // model names it in full (`quorvane::desktop::RowListModel`): the type
  // registrar does not resolve the short name.
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  int count() const { return source_ != nullptr ? source_->size() : 0; }
  int rowCount(const QModelIndex& parent = {}) const final { return parent.isValid() ? 0 : count(); }
  QVariant data(const QModelIndex& index, int role) const final;
  QHash<int, QByteArray> roleNames() const final;

 Q_SIGNALS:
  void countChanged();

 protected:
  using QAbstractListModel::QAbstractListModel;

 private:
  template <typename Row>
  friend class Rows;

  /// What the model reads: its rows, by position and role number.
  class Source {
   public:
    virtual int size() const = 0;
    /// `row` is in range; an unknown `role` reads as an invalid value.
    virtual QVariant read(int row, int role) const = 0;
    virtual QHash<int, QByteArray> names() const = 0;

   protected:
    ~Source() = default;
  };

  // For `Rows`.
  void beginRemove(int first, int last) { beginRemoveRows({}, first, last); }
  void endRemove() { endRemoveRows(); }
  void beginInsert(int first, int last) { beginInsertRows({}, first, last); }
  void endInsert() { endInsertRows(); }
  bool beginMove(int from, int to) { return beginMoveRows({}, from, from, {}, to); }
  void endMove() { endMoveRows(); }
  void beginReset() { beginResetModel(); }
  void endReset() { endResetModel(); }
  void changed(int first, int last) { Q_EMIT dataChanged(index(first), index(last)); }

  const Source* source_ = nullptr;
};

/// One role of `Row`: the model's role number, the name QML reads and how
/// to read it from a row.
template <typename Row>
struct RowRole {
  template <typename RoleEnum>
  constexpr RowRole(RoleEnum r, const char* n, QVariant (*f)(const Row&))
      : role(static_cast<int>(r)), name(n), read(f) {}

  int role;
  const char* name;
  QVariant (*read)(const Row&);
};

/// The value QML sees for a row's field: std::string as QString, enums as
/// int, 64-bit integers as qint64, anything else as itself.
template <typename V>
QVariant qmlValue(const V& v) {
  if constexpr (std::is_same_v<V, std::string>) {
    return QString::fromStdString(v);
  } else if constexpr (std::is_enum_v<V>) {
    return static_cast<int>(v);
  } else if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool> && sizeof(V) == 8) {
    return QVariant::fromValue(static_cast<qint64>(v));
  } else {
    return QVariant::fromValue(v);
  }
}

namespace rowdetail {
template <typename C, typename V>
C classOf(V C::*);
template <auto Member>
using ClassOf = decltype(classOf(Member));
template <auto Member>
QVariant readField(const ClassOf<Member>& row) {
  return qmlValue(row.*Member);
}

// Keys are compared as views: std::string as std::string_view, QString as
// QStringView.
template <typename K>
struct KeyView {
  using type = std::string_view;
};
template <>
struct KeyView<QString> {
  using type = QStringView;
};
struct KeyHash {
  std::size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
  std::size_t operator()(QStringView k) const { return qHash(k); }
};
}  // namespace rowdetail

/// A role that reads the field `Member` (`&Row::field`) with `qmlValue`.
template <auto Member, typename RoleEnum>
constexpr RowRole<rowdetail::ClassOf<Member>> field(RoleEnum role, const char* name) {
  return {role, name, &rowdetail::readField<Member>};
}

/// What one positional update did.
struct PositionalChange {
  int changed = 0;   ///< rows replaced in place (`dataChanged`)
  int inserted = 0;  ///< rows added at the end
  int removed = 0;   ///< rows taken from the end
};

/// The rows of a `RowListModel` (a member of it) and the table of their roles.
template <typename Row>
class Rows final : private RowListModel::Source {
 public:
  /// Shows the rows on `model` through `roles` (which outlives this object).
  Rows(RowListModel& model, std::span<const RowRole<Row>> roles) : model_(model), roles_(roles) {
    model_.source_ = this;
  }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  const std::vector<Row>& all() const { return rows_; }
  const Row& at(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  int count() const { return size(); }
  bool empty() const { return rows_.empty(); }

  /// Several edits as one update: `count` is announced once, at the end.
  class Batch {
   public:
    explicit Batch(Rows& rows) : rows_(rows), before_(rows.depth_++ == 0 ? rows.size() : -1) {}
    ~Batch() {
      if (--rows_.depth_ == 0 && before_ != rows_.size()) Q_EMIT rows_.model_.countChanged();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    Rows& rows_;
    int before_;
  };

  /// Replaces the rows by `next`, matched by `key(row)` (unique per list).
  template <typename KeyFn>
  void setKeyed(std::vector<Row> next, KeyFn key) {
    setKeyedFrom(next, key);
  }
  /// The same, leaving `next` empty with its buffer kept (a caller can fill
  /// it again without a new allocation).
  template <typename KeyFn>
  void setKeyedFrom(std::vector<Row>& next, KeyFn key);

  /// Replaces the rows by `next`, position by position. A row for which
  /// `sameSlot(old, new)` is false is removed and inserted again.
  template <typename SameSlot>
  PositionalChange setByPosition(const std::vector<Row>& next, SameSlot sameSlot);
  PositionalChange setByPosition(const std::vector<Row>& next) {
    return setByPosition(next, [](const Row&, const Row&) { return true; });
  }

  /// Replaces every row with one reset; nothing when `next` equals the rows.
  /// Returns whether anything changed.
  bool setAll(std::vector<Row> next) {
    if (next == rows_) return false;
    Batch batch(*this);
    model_.beginReset();
    rows_ = std::move(next);
    model_.endReset();
    return true;
  }

  void insert(int at, Row row) {
    Batch batch(*this);
    model_.beginInsert(at, at);
    rows_.insert(rows_.begin() + at, std::move(row));
    model_.endInsert();
  }
  void append(Row row) { insert(size(), std::move(row)); }
  /// Removes rows `first` to `last` (inclusive).
  void remove(int first, int last) {
    Batch batch(*this);
    model_.beginRemove(first, last);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    model_.endRemove();
  }
  /// Moves the row at `from` so that it ends up at `to`.
  void move(int from, int to) {
    if (from == to) return;
    // Qt names the destination as the row before which the moved row goes.
    model_.beginMove(from, to > from ? to + 1 : to);
    Row moved = std::move(rows_[static_cast<std::size_t>(from)]);
    rows_.erase(rows_.begin() + from);
    rows_.insert(rows_.begin() + to, std::move(moved));
    model_.endMove();
  }
  /// Replaces the row at `at`; nothing when it is equal. Returns whether it changed.
  bool replace(int at, Row row) {
    Row& slot = rows_[static_cast<std::size_t>(at)];
    if (slot == row) return false;
    slot = std::move(row);
    model_.changed(at, at);
    return true;
  }

 private:
  int size() const override { return static_cast<int>(rows_.size()); }
  QVariant read(int row, int role) const override {
    // Role tables list their roles in the order of the role numbers, so the
    // first guess is the right one; a table in another order still works.
    const std::size_t guess = static_cast<std::size_t>(role - (Qt::UserRole + 1));
    if (guess < roles_.size() && roles_[guess].role == role) return roles_[guess].read(at(row));
    for (const RowRole<Row>& r : roles_) {
      if (r.role == role) return r.read(at(row));
    }
    return {};
  }
  QHash<int, QByteArray> names() const override {
    QHash<int, QByteArray> out;
    for (const RowRole<Row>& r : roles_) out.insert(r.role, QByteArray(r.name));
    return out;
  }

  /// Moves the rows (all of whose keys are in `next`) into `next`'s order.
  template <typename ViewFn>
  void moveIntoOrder(const std::vector<Row>& next, ViewFn key);

  RowListModel& model_;
  std::span<const RowRole<Row>> roles_;
  std::vector<Row> rows_;
  int depth_ = 0;
};

template <typename Row>
template <typename KeyFn>
void Rows<Row>::setKeyedFrom(std::vector<Row>& next, KeyFn keyFn) {
  static_assert(std::is_reference_v<std::invoke_result_t<KeyFn&, const Row&>>, "a row's key is read in place");
  using Key = std::remove_cvref_t<std::invoke_result_t<KeyFn&, const Row&>>;
  using View = typename rowdetail::KeyView<Key>::type;
  auto key = [&keyFn](const Row& r) -> View { return View(std::invoke(keyFn, r)); };
  Batch batch(*this);
  const std::size_t before = rows_.size();
  // The usual refresh: the same keys in the same order, a few rows changed.
  if (next.size() == before) {
    std::size_t i = 0;
    while (i < before && key(rows_[i]) == key(next[i])) ++i;
    if (i == before) {
      for (std::size_t r = 0; r < before; ++r) {
        if (!(rows_[r] == next[r])) {
          std::swap(rows_[r], next[r]);
          model_.changed(static_cast<int>(r), static_cast<int>(r));
        }
      }
      next.clear();
      return;
    }
  }

  std::unordered_set<View, rowdetail::KeyHash> nextKeys;
  nextKeys.reserve(next.size());
  for (const Row& r : next) nextKeys.insert(key(r));

  // Removals, back to front in contiguous runs.
  for (int i = static_cast<int>(rows_.size()) - 1; i >= 0;) {
    if (nextKeys.count(key(rows_[static_cast<std::size_t>(i)])) != 0) {
      --i;
      continue;
    }
    int last = i;
    while (i >= 0 && nextKeys.count(key(rows_[static_cast<std::size_t>(i)])) == 0) --i;
    model_.beginRemove(i + 1, last);
    rows_.erase(rows_.begin() + (i + 1), rows_.begin() + last + 1);
    model_.endRemove();
  }

  // The survivors take their new order by moves: the longest run of them
  // that already stands in the new order stays, every other one moves to
  // just after the survivor it follows in `next`. Views keep their
  // delegates and their scroll position; no reset.
  moveIntoOrder(next, key);
  {
    // Inserts (in contiguous runs) and changes.
    std::size_t i = 0;
    while (i < next.size()) {
      if (i < rows_.size() && key(rows_[i]) == key(next[i])) {
        if (!(rows_[i] == next[i])) {
          std::swap(rows_[i], next[i]);
          model_.changed(static_cast<int>(i), static_cast<int>(i));
        }
        ++i;
        continue;
      }
      // A run of new keys ends at the key of the next surviving row.
      std::size_t end = i;
      while (end < next.size() && !(i < rows_.size() && key(rows_[i]) == key(next[end]))) ++end;
      model_.beginInsert(static_cast<int>(i), static_cast<int>(end) - 1);
      rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i),
                   std::make_move_iterator(next.begin() + static_cast<std::ptrdiff_t>(i)),
                   std::make_move_iterator(next.begin() + static_cast<std::ptrdiff_t>(end)));
      model_.endInsert();
      i = end;
    }
  }
  next.clear();
}

template <typename Row>
template <typename ViewFn>
void Rows<Row>::moveIntoOrder(const std::vector<Row>& next, ViewFn key) {
  using View = std::remove_cvref_t<std::invoke_result_t<ViewFn&, const Row&>>;
  // The survivors' current places, in the order `next` wants them.
  std::unordered_map<View, int, rowdetail::KeyHash> place;
  place.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) place.emplace(key(rows_[i]), static_cast<int>(i));
  // `order` views the keys in `next`, which stays put while rows move.
  std::vector<int> wanted;
  std::vector<View> order;
  wanted.reserve(rows_.size());
  order.reserve(rows_.size());
  for (const Row& r : next) {
    if (auto it = place.find(key(r)); it != place.end()) {
      wanted.push_back(it->second);
      order.push_back(key(r));
    }
  }
  place.clear();
  // The longest increasing run of current places stays where it is.
  std::vector<int> tails;  // index into `wanted` of the smallest tail of each run length
  std::vector<int> before(wanted.size(), -1);
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    auto it = std::lower_bound(tails.begin(), tails.end(), wanted[w],
                               [&wanted](int t, int value) { return wanted[static_cast<std::size_t>(t)] < value; });
    if (it != tails.begin()) before[w] = *std::prev(it);
    if (it == tails.end()) {
      tails.push_back(static_cast<int>(w));
    } else {
      *it = static_cast<int>(w);
    }
  }
  if (tails.size() == wanted.size()) return;
  std::vector<bool> stays(wanted.size(), false);
  for (int w = tails.empty() ? -1 : tails.back(); w >= 0; w = before[static_cast<std::size_t>(w)]) {
    stays[static_cast<std::size_t>(w)] = true;
  }
  // Each other survivor moves to just after the one before it in `next`
  // (a linear search per move: a reorder moves few rows).
  auto placeOf = [this, &key](View k) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (key(rows_[i]) == k) return static_cast<int>(i);
    }
    return -1;
  };
  for (std::size_t w = 0; w < order.size(); ++w) {
    if (stays[w]) continue;
    const int from = placeOf(order[w]);
    const int after = w == 0 ? -1 : placeOf(order[w - 1]);
    move(from, from > after ? after + 1 : after);
  }
}

template <typename Row>
template <typename SameSlot>
PositionalChange Rows<Row>::setByPosition(const std::vector<Row>& next, SameSlot sameSlot) {
  PositionalChange change;
  Batch batch(*this);
  const std::size_t before = rows_.size();
  const std::size_t common = std::min(before, next.size());
  std::size_t i = 0;
  while (i < common) {
    if (rows_[i] == next[i]) {
      ++i;
      continue;
    }
    if (!sameSlot(rows_[i], next[i])) {
      const int at = static_cast<int>(i);
      model_.beginRemove(at, at);
      rows_.erase(rows_.begin() + at);
      model_.endRemove();
      model_.beginInsert(at, at);
      rows_.insert(rows_.begin() + at, next[i]);
      model_.endInsert();
      ++i;
      continue;
    }
    // A run of rows changed in place: one signal.
    const std::size_t first = i;
    while (i < common && !(rows_[i] == next[i]) && sameSlot(rows_[i], next[i])) {
      rows_[i] = next[i];
      ++i;
    }
    change.changed += static_cast<int>(i - first);
    model_.changed(static_cast<int>(first), static_cast<int>(i) - 1);
  }
  if (next.size() > before) {
    model_.beginInsert(static_cast<int>(before), static_cast<int>(next.size()) - 1);
    rows_.insert(rows_.end(), next.begin() + static_cast<std::ptrdiff_t>(before), next.end());
    model_.endInsert();
    change.inserted = static_cast<int>(next.size() - before);
  } else if (next.size() < before) {
    model_.beginRemove(static_cast<int>(next.size()), static_cast<int>(before) - 1);
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(next.size()), rows_.end());
    model_.endRemove();
    change.removed = static_cast<int>(before - next.size());
  }
  return change;
}

}  // namespace quorvane::desktop
