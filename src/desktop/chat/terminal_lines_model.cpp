/*
 * Keeps a row list in step with the active terminal's output and reports how many lines are new at
 * its end. A store signal runs `sync`, which takes a snapshot and passes the active terminal
 * through `setTerminal` to `setLines`; the feed then repeats the model's `appended` signal.
 * `rotation` matters only when the list is at its cap before and after a refresh, because the row
 * count then no longer shows that lines arrived.
 */
#include "terminal_lines_model.hpp"

#include "chat/terminal_line_style.hpp"
#include "state/derived_values.hpp"
#include "state/desktop_app_state.hpp"

namespace quorvane::desktop {

namespace {

bool sameLine(const TerminalLineDTO& a, const TerminalLineDTO& b) { return a.text == b.text && a.type == b.type; }

QString fromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// With before = a b c d and after = c d e f, k = 1 fails because c is not b. At k = 2 both c and d
// line up, so the result is 2.
std::size_t rotation(const std::vector<TerminalLineDTO>& before, const std::vector<TerminalLineDTO>& after) {
  const std::size_t n = before.size();
  if (n == 0 || after.size() != n) return 0;
  // A candidate shift must put after's first and last lines in place; most
  // candidates fail on those two before the whole overlap is compared.
  for (std::size_t k = 1; k < n; ++k) {
    if (!sameLine(after[0], before[k]) || !sameLine(after[n - k - 1], before[n - 1])) continue;
    bool match = true;
    // The two ends have already been compared, so this covers only the lines between them.
    for (std::size_t i = 1; i + k < n - 1 && match; ++i) match = sameLine(after[i], before[i + k]);
    if (match) return k;
  }
  return 0;
}

namespace {

using Role = TerminalLinesModel::Role;

// Body, prompt and colour are worked out from type and text at each read. `fromUtf8` copies the
// body into a QString, so the view does not have to outlive the line.
const RowRole<TerminalLineDTO> kRoles[] = {
    field<&TerminalLineDTO::id>(Role::lineId, "lineId"),
    field<&TerminalLineDTO::text>(Role::text, "text"),
    {Role::body, "body",
     [](const TerminalLineDTO& l) -> QVariant { return fromUtf8(terminalLineStyle(l.type, l.text).body); }},
    {Role::prompt, "prompt", [](const TerminalLineDTO& l) -> QVariant { return terminalLineStyle(l.type, l.text).prompt; }},
    {Role::color, "lineColor",
     [](const TerminalLineDTO& l) -> QVariant { return terminalToneColor(terminalLineStyle(l.type, l.text).tone); }},
    field<&TerminalLineDTO::type>(Role::lineType, "lineType"),
};

}  // namespace

TerminalLinesModel::TerminalLinesModel(QObject* parent) : RowListModel(parent), lines_(*this, kRoles) {}

TerminalFeed::TerminalFeed(QObject* parent) : QObject(parent), lines_(this) {
  connect(&lines_, &TerminalLinesModel::appended, this, &TerminalFeed::appended);
}

void TerminalFeed::componentComplete() {
  if (givenStore_ != nullptr) attach(givenStore_);
}

void TerminalFeed::attach(DesktopAppState* store) {
  // Cutting the old connections first keeps a second attach from running `sync` twice per signal.
  // Disconnecting an empty connection does nothing.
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
  // A missing terminal empties the rows. They are set before `hasTerminal_`, so a handler of
  // `hasTerminalChanged` already sees the new lines.
  TerminalLinesModel::Applied applied = lines_.setLines(terminal ? terminal->outputLines : std::vector<TerminalLineDTO>{});
  if (hasTerminal_ != terminal.has_value()) {
    hasTerminal_ = terminal.has_value();
    Q_EMIT hasTerminalChanged();
  }
  return applied;
}

TerminalLinesModel::Applied TerminalLinesModel::setLines(const std::vector<TerminalLineDTO>& lines) {
  Applied applied;
  // A full list only changes by rotating: the core appends and drops its
  // oldest lines. No overlap at all means a whole list of new lines.
  const bool full = lines_.count() == static_cast<int>(kLineCap) && lines.size() == kLineCap;
  std::size_t rotated = 0;
  if (full) {
    // `rotation` starts at a shift of 1, so an unchanged list of identical lines would otherwise
    // count as moved.
    if (lines_.all() == lines) return applied;
    // Has to run before `setByPosition`, which overwrites the old lines it compares.
    rotated = rotation(lines_.all(), lines);
  }
  const PositionalChange change = lines_.setByPosition(lines);
  applied.changed = change.changed;
  applied.inserted = change.inserted;
  applied.removed = change.removed;
  // If a full list drops 3 lines and gains 3, `inserted` cannot show it, but the shift gives 3.
  // Below the cap the inserted rows are the count.
  applied.appended = full ? static_cast<int>(rotated > 0 ? rotated : kLineCap) : change.inserted;
  if (applied.appended > 0) Q_EMIT appended(applied.appended);
  return applied;
}

}  // namespace quorvane::desktop
