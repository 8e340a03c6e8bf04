/*
 * Answers Qt's queries from the attached row source, or with empty results when there is none.
 */
#include "state/row_list_model.hpp"

namespace quorvane::desktop {

QVariant RowListModel::data(const QModelIndex& index, int role) const {
  // The source indexes its rows unchecked, so the range is tested here.
  if (source_ == nullptr || !index.isValid() || index.row() < 0 || index.row() >= source_->size()) return {};
  return source_->read(index.row(), role);
}

QHash<int, QByteArray> RowListModel::roleNames() const {
  return source_ != nullptr ? source_->names() : QHash<int, QByteArray>{};
}

}  // namespace quorvane::desktop
