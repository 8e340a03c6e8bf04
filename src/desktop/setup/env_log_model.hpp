// The environment card's install log: the newest 300 lines, oldest first,
// each with its colour tone. Appending at the limit drops the oldest line
// (one row removed, one inserted); `appended` fires for every line, so a
// view that follows the log scrolls even when the count stays at the limit.
// GUI thread only.
#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <cstddef>
#include <vector>

namespace quorvane::desktop {

class EnvLogModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by EnvCardStore")
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  /// `tone`: 0 muted, 1 success, 2 destructive.
  enum class Role { Text = Qt::UserRole + 1, Tone };
  Q_ENUM(Role)

  explicit EnvLogModel(int limit, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const;
  /// The line at `row`, oldest first (tests and C++ readers).
  QString line(int row) const;
  /// Appends `line`, dropping the oldest beyond the limit.
  void append(QString line);

 Q_SIGNALS:
  void countChanged();
  /// A line was appended (also when the oldest was dropped for it).
  void appended();

 private:
  struct Line {
    QString text;
    int tone = 0;
  };
  const Line& at(int row) const;

  const int limit_;
  // A ring of `limit_` slots: `size_` lines from the oldest at `head_`.
  std::vector<Line> slots_;
  std::size_t head_ = 0;
  int size_ = 0;
};

}  // namespace quorvane::desktop
