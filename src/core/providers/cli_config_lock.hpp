// The lock that serialises one configuration store's read-modify-write
// cycles inside this process. Each store keeps one for the life of the
// process; nothing locks the file against other programs. Thread-safe.
#pragma once

#include <mutex>
#include <utility>

namespace quorvane {

class CLIConfigLock {
 public:
  CLIConfigLock() = default;
  CLIConfigLock(const CLIConfigLock&) = delete;
  CLIConfigLock& operator=(const CLIConfigLock&) = delete;

  /// Runs `operation` with the lock held and returns its value; the lock is
  /// released on every path. Not re-entrant: `operation` must not call
  /// `with_lock` of the same object.
  template <typename F>
  auto with_lock(F&& operation) -> decltype(std::forward<F>(operation)()) {
    std::lock_guard<std::mutex> guard(lock_);
    return std::forward<F>(operation)();
  }

 private:
  std::mutex lock_;
};

}  // namespace quorvane
