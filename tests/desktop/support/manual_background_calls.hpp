// Background calls that run only when a test says so, on the test's thread,
// in any order the test picks. Results still reach their receivers through
// the event loop, as with the real pool.
#pragma once

#include <functional>
#include <vector>

#include "state/background_calls.hpp"

namespace quorvane::test {

class ManualBackgroundCalls final : public BackgroundCalls {
 public:
  void post(std::function<void()> work) override { queue_.push_back(std::move(work)); }
  int pending() const { return static_cast<int>(queue_.size()); }
  /// Runs the work posted `index`-th among those still waiting.
  void runAt(int index) {
    std::function<void()> work = std::move(queue_.at(static_cast<size_t>(index)));
    queue_.erase(queue_.begin() + index);
    work();
  }
  void runAll() {
    while (!queue_.empty()) runAt(0);
  }

 private:
  std::vector<std::function<void()>> queue_;
};

}  // namespace quorvane::test
