#include "desktop/support/drawn_gate_rig.hpp"

#include <QtGui/QPointingDevice>
#include <QtGui/QScreen>
#include <QtTest/QtTest>

#include <chrono>
#include <cmath>
#include <utility>

#include "desktop/support/wait_limit.hpp"
#include "theme/drawn_gate.hpp"

namespace quorvane::desktop::test {

using quorvane::desktop_test::waitLimitMs;

GatePressProbe::GatePressProbe(QQuickItem* parent, const DrawnGate* gate) : QQuickItem(parent), gate_(gate) {
  setAcceptedMouseButtons(Qt::LeftButton);
  setAcceptTouchEvents(true);
}

void GatePressProbe::mousePressEvent(QMouseEvent* event) {
  seen.push_back(gate_->drawn());
  event->accept();
}

void GatePressProbe::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void GatePressProbe::touchEvent(QTouchEvent* event) {
  if (event->type() == QEvent::TouchBegin) seen.push_back(gate_->drawn());
  event->accept();
}

DrawnGateRig::DrawnGateRig() {
  window.resize(100, 100);
  // The frame that holds the showing is the first synced after it.
  QObject::connect(
      &window, &QQuickWindow::afterSynchronizing, &window,
      [this] {
        const std::lock_guard<std::mutex> hold(lock_);
        if (armed_) synced_ = true;
      },
      Qt::DirectConnection);
  // Connected before the gate's record of the swap, so called before it...
  before_ = QObject::connect(
      &window, &QQuickWindow::frameSwapped, &window,
      [this] {
        {
          const std::lock_guard<std::mutex> hold(lock_);
          if (!armed_ || !synced_ || swapMs_) return;
        }
        if (atSwap) atSwap();
        const std::lock_guard<std::mutex> hold(lock_);
        note(swapMs_);
      },
      Qt::DirectConnection);
  gate = new DrawnGate(window.contentItem());
  gate->setVisible(false);
  // ...and this one after it.
  after_ = QObject::connect(
      &window, &QQuickWindow::frameSwapped, &window,
      [this] {
        const std::lock_guard<std::mutex> hold(lock_);
        if (swapMs_ && !recordedMs_) note(recordedMs_);
      },
      Qt::DirectConnection);
  probe = new GatePressProbe(window.contentItem(), gate);
  probe->setSize(QSizeF(100, 100));
}

DrawnGateRig::~DrawnGateRig() {
  QObject::disconnect(before_);
  QObject::disconnect(after_);
}

bool DrawnGateRig::showWindow() {
  window.show();
  return QTest::qWaitForWindowExposed(&window, waitLimitMs());
}

void DrawnGateRig::note(std::optional<std::int64_t>& slot) {
  slot = DrawnGate::monotonicMs();
  noted_.notify_all();
}

void DrawnGateRig::showGate() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    armed_ = true;
    synced_ = false;
    swapMs_.reset();
    recordedMs_.reset();
  }
  shownAtMs_ = DrawnGate::monotonicMs();
  gate->setVisible(true);
}

bool DrawnGateRig::waitForOpen() { return quorvane::desktop_test::waitUntil([this] { return gate->drawn(); }); }

void DrawnGateRig::hideGate() {
  gate->setVisible(false);
  const std::lock_guard<std::mutex> hold(lock_);
  armed_ = false;
}

std::optional<std::int64_t> DrawnGateRig::swapMs() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return swapMs_;
}

std::optional<std::int64_t> DrawnGateRig::recordedMs() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return recordedMs_;
}

namespace {

/// Waits on `noted` until `slot` holds a time or the monotonic clock
/// reaches `untilMs`.
std::optional<std::int64_t> waitFor(std::unique_lock<std::mutex>& hold, std::condition_variable& noted,
                                    const std::optional<std::int64_t>& slot, std::int64_t untilMs) {
  while (!slot) {
    const std::int64_t left = untilMs - DrawnGate::monotonicMs();
    if (left <= 0) break;
    noted.wait_for(hold, std::chrono::milliseconds(left));
  }
  return slot;
}

}  // namespace

std::optional<std::int64_t> DrawnGateRig::waitForSwap(std::int64_t untilMs) const {
  std::unique_lock<std::mutex> hold(lock_);
  return waitFor(hold, noted_, swapMs_, untilMs);
}

std::optional<std::int64_t> DrawnGateRig::waitForRecord(std::int64_t untilMs) const {
  std::unique_lock<std::mutex> hold(lock_);
  return waitFor(hold, noted_, recordedMs_, untilMs);
}

std::int64_t DrawnGateRig::refreshMs() const {
  const QScreen* screen = window.screen();
  const qreal rate = screen != nullptr && screen->refreshRate() >= 20 ? screen->refreshRate() : 60.0;
  return static_cast<std::int64_t>(std::ceil(1000.0 / rate));
}

void DrawnGateRig::press(quint64 stamp, const QString& how) {
  const QPoint at(50, 50);
  if (how == QLatin1String("tap")) {
    // A touch as the window hears it, with its stamp.
    static QPointingDevice* screen = QTest::createTouchDevice();
    for (auto [type, state] : {std::pair{QEvent::TouchBegin, QEventPoint::Pressed},
                               std::pair{QEvent::TouchEnd, QEventPoint::Released}}) {
      QTouchEvent touch(type, screen, {}, {QEventPoint(1, state, at, window.mapToGlobal(at))});
      touch.setTimestamp(type == QEvent::TouchBegin ? stamp : stamp + 1);
      QCoreApplication::sendEvent(&window, &touch);
    }
  } else {
    const QPointF global = window.mapToGlobal(QPointF(at));
    qt_handleMouseEvent(&window, at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {},
                        static_cast<int>(stamp));
    qt_handleMouseEvent(&window, at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, {},
                        static_cast<int>(stamp + 1));
  }
}

void addPressRows() {
  QTest::addColumn<QString>("made");
  QTest::addColumn<QString>("how");
  QTest::addColumn<bool>("opens");
  for (const char* how : {"click", "tap"}) {
    QTest::newRow(qPrintable(QStringLiteral("before the frame, %1").arg(how))) << "before" << how << false;
    // Made after the frame reached the server, but within the refresh in
    // which the screen may not show it yet.
    QTest::newRow(qPrintable(QStringLiteral("within a refresh of the frame, %1").arg(how)))
        << "settling" << how << false;
    // The margin's edge: its last millisecond, and the one after it.
    QTest::newRow(qPrintable(QStringLiteral("a refresh after the frame, %1").arg(how))) << "edge" << how << false;
    QTest::newRow(qPrintable(QStringLiteral("a refresh and a millisecond after the frame, %1").arg(how)))
        << "past" << how << true;
    QTest::newRow(qPrintable(QStringLiteral("after the frame, %1").arg(how))) << "after" << how << true;
  }
  // Synthesized input counts from 0: no time of the clock; the gate as it
  // stands when the press is handled decides.
  QTest::newRow("counted from 0, click") << "counted" << "click" << true;
}

void checkPressRow(const QString& made, const QString& how, bool opens) {
  DrawnGateRig rig;
  QVERIFY(rig.showWindow());
  // The frame that opens the gate was presented between its swap and the
  // gate's record of it; when both fall in one millisecond, that is its
  // time to the millisecond, and the margin's edge is exactly where the
  // rows put it.
  for (int showing = 1;; ++showing) {
    rig.showGate();
    QVERIFY(rig.waitForOpen());
    QUORVANE_TRY_VERIFY(rig.recordedMs().has_value());
    QVERIFY(rig.swapMs().has_value());
    if (*rig.swapMs() == *rig.recordedMs() || showing == 20) break;
    rig.hideGate();
  }
  const std::int64_t refresh = rig.refreshMs();
  std::int64_t stamp = 7;
  if (made == QLatin1String("before")) stamp = rig.shownAtMs();
  if (made == QLatin1String("settling")) stamp = *rig.swapMs() + refresh / 2;
  if (made == QLatin1String("edge")) stamp = *rig.swapMs() + refresh;
  if (made == QLatin1String("past")) stamp = *rig.recordedMs() + refresh + 1;
  if (made == QLatin1String("after")) stamp = DrawnGate::monotonicMs();
  // A press is handed over once the clock has reached its stamp: one from
  // the future tells the gate nothing.
  QUORVANE_TRY_VERIFY(DrawnGate::monotonicMs() >= stamp);
  rig.press(static_cast<quint64>(stamp), how);
  QCOMPARE(rig.probe->seen, std::vector<bool>{opens});
  // Whatever the press, the control shown takes the next one.
  QVERIFY(rig.waitForOpen());
}

}  // namespace quorvane::desktop::test
