/*
 * Decides what Enter does, settles editor text against the store's draft through one remembered
 * string, and filters height reports, signalling only real changes.
 */
#include "composer_sync.hpp"

#include <algorithm>
#include <cmath>

namespace quorvane::desktop {

int ComposerSync::enterAction(int key, int modifiers, bool composing) {
  return static_cast<int>(enterActionFor(key, modifiers, composing));
}

ComposerSync::EnterAction ComposerSync::enterActionFor(int key, int modifiers, bool composing) {
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return EnterAction::None;
  // Tested before Shift, so Shift+Enter during composition is left to the editor too.
  if (composing) return EnterAction::None;
  if ((modifiers & Qt::ShiftModifier) != 0) return EnterAction::NewLine;
  return EnterAction::Submit;
}

void ComposerSync::edited(const QString& editorText) { setLastPushed(editorText); }

bool ComposerSync::takeDraft(const QString& editorText, const QString& draft) {
  // With "a" last passed and "ab" in the editor, a draft of "" is refused and the edit stays.
  if (editorText == draft || editorText != lastPushed_) return false;
  setLastPushed(draft);
  return true;
}

void ComposerSync::reportHeight(double textHeight, double width) {
  // Negated so that a NaN width is refused as well.
  if (!(width > 1) || !std::isfinite(textHeight)) return;
  const double h = std::clamp(std::ceil(textHeight), kMinHeight, kMaxHeight);
  if (std::abs(h - contentHeight_) <= 0.5) return;
  contentHeight_ = h;
  Q_EMIT contentHeightChanged();
}

void ComposerSync::setLastPushed(const QString& text) {
  if (text == lastPushed_) return;
  lastPushed_ = text;
  Q_EMIT lastPushedChanged();
}

}  // namespace quorvane::desktop
