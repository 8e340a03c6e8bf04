/*
 * Keeps a bounded list of log lines for a view, with each line's tone worked out once, when it is
 * appended.
 */
#include "setup/env_log_model.hpp"

#include "setup/env_card_rows.hpp"

namespace quorvane::desktop {

namespace {

using Line = EnvLogModel::Line;
using Role = EnvLogModel::Role;

const RowRole<Line> kRoles[] = {
    field<&Line::text>(Role::Text, "line"),
    field<&Line::tone>(Role::Tone, "tone"),
};

}  // namespace

// A limit of zero or less becomes 1, so the newest line has a place.
EnvLogModel::EnvLogModel(int limit, QObject* parent)
    : RowListModel(parent), limit_(limit > 0 ? limit : 1), lines_(*this, kRoles) {}

void EnvLogModel::append(QString line) {
  // The tone is taken first because `line` is moved from below.
  const int tone = static_cast<int>(envcard::lineTone(line));
  {
    // At the limit the count stays: one update, no count change.
    Rows<Line>::Batch batch(lines_);
    // With limit 3 and rows a, b, c, appending d leaves b, c, d.
    if (count() >= limit_) lines_.remove(0, 0);
    lines_.append(Line{std::move(line), tone});
  }
  Q_EMIT appended();
}

}  // namespace quorvane::desktop
