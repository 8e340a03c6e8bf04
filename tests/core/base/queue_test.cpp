/*
 * Checks in what order and on which thread work runs in SerialQueue and NotificationCenter. Queue
 * tasks report through Recorder, which lets the test thread wait for a number of values with a
 * deadline instead of sleeping. The notification tests need no waiting: a ManualExecutor takes the
 * place of the main executor and holds posted work until drain() is called.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/main_executor.hpp"
#include "base/notification_center.hpp"
#include "base/serial_queue.hpp"
#include "support/wait.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// Waits for `n` recorded values with a deadline.
class Recorder {
 public:
  void add(int v) {
    std::lock_guard<std::mutex> lock(mu_);
    values_.push_back(v);
    cv_.notify_all();
  }
  // On timeout it returns what has arrived, possibly fewer than n values, so the caller finds the
  // shortfall by comparing. The result is a copy made under the lock and can be read while tasks
  // still add.
  std::vector<int> wait_for(std::size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, test::kWaitLimit, [&] { return values_.size() >= n; });
    return values_;
  }

 private:
  // Guards values_, which tasks write and the test thread reads.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> values_;
};

TEST(SerialQueue, RunsTasksInSubmissionOrder) {
  SerialQueue q("Quorvane test queue");
  Recorder r;
  // The index is captured by value, because the loop has moved on by the time a task runs.
  for (int i = 0; i < 100; ++i) q.async([&r, i] { r.add(i); });
  auto got = r.wait_for(100);
  // Has to hold before the loop indexes up to 99.
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

TEST(SerialQueue, DelayedTasksRunByDueTimeAfterImmediateOnes) {
  SerialQueue q("Quorvane test queue");
  Recorder r;
  // The longest delay is submitted first and the immediate task last, so submission order would
  // give 3, 2, 1 and only due time gives 1, 2, 3.
  q.async_after(60ms, [&] { r.add(3); });
  q.async_after(20ms, [&] { r.add(2); });
  q.async([&] { r.add(1); });
  EXPECT_EQ(r.wait_for(3), (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, SyncWaitsAndIsReentrant) {
  SerialQueue q("Quorvane test queue");
  int value = 0;
  q.sync([&] {
    value = 1;
    // Waiting here for a queued task would deadlock, since the queue is busy with the outer one.
    q.sync([&] { value = 2; });  // from the queue itself: runs inline
  });
  EXPECT_EQ(value, 2);
  EXPECT_EQ(q.sync_value([] { return 42; }), 42);
}

TEST(SerialQueue, SyncHandsATasksExceptionToTheCaller) {
  SerialQueue q("Quorvane test queue");
  // The lambda only throws, so its return type is spelled out; it would otherwise be deduced as
  // void.
  EXPECT_THROW(q.sync_value([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(q.sync_value([] { return 7; }), 7);  // the queue goes on
}

TEST(SerialQueue, AThrowingTaskDoesNotStopTheQueue) {
  SerialQueue q("Quorvane test queue");
  Recorder r;
  q.async([] { throw std::runtime_error("boom"); });
  q.async([&] { r.add(7); });
  EXPECT_EQ(r.wait_for(1), std::vector<int>{7});
}

TEST(NotificationCenter, PostOnMainDeliversOnlyAfterThePosterReturns) {
  auto manual = std::make_shared<ManualExecutor>();
  // The executor is global to the process, so the previous one is kept and put back at the end for
  // later tests.
  auto previous = set_main_executor(manual);
  NotificationCenter center;
  std::vector<std::string> seen;
  auto record = [&](const Notification& n) {
    EXPECT_TRUE(manual->is_main_thread());
    seen.push_back(n.name);
  };
  auto first = center.add_observer("first", record);
  auto second = center.add_observer("second", record);
  center.post_on_main(Notification{"first"});
  // Nobody observes this name, so it must leave no trace between the two that are delivered.
  center.post_on_main(Notification{"other"});
  center.post_on_main(Notification{"second"});
  EXPECT_TRUE(seen.empty());
  manual->drain();
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  center.remove_observer(first);
  center.remove_observer(second);
  // post() delivers without a drain, so an observer still registered would have raised the count
  // to 3 by the next line.
  center.post(Notification{"first"});
  EXPECT_EQ(seen.size(), 2u);
  set_main_executor(previous);
}

TEST(NotificationCenter, ObserversMayRemoveThemselvesWhileBeingCalled) {
  NotificationCenter center;
  int calls = 0;
  // Declared before the observer is added because the lambda captures it by reference and reads
  // the value assigned afterwards.
  NotificationCenter::Token token = 0;
  token = center.add_observer("n", [&](const Notification&) {
    ++calls;
    center.remove_observer(token);
  });
  center.post(Notification{"n"});
  center.post(Notification{"n"});
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quorvane
