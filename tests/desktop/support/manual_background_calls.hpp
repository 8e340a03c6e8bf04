// `BackgroundCalls` that run nothing until the test drains them: `runAll()`
// runs every queued job (and jobs they queue) on the calling thread, in
// order. Results still come back through the event loop. GUI thread only.
#pragma once

#include <deque>
#include <functional>

#include "state/background_calls.hpp"

namespace quorvane::desktop::test {

class ManualBackgroundCalls final : public BackgroundCalls {
 public:
  void run(std::function<void()> job) override { jobs_.push_back(std::move(job)); }
  /// Runs queued jobs; returns how many ran.
  int runAll() {
    int n = 0;
    while (!jobs_.empty()) {
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      job();
      ++n;
    }
    return n;
  }
  int pending() const { return static_cast<int>(jobs_.size()); }
  /// Runs the job queued `index`-th among those still waiting.
  void runAt(int index) {
    std::function<void()> job = std::move(jobs_.at(static_cast<std::size_t>(index)));
    jobs_.erase(jobs_.begin() + index);
    job();
  }

 private:
  std::deque<std::function<void()>> jobs_;
};

}  // namespace quorvane::desktop::test
