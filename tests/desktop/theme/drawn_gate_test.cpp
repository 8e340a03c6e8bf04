// The gate that keeps a control from input until a frame has shown it, in
// a real window on the offscreen platform: shown, it opens only after a
// frame that holds it has been presented; hidden, it closes at once; shown
// again, it waits for its next frame. Its window's frames are counted from
// the swap notices, as the gate hears them. A press is judged by the time
// it was made: one made before the frame, or within the refresh after it,
// but handled later finds the gate closed, one made after that finds it
// open; a stamp of no clock leaves the judgement to the state when the
// press is handled.
#include <QtGui/QPointingDevice>
#include <QtGui/QScreen>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include <atomic>
#include <cmath>
#include <cstdint>

#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "theme/drawn_gate.hpp"

using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

namespace {

/// Takes every press and touch over the window and notes whether the gate
/// was open as it arrived.
class PressProbe : public QQuickItem {
 public:
  PressProbe(QQuickItem* parent, DrawnGate* gate) : QQuickItem(parent), gate_(gate) {
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptTouchEvents(true);
  }
  std::vector<bool> seen;  // the gate's state at each press

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    seen.push_back(gate_->drawn());
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  void touchEvent(QTouchEvent* event) override {
    if (event->type() == QEvent::TouchBegin) seen.push_back(gate_->drawn());
    event->accept();
  }

 private:
  DrawnGate* gate_;
};

}  // namespace

class DrawnGateTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void opensAfterAFrameThatShowsIt() {
    QQuickWindow window;
    window.resize(100, 100);
    auto* gate = new DrawnGate(window.contentItem());
    gate->setVisible(false);
    int frames = 0;
    connect(&window, &QQuickWindow::frameSwapped, this, [&] { ++frames; }, Qt::QueuedConnection);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, waitLimitMs()));
    QUORVANE_TRY_VERIFY(frames > 0);
    QVERIFY(!gate->drawn());

    for (int showing = 1; showing <= 2; ++showing) {
      // Shown: closed until the notice of a frame presented since.
      int framesWhenOpened = -1;
      const int framesBefore = frames;
      auto opened = connect(gate, &DrawnGate::drawnChanged, this, [&] {
        if (gate->drawn()) framesWhenOpened = frames;
      });
      gate->setVisible(true);
      QVERIFY(!gate->drawn());
      QUORVANE_TRY_VERIFY(gate->drawn());
      disconnect(opened);
      // Its notice is queued after the counter's: the frame that opened it
      // has been counted by then, and it came after the gate showed.
      QVERIFY2(framesWhenOpened >= framesBefore,
               qPrintable(QStringLiteral("showing %1: opened at frame %2, shown after frame %3")
                              .arg(showing)
                              .arg(framesWhenOpened)
                              .arg(framesBefore)));

      // Hidden: closed at once, and by no later frame opened again.
      gate->setVisible(false);
      QVERIFY(!gate->drawn());
      const int framesHidden = frames;
      window.update();
      QUORVANE_TRY_VERIFY(frames > framesHidden);
      QVERIFY(!gate->drawn());
    }

    // A gate under a hidden parent follows the parent.
    auto* parent = new QQuickItem(window.contentItem());
    auto* child = new DrawnGate(parent);
    QUORVANE_TRY_VERIFY(child->drawn());
    parent->setVisible(false);
    QVERIFY(!child->drawn());
    parent->setVisible(true);
    QVERIFY(!child->drawn());
    QUORVANE_TRY_VERIFY(child->drawn());
  }

  // A press handed to the window with the stamp it was made at, once the
  // gate is open (the frame that shows it presented and its notice heard).
  void aPressIsJudgedByWhenItWasMade_data() {
    QTest::addColumn<QString>("made");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("opens");
    for (const char* how : {"click", "tap"}) {
      QTest::newRow(qPrintable(QStringLiteral("before the frame, %1").arg(how))) << "before" << how << false;
      // Made after the frame reached the server, but within the refresh in
      // which the screen may not show it yet.
      QTest::newRow(qPrintable(QStringLiteral("within a refresh of the frame, %1").arg(how)))
          << "settling" << how << false;
      QTest::newRow(qPrintable(QStringLiteral("after the frame, %1").arg(how))) << "after" << how << true;
    }
    // Synthesized input counts from 0: no time of the clock; the gate as it
    // stands when the press is handled decides.
    QTest::newRow("counted from 0, click") << "counted" << "click" << true;
  }
  void aPressIsJudgedByWhenItWasMade() {
    QFETCH(QString, made);
    QFETCH(QString, how);
    QFETCH(bool, opens);
    QQuickWindow window;
    window.resize(100, 100);
    // When the first frame swapped after the gate shows reached the screen,
    // taken on the render thread before the gate records it (connected
    // first, so called first): the frame the gate counts was presented then
    // or later.
    std::atomic<bool> armed{false};
    std::atomic<std::int64_t> firstSwapMs{-1};
    connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
          std::int64_t none = -1;
          if (armed.load()) firstSwapMs.compare_exchange_strong(none, DrawnGate::monotonicMs());
        },
        Qt::DirectConnection);
    auto* gate = new DrawnGate(window.contentItem());
    gate->setVisible(false);
    auto* probe = new PressProbe(window.contentItem(), gate);
    probe->setSize(QSizeF(100, 100));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, waitLimitMs()));

    const std::int64_t shownAt = DrawnGate::monotonicMs();
    armed.store(true);
    gate->setVisible(true);
    QUORVANE_TRY_VERIFY(gate->drawn());
    QVERIFY(firstSwapMs.load() >= 0);
    // Half of one refresh of this screen (a rate below 20 Hz is taken as
    // 60 Hz): after the frame, and still within the refresh that follows it.
    const qreal rate = window.screen() != nullptr && window.screen()->refreshRate() >= 20
                           ? window.screen()->refreshRate()
                           : 60.0;
    const auto halfRefreshMs = static_cast<std::int64_t>(std::ceil(1000.0 / rate)) / 2;
    const quint64 stamp = made == "before"     ? static_cast<quint64>(shownAt)
                          : made == "settling" ? static_cast<quint64>(firstSwapMs.load() + halfRefreshMs)
                          : made == "after"    ? static_cast<quint64>(DrawnGate::monotonicMs())
                                               : 7;
    const QPoint at(50, 50);
    if (how == "tap") {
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
    QCOMPARE(probe->seen, std::vector<bool>{opens});
    // Whatever the press, the control shown takes the next one.
    QUORVANE_TRY_VERIFY(gate->drawn());
  }
};

QUORVANE_DESKTOP_TEST(DrawnGateTest, Gui)
#include "drawn_gate_test.moc"
