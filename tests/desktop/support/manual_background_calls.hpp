// `BackgroundCalls` that run nothing until the test drains them: `runAll()`
// runs every queued job (and jobs they queue) on the calling thread, in
// order. Results come back through the event loop, or, with `holdAnswers`,
// wait until the test hands them over (`answerNext`) in the order their
// jobs ended. GUI thread only.
#pragma once

#include <deque>
#include <functional>

#include "state/background_calls.hpp"

namespace quorvane::desktop::test {

class ManualBackgroundCalls final : public BackgroundCalls {
 public:
  void run(std::function<void()> job) override { jobs_.push_back(std::move(job)); }
  void deliver(std::function<void()> delivery) override {
    if (!holdAnswers) {
      BackgroundCalls::deliver(std::move(delivery));
      return;
    }
    answers_.push_back(std::move(delivery));
  }
  /// Answers wait for `answerNext` instead of the event loop.
  bool holdAnswers = false;
  int answersWaiting() const { return static_cast<int>(answers_.size()); }
  /// Hands over the oldest waiting answer; false when none waits.
  bool answerNext() {
    if (answers_.empty()) return false;
    std::function<void()> a = std::move(answers_.front());
    answers_.pop_front();
    a();
    return true;
  }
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
  std::deque<std::function<void()>> answers_;
};

}  // namespace quorvane::desktop::test
