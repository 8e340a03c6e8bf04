// Background calls: results come back on the GUI thread in the order the
// jobs end; the pool's destructor waits for queued and running jobs; a job
// that throws is logged and the pool goes on; at quit a bounded wait gives up
// on a call that is still running without touching it, and the call's
// result, arriving after its receiver is gone, is dropped. And the inbox that
// carries results: posts from any thread run on its thread in each poster's
// order, and what it still holds when destroyed never runs. A serial lane
// runs its jobs one after another in order, beside the other calls, and
// goes on after its worker job could not be started.
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bridge/inbox.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "state/background_calls.hpp"

using namespace quorvane::desktop;
using namespace std::chrono_literals;
using quorvane::desktop_test::waitLimit;

class BackgroundCallsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void inboxRunsEveryPostOnItsThreadInEachPostersOrder() {
    constexpr int kPosters = 4;
    constexpr int kEach = 200;
    Inbox inbox;
    QThread* gui = QThread::currentThread();
    std::vector<std::vector<int>> seen(kPosters);  // GUI thread only
    bool offThread = false;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        for (int i = 0; i < kEach; ++i) {
          inbox.post([&, p, i] {
            offThread = offThread || QThread::currentThread() != gui;
            seen[static_cast<std::size_t>(p)].push_back(i);
          });
        }
      });
    }
    for (std::thread& t : posters) t.join();
    QUORVANE_TRY_VERIFY(
        std::all_of(seen.begin(), seen.end(), [](const auto& s) { return s.size() == std::size_t{kEach}; }));
    QVERIFY(!offThread);
    for (const std::vector<int>& s : seen) QVERIFY(std::is_sorted(s.begin(), s.end()));
  }

  void anInboxDestroyedBeforeItsTurnDropsWhatItHolds() {
    auto token = std::make_shared<int>(0);
    bool ran = false;
    {
      Inbox inbox;
      inbox.post([token, &ran] { ran = true; });
    }
    QCoreApplication::processEvents();
    QVERIFY(!ran);
    QCOMPARE(token.use_count(), 1);  // the function itself is gone
  }

  void resultsArriveInTheOrderTheJobsEnd() {
    QtPoolCalls calls;
    QObject receiver;
    std::mutex mu;
    std::condition_variable cv;
    int releasedUpTo = -1;  // guarded by mu: jobs with index <= this may end
    std::vector<int> order;
    // Job i waits until released; they are released last to first, so all
    // must run at once.
    constexpr int kJobs = 2;
    if (QThread::idealThreadCount() < kJobs) QSKIP("needs two pool threads");
    for (int i = 0; i < kJobs; ++i) {
      offMain(
          calls, &receiver,
          [&, i] {
            std::unique_lock<std::mutex> lock(mu);
            cv.wait(lock, [&] { return releasedUpTo >= kJobs - 1 - i; });
            return std::optional<int>(i);
          },
          [&](std::optional<int> v) { order.push_back(v.value_or(-1)); });
    }
    for (int n = 0; n < kJobs; ++n) {
      {
        std::lock_guard<std::mutex> lock(mu);
        releasedUpTo = n;
      }
      cv.notify_all();
      QUORVANE_TRY_COMPARE(order.size(), std::size_t(n + 1));
    }
    QCOMPARE(order, (std::vector<int>{1, 0}));
  }

  void theDestructorWaitsForQueuedAndRunningJobs() {
    // More jobs than the pool has threads, so some are still queued.
    const int jobs = 3 * std::max(1, QThread::idealThreadCount());
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    bool released = false;
    std::atomic<int> ended{0};
    auto calls = std::make_unique<QtPoolCalls>();
    for (int i = 0; i < jobs; ++i) {
      calls->run([&] {
        std::unique_lock<std::mutex> lock(mu);
        started = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        ended.fetch_add(1);
      });
    }
    // Released from another thread once the first job holds, whether the
    // destructor has begun waiting by then or not.
    std::thread releaser([&] {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return started; });
      released = true;
      cv.notify_all();
    });
    calls.reset();
    QCOMPARE(ended.load(), jobs);
    releaser.join();
  }

  // A lane's jobs run one at a time, in the order they were handed in, and
  // their results come back in that order; other calls go on beside a lane
  // job that is held, and a job that throws does not stop the ones behind it.
  void aLaneRunsItsJobsOneAfterAnotherInOrder() {
    QtPoolCalls calls;
    SerialLane lane(calls);
    QObject receiver;
    QThread* gui = QThread::currentThread();
    std::mutex mu;
    std::condition_variable cv;
    bool firstStarted = false;  // guarded by mu
    bool released = false;      // guarded by mu
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> onGui{false};
    std::vector<int> ran;        // guarded by mu
    std::vector<int> delivered;  // GUI thread only
    constexpr int kJobs = 40;
    for (int i = 0; i < kJobs; ++i) {
      if (i == 7) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("background call failed: .*lane job"));
        lane.run([] { throw std::runtime_error("lane job"); });
      }
      offMainInLane(
          lane, &receiver,
          [&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            if (QThread::currentThread() == gui) onGui = true;
            std::unique_lock<std::mutex> lock(mu);
            if (i == 0) {
              firstStarted = true;
              cv.notify_all();
              cv.wait(lock, [&] { return released; });
            }
            ran.push_back(i);
            running.fetch_sub(1);
            return std::optional<int>(i);
          },
          [&](std::optional<int> v) { delivered.push_back(v.value_or(-1)); });
    }
    {
      std::unique_lock<std::mutex> lock(mu);
      QVERIFY(cv.wait_for(lock, waitLimit(), [&] { return firstStarted; }));
    }
    bool besideRan = false;
    offMain(calls, &receiver, [] { return std::optional<int>(1); }, [&](std::optional<int>) { besideRan = true; });
    QUORVANE_TRY_VERIFY(besideRan);
    {
      std::lock_guard<std::mutex> lock(mu);
      QVERIFY(ran.empty());  // the rest wait behind the held first job
      released = true;
    }
    cv.notify_all();
    QUORVANE_TRY_COMPARE(delivered.size(), std::size_t{kJobs});
    std::vector<int> expected(kJobs);
    std::iota(expected.begin(), expected.end(), 0);
    QCOMPARE(delivered, expected);
    {
      std::lock_guard<std::mutex> lock(mu);
      QCOMPARE(ran, expected);
    }
    QVERIFY(!overlapped);
    QVERIFY(!onGui);
    // Idle again: a later job starts a new worker job of its own.
    bool later = false;
    offMainInLane(lane, &receiver, [] { return std::optional<int>(0); }, [&](std::optional<int>) { later = true; });
    QUORVANE_TRY_VERIFY(later);
  }

  // When the worker job that empties a lane cannot be started, the lane
  // still takes jobs: the next one starts a worker job, which runs the job
  // left queued first.
  void aLaneWhoseWorkerCouldNotStartRunsItsJobsWithTheNextOne() {
    struct RefusingCalls final : BackgroundCalls {
      int refusals = 1;
      std::vector<std::function<void()>> jobs;
      void run(std::function<void()> job) override {
        if (refusals > 0) {
          --refusals;
          throw std::runtime_error("no worker thread");
        }
        jobs.push_back(std::move(job));
      }
    } calls;
    SerialLane lane(calls);
    std::vector<int> ran;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, lane.run([&] { ran.push_back(1); }));
    QVERIFY(calls.jobs.empty());
    lane.run([&] { ran.push_back(2); });
    QCOMPARE(calls.jobs.size(), std::size_t{1});
    calls.jobs.front()();
    QCOMPARE(ran, (std::vector<int>{1, 2}));
    // Idle again afterwards.
    lane.run([&] { ran.push_back(3); });
    QCOMPARE(calls.jobs.size(), std::size_t{2});
    calls.jobs.back()();
    QCOMPARE(ran, (std::vector<int>{1, 2, 3}));
  }

  // A throw of any kind is logged; the calls behind it go on, and a call
  // whose result has no failed form, wrapped as it must be, still ends.
  void aJobThatThrowsIsLoggedAndTheCallsGoOn() {
    QtPoolCalls calls;
    QObject receiver;
    std::optional<std::optional<int>> delivered;
    bool after = false;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("background call failed: .*plain job"));
    calls.run([] { throw std::runtime_error("plain job"); });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("background call failed: .*unknown exception"));
    offMain(
        calls, &receiver, detail::orNothing([]() -> int { throw 7; }),
        [&](std::optional<int> r) { delivered = r; });
    offMain(
        calls, &receiver, [] { return std::optional<int>(1); }, [&](std::optional<int>) { after = true; });
    QVERIFY(calls.waitForDone(waitLimit()));
    QUORVANE_TRY_VERIFY(after && delivered);
    QCOMPARE(*delivered, std::optional<int>());
  }

  // A call that throws still ends: a result type with a failed form hands
  // it to the continuation (none for an optional, the text for a Result),
  // in a lane too, and the newest-answer pattern runs its `then`.
  void aCallThatThrowsEndsWithItsFailedAnswer() {
    QtPoolCalls calls;
    SerialLane lane(calls);
    QObject receiver;
    ResultSlot slot;
    std::optional<std::optional<int>> none;
    std::optional<quorvane::Result<int>> failed;
    std::optional<std::optional<int>> inLane;
    bool applied = false;
    bool then = false;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("background call failed: .*optional"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("background call failed: .*result"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("background call failed: .*lane"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("background call failed: .*newest"));
    offMain(
        calls, &receiver, []() -> std::optional<int> { throw std::runtime_error("optional"); },
        [&](std::optional<int> r) { none = r; });
    offMain(
        calls, &receiver, []() -> quorvane::Result<int> { throw std::runtime_error("result"); },
        [&](quorvane::Result<int> r) { failed = std::move(r); });
    offMainInLane(
        lane, &receiver, []() -> std::optional<int> { throw std::runtime_error("lane"); },
        [&](std::optional<int> r) { inLane = r; });
    offMainNewest(
        calls, &receiver, slot, []() -> int { throw std::runtime_error("newest"); }, [&](int) { applied = true; },
        [&] { then = true; });
    QVERIFY(calls.waitForDone(waitLimit()));
    QUORVANE_TRY_VERIFY(none && failed && inLane && then);
    QCOMPARE(*none, std::optional<int>());
    QVERIFY(!failed->ok());
    QCOMPARE(failed->error(), std::string("result"));
    QCOMPARE(*inLane, std::optional<int>());
    QVERIFY(!applied);
  }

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
          return std::optional<int>(42);
        },
        [&](std::optional<int>) { delivered = true; });
    {
      std::unique_lock<std::mutex> lock(mu);
      QVERIFY(cv.wait_for(lock, waitLimit(), [&] { return started; }));
    }

    // The quit's wait ends at its limit although the call still runs.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!calls.waitForDone(100ms));
    QVERIFY(clock.elapsed() < waitLimit().count());
    QVERIFY(calls.waitForDone(-5ms) == false);  // a spent limit checks once

    // Its receiver goes away; the call ends later and its result is dropped.
    receiver.reset();
    {
      std::lock_guard<std::mutex> lock(mu);
      released = true;
    }
    cv.notify_all();
    QVERIFY(calls.waitForDone(waitLimit()));
    QCoreApplication::processEvents();
    QVERIFY(!delivered);
  }
};

QUORVANE_DESKTOP_TEST(BackgroundCallsTest, Gui)
#include "background_calls_test.moc"
