/*
 * Runs submitted tasks on one worker thread, taking them from a map sorted by due time and then
 * sequence number. Submitting stores a task under the lock and wakes the worker, which releases
 * the lock while the task runs. `sync` is built on `async`: it queues a wrapper and blocks until
 * that wrapper reports completion or an exception.
 */
#include "base/serial_queue.hpp"

#include <pthread.h>

#include <exception>
#include <optional>

#include "base/log.hpp"

namespace quorvane {

void set_current_thread_name(const std::string& label) {
  std::string name = label;
  if (name.rfind("Quorvane ", 0) == 0) name = name.substr(9);
  // Linux refuses thread names over 15 bytes plus the terminator, so a longer one would not be set
  // at all.
  if (name.size() > 15) name.resize(15);
  pthread_setname_np(pthread_self(), name.c_str());
}

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
  // Started in the body, once the lock, map and flags that `run` uses exist.
  thread_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void SerialQueue::schedule(Clock::time_point due, Task task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.emplace(std::make_pair(due, next_seq_++), std::move(task));
  }
  cv_.notify_all();
}

void SerialQueue::async(Task task) {
  // Immediate tasks share one due time so they keep submission order even
  // when the clock does not advance between submissions.
  schedule(Clock::time_point::min(), std::move(task));
}

void SerialQueue::async_after(std::chrono::milliseconds delay, Task task) {
  schedule(Clock::now() + delay, std::move(task));
}

void SerialQueue::sync(const Task& task) {
  if (is_current()) {
    task();
    return;
  }
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool done = false;
  std::exception_ptr failure;
  async([&] {
    std::exception_ptr caught;
    // Caught here so that `done` is set in either case; otherwise the worker would log the
    // exception and the caller would wait forever.
    try {
      task();
    } catch (...) {
      caught = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(done_mu);
    failure = caught;
    done = true;
    // Notifying under the lock keeps the waiter from returning and destroying these stack
    // variables while they are still in use.
    done_cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(done_mu);
  done_cv.wait(lock, [&] { return done; });
  // The waiting caller gets the task's exception, not a result it never made.
  if (failure) std::rethrow_exception(failure);
}

bool SerialQueue::is_current() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::run() {
  set_current_thread_name(label_);
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (tasks_.empty()) {
      if (stopping_) return;
      cv_.wait(lock);
      continue;
    }
    auto it = tasks_.begin();
    auto due = it->first.first;
    if (due > Clock::now()) {
      // The map is sorted by due time, so if the first task is not due, none is, and stopping can
      // drop them.
      if (stopping_) return;
      // A new submission also wakes this wait; the loop then looks at the first entry again, which
      // may be an earlier task.
      cv_.wait_until(lock, due);
      continue;
    }
    Task task = std::move(it->second);
    tasks_.erase(it);
    // Released so that the task itself can submit more work without deadlocking.
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      log::error("queue", label_ + ": task failed: " + e.what());
    } catch (...) {
      log::error("queue", label_ + ": task failed");
    }
    lock.lock();
  }
}

}  // namespace quorvane
