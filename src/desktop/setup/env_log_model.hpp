// The environment card's install log: the newest 300 lines, oldest first,
// each with its colour tone. Appending at the limit drops the oldest line
// (one row removed, one inserted); `appended` fires for every line, so a
// view that follows the log scrolls even when the count stays at the limit.
// GUI thread only.
#pragma once

#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include "state/row_list_model.hpp"

namespace quorvane::desktop {

class EnvLogModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by EnvCardStore")

 public:
  /// `tone`: 0 muted, 1 success, 2 destructive.
  enum class Role { Text = Qt::UserRole + 1, Tone };
  Q_ENUM(Role)

  struct Line {
    QString text;
    int tone = 0;
    bool operator==(const Line&) const = default;
  };

  explicit EnvLogModel(int limit, QObject* parent = nullptr);

  /// The line at `row`, oldest first (tests and C++ readers).
  QString line(int row) const { return lines_.at(row).text; }
  /// Appends `line`, dropping the oldest beyond the limit.
  void append(QString line);

 Q_SIGNALS:
  /// A line was appended (also when the oldest was dropped for it).
  void appended();

 private:
  const int limit_;
  Rows<Line> lines_;
};

}  // namespace quorvane::desktop
