#include "desktop/support/screen_check.hpp"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtGui/QPainter>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <atomic>
#include <memory>

#include "support/test_paths.hpp"

namespace quorvane::desktop::test {

namespace {

/// Asks for a frame and waits until the window has drawn it. A threaded
/// render loop tells of the frame from its own thread: the mark it sets is
/// atomic and shared, so a call still under way when the wait ends touches
/// nothing that has gone.
bool nextFrame(QQuickWindow& window, const QDeadlineTimer& deadline) {
  const auto swapped = std::make_shared<std::atomic<bool>>(false);
  const QMetaObject::Connection connection = QObject::connect(
      &window, &QQuickWindow::frameSwapped, &window, [swapped] { swapped->store(true); }, Qt::DirectConnection);
  window.update();
  while (!swapped->load() && !deadline.hasExpired()) QTest::qWait(1);
  QObject::disconnect(connection);
  return swapped->load();
}

}  // namespace

QString screensFolder() {
  const QString folder = QString::fromStdString(quorvane::test::binary_dir() + "/screens");
  QDir().mkpath(folder);
  return folder;
}

bool waitForStillWindow(QQuickWindow& window, std::chrono::milliseconds limit) {
  const QDeadlineTimer deadline(limit);
  QImage last = window.grabWindow();
  while (!deadline.hasExpired()) {
    if (!nextFrame(window, deadline)) return false;
    QImage now = window.grabWindow();
    if (now == last) return true;
    last = std::move(now);
  }
  return false;
}

int ScreenShot::colours(int step) const {
  QSet<QRgb> seen;
  for (int y = 0; y < image.height(); y += step) {
    for (int x = 0; x < image.width(); x += step) seen.insert(image.pixel(x, y));
  }
  return static_cast<int>(seen.size());
}

ScreenShot saveScreen(QQuickWindow& window, const QString& name, ScreenWait wait, QSize size) {
  ScreenShot shot;
  // A window that never stands still (a spinner) is shot as it is at the limit.
  if (wait == ScreenWait::untilStill && !waitForStillWindow(window)) {
    qWarning("%s: the window still changes", qPrintable(name));
  }
  shot.image = window.grabWindow();
  shot.path = screensFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
  const QSize expected = size * window.devicePixelRatio();
  if (shot.image.size() != expected) {
    shot.error = QStringLiteral("%1: %2x%3 pixels, expected %4x%5")
                     .arg(name)
                     .arg(shot.image.width())
                     .arg(shot.image.height())
                     .arg(expected.width())
                     .arg(expected.height());
  }
  if (!shot.image.save(shot.path) && shot.error.isEmpty()) shot.error = shot.path + QStringLiteral(": not saved");
  return shot;
}

QString readQrCode(const QImage& image) {
  QTemporaryDir dir;
  QImage framed(image.width() + 40, image.height() + 40, QImage::Format_RGB32);
  framed.fill(Qt::white);
  QPainter painter(&framed);
  painter.drawImage(20, 20, image);
  painter.end();
  const QString path = dir.path() + QStringLiteral("/qr.png");
  if (!framed.save(path)) return QStringLiteral("<not saved>");
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  if (!zbar.waitForFinished(desktop_test::waitLimitMs())) return QStringLiteral("<zbarimg did not finish>");
  QString out = QString::fromUtf8(zbar.readAllStandardOutput());
  if (out.endsWith(QLatin1Char('\n'))) out.chop(1);
  return out;
}

}  // namespace quorvane::desktop::test
