// The gate that keeps a control from input until a frame has shown it, in
// a real window on the offscreen platform: shown, it opens only after a
// frame that holds it has been presented; hidden, it closes at once; shown
// again, it waits for its next frame. Its window's frames are counted from
// the swap notices, as the gate hears them. A press is judged by the time
// it was made: one made before the frame, or within the refresh after it,
// but handled later finds the gate closed, one made after that finds it
// open, to the millisecond; a stamp of no clock leaves the judgement to the
// state when the press is handled.
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/drawn_gate_rig.hpp"
#include "desktop/support/wait_limit.hpp"
#include "theme/drawn_gate.hpp"

using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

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
  void aPressIsJudgedByWhenItWasMade_data() { test::addPressRows(); }
  void aPressIsJudgedByWhenItWasMade() {
    QFETCH(QString, made);
    QFETCH(QString, how);
    QFETCH(bool, opens);
    test::checkPressRow(made, how, opens);
  }
};

QUORVANE_DESKTOP_TEST(DrawnGateTest, Gui)
#include "drawn_gate_test.moc"
