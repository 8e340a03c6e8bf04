// The "main queue": where events for the user interface are delivered. The
// desktop installs an executor that posts into the Qt event loop; the command
// line, the service and tests use `ThreadExecutor` (a serial queue standing in
// for a main thread) or `ManualExecutor` (runs tasks only when drained).
// Installing and posting are thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/serial_queue.hpp"

namespace quorvane {

class MainExecutor {
 public:
  virtual ~MainExecutor() = default;
  /// Runs `task` later on the main thread; never inside this call.
  virtual void post(std::function<void()> task) = 0;
  /// True when called on the main thread.
  virtual bool is_main_thread() const = 0;
};

/// A serial queue that plays the main thread.
class ThreadExecutor final : public MainExecutor {
 public:
  ThreadExecutor() : queue_("Quorvane main") {}
  void post(std::function<void()> task) override { queue_.async(std::move(task)); }
  bool is_main_thread() const override { return queue_.is_current(); }
  /// Waits until every task posted before this call has run.
  void flush() {
    queue_.sync([] {});
  }

 private:
  SerialQueue queue_;
};

/// Queues tasks until `drain()` runs them on the calling thread (which then
/// counts as the main thread). For tests.
class ManualExecutor final : public MainExecutor {
 public:
  void post(std::function<void()> task) override;
  bool is_main_thread() const override;
  /// Runs queued tasks (and tasks they post) until none is left; returns how many ran.
  std::size_t drain();
  std::size_t pending() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::function<void()>> tasks_;  // guarded by mu_
  bool draining_ = false;                     // guarded by mu_
  std::thread::id drain_thread_;              // guarded by mu_
};

/// Replaces the process-wide main executor (the old one is returned).
std::shared_ptr<MainExecutor> set_main_executor(std::shared_ptr<MainExecutor> executor);
/// The installed executor; a `ThreadExecutor` is created on first use when none was installed.
std::shared_ptr<MainExecutor> main_executor();
/// Shorthand for `main_executor()->post(task)`.
void post_to_main(std::function<void()> task);

}  // namespace quorvane
