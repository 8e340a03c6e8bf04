// The gate that keeps a control from input until a frame has shown it, on
// a real X server (Xvfb, see run_under_xvfb.sh) with the default scene
// graph: the presses of the offscreen test, judged against frames stamped
// once the server has them; and a press made after the window swapped the
// frame that shows the gate but before the server answered the gate's
// question that follows (another client takes the server for itself right
// after the swap, as a busy server keeps a client waiting), more than a
// refresh after the swap: the gate cannot know that the frame was on the
// screen when the press was made, so it is closed to it.
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/drawn_gate_rig.hpp"
#include "desktop/support/wait_limit.hpp"
#include "theme/drawn_gate.hpp"

using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

namespace {

/// A connection of its own to the X server that holds the server (no other
/// client's request is handled) from `hold()` until `release()`.
class ServerHold {
 public:
  ServerHold() : server_(xcb_connect(nullptr, nullptr)) {}
  ~ServerHold() {
    release();
    xcb_disconnect(server_);
  }
  ServerHold(const ServerHold&) = delete;
  ServerHold& operator=(const ServerHold&) = delete;

  bool connected() const { return xcb_connection_has_error(server_) == 0; }
  /// Returns once the server serves this connection alone. Any thread.
  void hold() {
    xcb_grab_server(server_);
    roundTrip();
    held_ = true;
  }
  /// Any thread; again is nothing.
  void release() {
    if (!held_.exchange(false)) return;
    xcb_ungrab_server(server_);
    roundTrip();
  }

 private:
  void roundTrip() { std::free(xcb_get_input_focus_reply(server_, xcb_get_input_focus(server_), nullptr)); }

  xcb_connection_t* server_;
  std::atomic<bool> held_{false};
};

}  // namespace

class DrawnGateX11Test : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
             qPrintable("runs on an X server, not on " + QGuiApplication::platformName()));
  }

  void aPressIsJudgedByWhenItWasMade_data() { test::addPressRows(); }
  void aPressIsJudgedByWhenItWasMade() {
    QFETCH(QString, made);
    QFETCH(QString, how);
    QFETCH(bool, opens);
    test::checkPressRow(made, how, opens);
  }

  void aPressMadeBeforeTheServerTookTheFrameFindsItClosed_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("click") << "click";
    QTest::newRow("tap") << "tap";
  }
  void aPressMadeBeforeTheServerTookTheFrameFindsItClosed() {
    QFETCH(QString, how);
    test::DrawnGateRig rig;
    QVERIFY(rig.showWindow());
    const std::int64_t refresh = rig.refreshMs();
    ServerHold server;
    QVERIFY2(server.connected(), "a second connection to the X server");

    // Right after the window swaps the frame that shows the gate, before
    // the gate hears of it, the server is taken; it is released more than
    // a refresh after that swap (or after the gate's record of the frame,
    // should the gate record it without the server), three refreshes after
    // the swap at the latest.
    rig.atSwap = [&server] { server.hold(); };
    std::atomic<bool> swapped{false};
    std::atomic<std::int64_t> releasedAtMs{-1};
    std::thread releaser([&] {
      const std::optional<std::int64_t> swap = rig.waitForSwap(DrawnGate::monotonicMs() + waitLimitMs());
      if (swap) {
        const std::optional<std::int64_t> recorded = rig.waitForRecord(*swap + 3 * refresh);
        const std::int64_t from = recorded ? *recorded : *swap;
        while (DrawnGate::monotonicMs() <= from + refresh) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      swapped = swap.has_value();
      releasedAtMs = DrawnGate::monotonicMs();
      server.release();
    });
    rig.showGate();
    const bool opened = rig.waitForOpen();
    releaser.join();
    rig.atSwap = nullptr;
    QVERIFY2(swapped, "the window swapped a frame that shows the gate");
    QVERIFY(opened);
    QUORVANE_TRY_VERIFY(rig.recordedMs().has_value());

    // Made while the server was held, just before it answered the gate,
    // more than a refresh after the window swapped the frame.
    rig.press(static_cast<quint64>(releasedAtMs.load()), how);
    QCOMPARE(rig.probe->seen, std::vector<bool>{false});
    QVERIFY(rig.waitForOpen());
    // A press made now counts.
    rig.press(static_cast<quint64>(DrawnGate::monotonicMs()), how);
    QCOMPARE(rig.probe->seen, (std::vector<bool>{false, true}));
  }
};

QUORVANE_DESKTOP_TEST(DrawnGateX11Test, Gui)
#include "drawn_gate_x11_test.moc"
