// Screens for people to look at: a window grabbed to a PNG under
// <build>/screens/ once it has stopped changing, with the checks every
// screens test makes (its size, that it is not blank), and the QR code
// reader the pairing screens use. GUI thread only.
#pragma once

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <chrono>

#include "desktop/support/wait_limit.hpp"

class QQuickWindow;

namespace quorvane::desktop::test {

/// <build>/screens, made when missing.
QString screensFolder();

/// Waits until `window` draws the same picture twice in a row: queued
/// work, layouts, images and enter transitions have finished. Each round
/// waits for the window's next rendered frame; `limit` (by default the
/// tests' wait limit) is only a safety net. False when the window still
/// changed at the limit.
bool waitForStillWindow(QQuickWindow& window, std::chrono::milliseconds limit = desktop_test::waitLimit());

/// One grabbed window.
struct ScreenShot {
  QImage image;
  QString path;   ///< where it was saved
  QString error;  ///< empty when the shot had the expected size and was saved

  bool ok() const { return error.isEmpty(); }
  /// The distinct colours of every `step`-th pixel of every `step`-th row.
  int colours(int step = 7) const;
};

/// When a shot is taken.
enum class ScreenWait {
  untilStill,  ///< once the window stands still (`waitForStillWindow`)
  none,        ///< at once: a passing screen, such as the start-up screen,
               ///< or one that never stands still (a spinner, a pulsing cursor)
};

/// Grabs `window` (by default once it stands still; one that still changes
/// at the wait limit is shot then, with a warning), checks it is
/// `size` logical pixels and saves it as <build>/screens/<name>.png.
ScreenShot saveScreen(QQuickWindow& window, const QString& name, ScreenWait wait = ScreenWait::untilStill,
                      QSize size = QSize(1080, 720));

/// zbarimg's answer for `image` drawn on a white margin, without the line
/// feed it ends with; a text in angle brackets when it could not run.
QString readQrCode(const QImage& image);

}  // namespace quorvane::desktop::test
