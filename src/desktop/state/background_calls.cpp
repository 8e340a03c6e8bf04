#include "background_calls.hpp"

#include <QLoggingCategory>

#include <algorithm>

namespace quorvane::desktop {

Q_LOGGING_CATEGORY(lcBackground, "quorvane.desktop.state")

QtPoolCalls::QtPoolCalls() {
  pool_.setExpiryTimeout(30000);
  // Not one thread per CPU: a call that waits on a slow core or child
  // process would then keep every other call waiting on a small machine.
  pool_.setMaxThreadCount(kMaxThreads);
}

QtPoolCalls::~QtPoolCalls() {
  waitForDone();
  for (auto& [thread, ended] : apart_) thread.join();
}

void QtPoolCalls::runApart(std::function<void()> job) {
  // Threads whose jobs ended are joined now, so they do not pile up.
  for (auto it = apart_.begin(); it != apart_.end();) {
    bool ended = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ended = *it->second;
    }
    if (ended) {
      it->first.join();
      it = apart_.erase(it);
    } else {
      ++it;
    }
  }
  auto ended = std::make_shared<bool>(false);
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++running_;
  }
  try {
    apart_.emplace_back(std::thread([this, ended, job = std::move(job)]() mutable {
                          detail::runLogged(job);
                          job = nullptr;  // its captures go before the job counts as done
                          std::lock_guard<std::mutex> lock(mu_);
                          *ended = true;
                          --running_;
                          if (idle()) idle_.notify_all();
                        }),
                        ended);
  } catch (...) {
    std::lock_guard<std::mutex> lock(mu_);
    --running_;
    if (idle()) idle_.notify_all();
    throw;
  }
}

void QtPoolCalls::run(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(job));
  }
  pool_.start(&runner_);
}

void QtPoolCalls::waitForDone() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return idle(); });
}

bool QtPoolCalls::waitForDone(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return idle_.wait_for(lock, std::max(limit, std::chrono::milliseconds(0)), [this] { return idle(); });
}

void QtPoolCalls::runOne() {
  std::function<void()> job;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (jobs_.empty()) return;  // never: one start per queued job
    job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
  }
  // A job's exception must not end the pool's thread (and the program).
  detail::runLogged(job);
  job = nullptr;  // its captures go before the job counts as done
  std::lock_guard<std::mutex> lock(mu_);
  --running_;
  if (idle()) idle_.notify_all();
}

SerialLane::SerialLane(BackgroundCalls& calls) : calls_(calls), queue_(std::make_shared<Queue>()) {}

void SerialLane::run(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(queue_->mu);
    queue_->jobs.push_back(std::move(job));
    // The worker job already emptying the queue takes this one too.
    if (queue_->draining) return;
    queue_->draining = true;
  }
  // When no worker job could be started, nothing will empty the queue: the
  // flag goes down again, so the next job starts one and takes this one too.
  struct StartGuard {
    Queue& queue;
    bool started = false;
    ~StartGuard() {
      if (started) return;
      std::lock_guard<std::mutex> lock(queue.mu);
      queue.draining = false;
    }
  } guard{*queue_};
  calls_.runApart([queue = queue_] { drain(*queue); });
  guard.started = true;
}

void SerialLane::drain(Queue& queue) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> lock(queue.mu);
      if (queue.jobs.empty()) {
        queue.draining = false;
        return;
      }
      job = std::move(queue.jobs.front());
      queue.jobs.pop_front();
    }
    // One job's exception must not stop the jobs queued behind it.
    detail::runLogged(job);
  }
}

void detail::logDroppedJob(const char* what) { qCWarning(lcBackground) << "background call failed:" << what; }

}  // namespace quorvane::desktop
