// `BackgroundCalls` that run nothing until the test drains them: `runAll()`
// runs every queued job (and jobs they queue) on the calling thread, in
// order. Results come back through the event loop, or, with `holdAnswers`,
// wait until the test hands them over (`answerNext`) in the order their
// jobs ended. The test drives it from the GUI thread; a job it takes to run
// on a thread of its own (`take`) may queue jobs and answers from there.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "state/background_calls.hpp"

namespace quorvane::desktop::test {

class ManualBackgroundCalls final : public BackgroundCalls {
 public:
  void run(std::function<void()> job) override {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(job));
  }
  void deliver(std::function<void()> delivery) override {
    if (!holdAnswers) {
      BackgroundCalls::deliver(std::move(delivery));
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    answers_.push_back(std::move(delivery));
  }
  /// Answers wait for `answerNext` instead of the event loop. Set before
  /// any job runs.
  bool holdAnswers = false;
  int answersWaiting() const {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(answers_.size());
  }
  /// Hands over the oldest waiting answer; false when none waits.
  bool answerNext() {
    std::function<void()> a;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (answers_.empty()) return false;
      a = std::move(answers_.front());
      answers_.pop_front();
    }
    a();
    return true;
  }
  /// Runs queued jobs; returns how many ran.
  int runAll() {
    int n = 0;
    while (pending() > 0) {
      take(0)();
      ++n;
    }
    return n;
  }
  int pending() const {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(jobs_.size());
  }
  /// Runs the job queued `index`-th among those still waiting.
  void runAt(int index) { take(index)(); }
  /// Takes the job queued `index`-th among those still waiting, to run it
  /// elsewhere (on a thread of its own, where it may hang).
  std::function<void()> take(int index) {
    std::lock_guard<std::mutex> lock(mu_);
    std::function<void()> job = std::move(jobs_.at(static_cast<std::size_t>(index)));
    jobs_.erase(jobs_.begin() + index);
    return job;
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::function<void()>> jobs_;     // guarded by mu_
  std::deque<std::function<void()>> answers_;  // guarded by mu_
};

}  // namespace quorvane::desktop::test
