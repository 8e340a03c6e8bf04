// How long a desktop test waits for what the program does in its own time:
// jobs on the thread pool, child processes, files written, sockets that
// answer, windows exposed and frames drawn. Every such wait has this one
// limit, which only a hang reaches: a slow disk or a busy machine makes a
// test slower, never failed. It grows with the build's factor for every
// test's time limit (QUORVANE_TEST_TIMEOUT_SCALE) and stays well below that
// limit, so a hang fails the check that waited, with its message, before
// ctest ends the program. Waits for what the test itself drives (virtual
// time, jobs it drains) need no limit at all.
//
// The QTRY_* macros wait five seconds unless told otherwise and, on a
// timeout, twice as long again to measure; the macros here wait up to the
// shared limit, stop at once when the running test has already failed, and
// check as QVERIFY/QCOMPARE do. GUI thread only: they turn the event loop.
// The Qt Quick tests read the same limit as TestWait.limit (registered by
// qml/qml_tests_main.cpp).
#pragma once

#include <QtTest/QTest>

#include <chrono>

namespace quorvane::desktop_test {

/// The limit of every wait: two minutes times the build's factor.
std::chrono::milliseconds waitLimit();

/// waitLimit() in the milliseconds Qt's waits take.
int waitLimitMs();

/// Turns the event loop until `done()` holds, the running test has failed
/// or waitLimit() has passed. True when `done()` held.
template <typename Done>
bool waitUntil(Done&& done) {
  bool held = false;
  static_cast<void>(QTest::qWaitFor(
      [&] {
        held = done();
        return held || (QTest::runningTest() && QTest::currentTestFailed());
      },
      waitLimitMs()));
  return held;
}

}  // namespace quorvane::desktop_test

/// QVERIFY(expr) once `expr` holds or the wait limit has passed.
#define QUORVANE_TRY_VERIFY(expr)                                                                    \
  do {                                                                                               \
    static_cast<void>(::quorvane::desktop_test::waitUntil([&] { return static_cast<bool>(expr); })); \
    QVERIFY(expr);                                                                                   \
  } while (false)

/// QVERIFY2(expr, message) once `expr` holds or the wait limit has passed.
#define QUORVANE_TRY_VERIFY2(expr, message)                                                          \
  do {                                                                                               \
    static_cast<void>(::quorvane::desktop_test::waitUntil([&] { return static_cast<bool>(expr); })); \
    QVERIFY2(expr, message);                                                                         \
  } while (false)

/// QCOMPARE(actual, expected) once they are equal or the wait limit has passed.
#define QUORVANE_TRY_COMPARE(actual, expected)                                                                         \
  do {                                                                                                                 \
    static_cast<void>(::quorvane::desktop_test::waitUntil([&] { return static_cast<bool>((actual) == (expected)); })); \
    QCOMPARE(actual, expected);                                                                                        \
  } while (false)
