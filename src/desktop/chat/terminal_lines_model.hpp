// The effective agent's terminal lines for the dock, updated by position:
// a refresh changes only the rows whose line differs, appends or removes at
// the end, and leaves an unchanged list alone (no row signal at all), so no
// delegate is rebuilt and the view keeps its place.
//
// `appended(n)` tells a following view that n new lines arrived at the end:
// when the list grew, and also when a full list rotated (the core keeps the
// newest 5000 lines, so at the cap the count stops changing while lines keep
// arriving). A same-count refresh that is not a rotation appends nothing.
//
// `TerminalFeed` (created by the dock, given the store as its required
// `store`) owns one and follows the store: its terminals, open conversation
// and new-chat agent. GUI thread only.
#pragma once

#include <QtQml/QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "desktop/desktop_records.hpp"
#include "state/row_list_model.hpp"

Q_MOC_INCLUDE("state/desktop_app_state.hpp")

namespace quorvane::desktop {

class DesktopAppState;

class TerminalLinesModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by a TerminalFeed")

 public:
  enum class Role { lineId = Qt::UserRole + 1, text, body, prompt, color, lineType };
  Q_ENUM(Role)

  /// What one refresh did.
  struct Applied {
    int changed = 0;   ///< rows whose line was replaced in place
    int inserted = 0;  ///< rows added at the end
    int removed = 0;   ///< rows taken from the end
    int appended = 0;  ///< new lines at the end (growth or rotation)
    bool operator==(const Applied&) const = default;
  };

  /// The core's cap on one agent's lines.
  static constexpr std::size_t kLineCap = 5000;

  explicit TerminalLinesModel(QObject* parent = nullptr);

  /// Replaces the lines by position.
  Applied setLines(const std::vector<TerminalLineDTO>& lines);

  const std::vector<TerminalLineDTO>& lines() const { return lines_.all(); }

 Q_SIGNALS:
  /// `lines` new lines arrived at the end.
  void appended(int lines);

 private:
  Rows<TerminalLineDTO> lines_;
};

/// The effective agent's terminal for the dock: its lines (`lines`) and
/// whether the agent has a terminal state at all (else the dock shows its
/// placeholder), following the store.
class TerminalFeed : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(quorvane::desktop::DesktopAppState* store MEMBER givenStore_ REQUIRED)
  QML_ELEMENT
  Q_PROPERTY(quorvane::desktop::TerminalLinesModel* lines READ lines CONSTANT)
  Q_PROPERTY(bool hasTerminal READ hasTerminal NOTIFY hasTerminalChanged)

 public:
  explicit TerminalFeed(QObject* parent = nullptr);

  void classBegin() override {}
  /// Attaches what QML gave it (its required properties).
  void componentComplete() override;
  /// Follows `store` from now on (null: stop); applies its current state.
  void attach(DesktopAppState* store);
  /// Shows `terminal`; `std::nullopt` when the agent has no terminal state.
  TerminalLinesModel::Applied setTerminal(const std::optional<TerminalAgentStateDTO>& terminal);

  TerminalLinesModel* lines() { return &lines_; }
  bool hasTerminal() const { return hasTerminal_; }

 Q_SIGNALS:
  void hasTerminalChanged();
  /// The lines' `appended`, passed on.
  void appended(int lines);

 private:
  // What QML set (the required properties), attached in componentComplete.
  DesktopAppState* givenStore_ = nullptr;

  void sync();

  TerminalLinesModel lines_;
  bool hasTerminal_ = false;
  DesktopAppState* store_ = nullptr;
  QMetaObject::Connection connections_[3];
};

/// How many lines a full list moved up by between `before` and `after`
/// (same size): the smallest k > 0 with after[0, n-k) == before[k, n); 0
/// when there is none. Compares texts and types only (ids are positions).
std::size_t rotation(const std::vector<TerminalLineDTO>& before, const std::vector<TerminalLineDTO>& after);

}  // namespace quorvane::desktop
