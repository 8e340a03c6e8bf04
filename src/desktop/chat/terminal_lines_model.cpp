#include "terminal_lines_model.hpp"

#include "chat/terminal_line_style.hpp"
#include "state/derived_values.hpp"
#include "state/desktop_app_state.hpp"

namespace quorvane::desktop {

namespace {

bool sameLine(const TerminalLineDTO& a, const TerminalLineDTO& b) { return a.text == b.text && a.type == b.type; }

QString fromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

std::size_t rotation(const std::vector<TerminalLineDTO>& before, const std::vector<TerminalLineDTO>& after) {
  const std::size_t n = before.size();
  if (n == 0 || after.size() != n) return 0;
  // A candidate shift must put after's first and last lines in place; most
  // candidates fail on those two before the whole overlap is compared.
  for (std::size_t k = 1; k < n; ++k) {
    if (!sameLine(after[0], before[k]) || !sameLine(after[n - k - 1], before[n - 1])) continue;
    bool match = true;
    for (std::size_t i = 1; i + k < n - 1 && match; ++i) match = sameLine(after[i], before[i + k]);
    if (match) return k;
  }
  return 0;
}

TerminalLinesModel::TerminalLinesModel(QObject* parent) : QAbstractListModel(parent) {}

int TerminalLinesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant TerminalLinesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const TerminalLineDTO& line = lines_[static_cast<std::size_t>(index.row())];
  switch (static_cast<Role>(role)) {
    case Role::lineId: return QVariant::fromValue<qint64>(line.id);
    case Role::text: return QString::fromStdString(line.text);
    case Role::body: return fromUtf8(terminalLineStyle(line.type, line.text).body);
    case Role::prompt: return terminalLineStyle(line.type, line.text).prompt;
    case Role::color: return terminalToneColor(terminalLineStyle(line.type, line.text).tone);
    case Role::lineType: return QString::fromStdString(line.type);
  }
  return {};
}

QHash<int, QByteArray> TerminalLinesModel::roleNames() const {
  return {{int(Role::lineId), "lineId"}, {int(Role::text), "text"},     {int(Role::body), "body"},
          {int(Role::prompt), "prompt"}, {int(Role::color), "lineColor"}, {int(Role::lineType), "lineType"}};
}

TerminalFeed::TerminalFeed(QObject* parent) : QObject(parent), lines_(this) {
  connect(&lines_, &TerminalLinesModel::appended, this, &TerminalFeed::appended);
}

void TerminalFeed::componentComplete() {
  if (givenStore_ != nullptr) attach(givenStore_);
}

void TerminalFeed::attach(DesktopAppState* store) {
  for (QMetaObject::Connection& c : connections_) QObject::disconnect(c);
  store_ = store;
  if (store_ == nullptr) return;
  // The effective agent follows the open conversation and the new-chat agent.
  connections_[0] = connect(store_, &DesktopAppState::terminalsChanged, this, &TerminalFeed::sync);
  connections_[1] = connect(store_, &DesktopAppState::activeConvChanged, this, &TerminalFeed::sync);
  connections_[2] = connect(store_, &DesktopAppState::draftAgentIdChanged, this, &TerminalFeed::sync);
  sync();
}

void TerminalFeed::sync() {
  if (store_ != nullptr) setTerminal(activeTerminal(store_->snapshot()));
}

TerminalLinesModel::Applied TerminalFeed::setTerminal(const std::optional<TerminalAgentStateDTO>& terminal) {
  TerminalLinesModel::Applied applied = lines_.setLines(terminal ? terminal->outputLines : std::vector<TerminalLineDTO>{});
  if (hasTerminal_ != terminal.has_value()) {
    hasTerminal_ = terminal.has_value();
    Q_EMIT hasTerminalChanged();
  }
  return applied;
}

TerminalLinesModel::Applied TerminalLinesModel::setLines(const std::vector<TerminalLineDTO>& lines) {
  Applied applied;
  const std::size_t before = lines_.size();
  const std::size_t after = lines.size();
  const std::size_t common = std::min(before, after);

  // Rows present before and after: one signal over the span that changed.
  std::size_t first = common;
  std::size_t last = 0;
  for (std::size_t i = 0; i < common; ++i) {
    if (lines_[i] == lines[i]) continue;
    first = std::min(first, i);
    last = i;
  }
  if (first < common) {
    // A full list only changes by rotating: the core appends and drops its
    // oldest lines. No overlap at all means a whole list of new lines.
    if (after == before && after == kLineCap) {
      const std::size_t k = rotation(lines_, lines);
      applied.appended = static_cast<int>(k > 0 ? k : after);
    }
    for (std::size_t i = first; i <= last; ++i) {
      if (!(lines_[i] == lines[i])) {
        lines_[i] = lines[i];
        ++applied.changed;
      }
    }
    Q_EMIT dataChanged(index(static_cast<int>(first)), index(static_cast<int>(last)));
  }

  if (after > before) {
    beginInsertRows({}, static_cast<int>(before), static_cast<int>(after) - 1);
    lines_.insert(lines_.end(), lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
    endInsertRows();
    applied.inserted = static_cast<int>(after - before);
    applied.appended = applied.inserted;
  } else if (after < before) {
    beginRemoveRows({}, static_cast<int>(after), static_cast<int>(before) - 1);
    lines_.resize(after);
    endRemoveRows();
    applied.removed = static_cast<int>(before - after);
  }
  if (after != before) Q_EMIT countChanged();
  if (applied.appended > 0) Q_EMIT appended(applied.appended);
  return applied;
}

}  // namespace quorvane::desktop
