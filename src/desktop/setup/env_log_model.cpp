#include "setup/env_log_model.hpp"

#include "setup/env_card_rows.hpp"

namespace quorvane::desktop {

EnvLogModel::EnvLogModel(int limit, QObject* parent) : QAbstractListModel(parent), limit_(limit) {
  slots_.resize(static_cast<std::size_t>(limit > 0 ? limit : 1));
}

int EnvLogModel::count() const { return size_; }

const EnvLogModel::Line& EnvLogModel::at(int row) const {
  return slots_[(head_ + static_cast<std::size_t>(row)) % slots_.size()];
}

QString EnvLogModel::line(int row) const { return at(row).text; }

int EnvLogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : size_;
}

QVariant EnvLogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const Line& l = at(index.row());
  switch (static_cast<Role>(role)) {
    case Role::Text:
      return l.text;
    case Role::Tone:
      return l.tone;
  }
  return {};
}

QHash<int, QByteArray> EnvLogModel::roleNames() const {
  return {{static_cast<int>(Role::Text), "line"}, {static_cast<int>(Role::Tone), "tone"}};
}

void EnvLogModel::append(QString line) {
  const int tone = static_cast<int>(envcard::lineTone(line));
  const bool full = size_ >= static_cast<int>(slots_.size());
  if (full) {
    beginRemoveRows({}, 0, 0);
    head_ = (head_ + 1) % slots_.size();
    --size_;
    endRemoveRows();
  }
  beginInsertRows({}, size_, size_);
  slots_[(head_ + static_cast<std::size_t>(size_)) % slots_.size()] = Line{std::move(line), tone};
  ++size_;
  endInsertRows();
  if (!full) Q_EMIT countChanged();
  Q_EMIT appended();
}

}  // namespace quorvane::desktop
