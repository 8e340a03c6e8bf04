// Background calls at quit: a bounded wait gives up on a call that is still
// running without touching it, and the call's result, arriving after its
// receiver is gone, is dropped.
#include <QElapsedTimer>
#include <QTest>

#include <condition_variable>
#include <mutex>

#include "desktop/support/desktop_test_main.hpp"
#include "state/background_calls.hpp"

using namespace quorvane::desktop;
using namespace std::chrono_literals;

class BackgroundCallsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void aBoundedWaitAbandonsAHeldCallWhoseResultIsThenDropped() {
    QtPoolCalls calls;
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    bool released = false;
    bool delivered = false;
    auto receiver = std::make_unique<QObject>();
    offMain(
        calls, receiver.get(),
        [&] {
          std::unique_lock<std::mutex> lock(mu);
          started = true;
          cv.notify_all();
          cv.wait(lock, [&] { return released; });
          return 42;
        },
        [&](int) { delivered = true; });
    {
      std::unique_lock<std::mutex> lock(mu);
      QVERIFY(cv.wait_for(lock, 10s, [&] { return started; }));
    }

    // The quit's wait ends at its limit although the call still runs.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!calls.waitForDone(100ms));
    QVERIFY(clock.elapsed() < 10000);
    QVERIFY(calls.waitForDone(-5ms) == false);  // a spent limit checks once

    // Its receiver goes away; the call ends later and its result is dropped.
    receiver.reset();
    {
      std::lock_guard<std::mutex> lock(mu);
      released = true;
    }
    cv.notify_all();
    QVERIFY(calls.waitForDone(10000ms));
    QCoreApplication::processEvents();
    QVERIFY(!delivered);
  }
};

QUORVANE_DESKTOP_TEST(BackgroundCallsTest, Gui)
#include "background_calls_test.moc"
