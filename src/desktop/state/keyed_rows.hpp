// Row-precise updates of a list model whose rows carry a unique text key:
// rows whose key left are removed, new keys are inserted where they belong,
// rows whose key stayed but whose content changed get `dataChanged`. The
// model is reset only when the surviving keys changed order. GUI thread only.
#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvane::desktop {

/// A list model with a `count` property, driven by `applyKeyedRows`.
class KeyedListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS  // so tools see `count` on the models built on it
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  using QAbstractListModel::QAbstractListModel;
  int count() const { return rowCount(); }

  // Used by `applyKeyedRows`.
  void beginRemoveRowsFor(int first, int last) { beginRemoveRows({}, first, last); }
  void endRemoveRowsFor() { endRemoveRows(); }
  void beginInsertRowsFor(int first, int last) { beginInsertRows({}, first, last); }
  void endInsertRowsFor() { endInsertRows(); }
  void beginResetFor() { beginResetModel(); }
  void endResetFor() { endResetModel(); }
  void rowChangedFor(int row) { Q_EMIT dataChanged(index(row), index(row)); }

 Q_SIGNALS:
  void countChanged();
};

/// Replaces `rows` by `next` on `model` and leaves `next` empty (its buffer
/// may be kept, so a caller can fill it again without a new allocation).
/// `Row` needs `key()` (a std::string) and `operator==`.
template <typename Row>
void applyKeyedRowsFrom(KeyedListModel& model, std::vector<Row>& rows, std::vector<Row>& next) {
  const std::size_t before = rows.size();
  // The usual refresh: the same keys in the same order, a few rows changed.
  if (next.size() == before) {
    std::size_t i = 0;
    while (i < before && rows[i].key() == next[i].key()) ++i;
    if (i == before) {
      for (std::size_t r = 0; r < before; ++r) {
        if (!(rows[r] == next[r])) {
          std::swap(rows[r], next[r]);
          model.rowChangedFor(static_cast<int>(r));
        }
      }
      next.clear();
      return;
    }
  }

  std::unordered_set<std::string_view> nextKeys;
  nextKeys.reserve(next.size());
  for (const Row& r : next) nextKeys.insert(r.key());

  // Removals, back to front in contiguous runs.
  for (int i = static_cast<int>(rows.size()) - 1; i >= 0;) {
    if (nextKeys.count(rows[static_cast<std::size_t>(i)].key()) != 0) {
      --i;
      continue;
    }
    int last = i;
    while (i >= 0 && nextKeys.count(rows[static_cast<std::size_t>(i)].key()) == 0) --i;
    model.beginRemoveRowsFor(i + 1, last);
    rows.erase(rows.begin() + (i + 1), rows.begin() + last + 1);
    model.endRemoveRowsFor();
  }

  // The survivors must keep their order for a row-precise update.
  std::size_t matched = 0;
  for (const Row& r : next) {
    if (matched < rows.size() && rows[matched].key() == r.key()) ++matched;
  }
  if (matched != rows.size()) {
    model.beginResetFor();
    rows.swap(next);
    model.endResetFor();
  } else {
    // Inserts (in contiguous runs) and changes.
    std::size_t i = 0;
    while (i < next.size()) {
      if (i < rows.size() && rows[i].key() == next[i].key()) {
        if (!(rows[i] == next[i])) {
          std::swap(rows[i], next[i]);
          model.rowChangedFor(static_cast<int>(i));
        }
        ++i;
        continue;
      }
      // A run of new keys ends at the key of the next surviving row.
      std::size_t end = i;
      while (end < next.size() && !(i < rows.size() && rows[i].key() == next[end].key())) ++end;
      model.beginInsertRowsFor(static_cast<int>(i), static_cast<int>(end) - 1);
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(i),
                  std::make_move_iterator(next.begin() + static_cast<std::ptrdiff_t>(i)),
                  std::make_move_iterator(next.begin() + static_cast<std::ptrdiff_t>(end)));
      model.endInsertRowsFor();
      i = end;
    }
  }
  next.clear();
  if (rows.size() != before) Q_EMIT model.countChanged();
}

/// Replaces `rows` by `next` on `model`.
template <typename Row>
void applyKeyedRows(KeyedListModel& model, std::vector<Row>& rows, std::vector<Row> next) {
  applyKeyedRowsFrom(model, rows, next);
}

}  // namespace quorvane::desktop
