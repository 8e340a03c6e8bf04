// A serial queue: one worker thread that runs tasks one at a time, in the
// order they were submitted (delayed tasks in order of their due time, ties in
// submission order). Thread-safe; tasks may submit further tasks. A task that
// throws is logged and the queue goes on. The destructor runs the tasks that
// are due and joins the thread; delayed tasks not yet due are dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <string>
#include <thread>
#include <utility>

namespace quorvane {

class SerialQueue {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  /// `label` names the queue in logs; the OS thread gets a 15-byte short form.
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  /// Runs `task` on the queue after the tasks already submitted.
  void async(Task task);
  /// Runs `task` on the queue after `delay`.
  void async_after(std::chrono::milliseconds delay, Task task);
  /// Runs `task` on the queue and waits for it. When called from the queue's
  /// own thread the task runs at once (instead of deadlocking). An exception
  /// thrown by the task is rethrown to the caller.
  void sync(const Task& task);
  /// Runs `fn` on the queue, waits, and returns its result.
  template <typename F>
  auto sync_value(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if constexpr (std::is_void_v<R>) {
      sync(fn);
    } else {
      std::optional<R> out;
      sync([&] { out.emplace(fn()); });
      return std::move(*out);
    }
  }
  /// True when called from this queue's worker thread.
  bool is_current() const;

 private:
  void run();
  void schedule(Clock::time_point due, Task task);

  const std::string label_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::pair<Clock::time_point, std::uint64_t>, Task> tasks_;  // guarded by mu_
  std::uint64_t next_seq_ = 0;                                             // guarded by mu_
  bool stopping_ = false;                                                  // guarded by mu_
  std::thread thread_;
};

/// Sets the calling thread's OS name to a short form of `label` (15 bytes:
/// "Quorvane " is dropped first).
void set_current_thread_name(const std::string& label);

}  // namespace quorvane
