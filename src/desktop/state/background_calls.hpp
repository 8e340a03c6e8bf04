// Running blocking core calls off the GUI thread and bringing their results
// back. `BackgroundCalls` runs a job on some worker thread; `QtPoolCalls`
// uses its own `QThreadPool` (threads start lazily). `offMain(calls, ctx,
// work, done)` runs `work()` there and then calls `done(result)` on the GUI
// thread through the Qt event loop; when `ctx` was destroyed in the meantime
// the result is dropped, so a result never reaches a destroyed object.
//
// `work` must capture only values and objects that outlive it (a backend),
// never a QObject. Nothing may throw out of `work`: a job that throws is
// logged and its result dropped.
//
// Every hand-over between threads here goes through a mutex of ours (the
// job queue of `QtPoolCalls`, the results' `Inbox`), never through a functor
// that Qt carries across: Qt's own locks are invisible to a race checker,
// which would then see each job's captures and each result unordered.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "bridge/inbox.hpp"
#include "request_generation.hpp"

namespace quorvane::desktop {

// A QObject only so that QML can hand it, typed, to the controllers that use
// it; it has no properties or signals. Create it on the GUI thread, where
// results are delivered; it must outlive every job it runs.
class BackgroundCalls : public QObject {
  Q_OBJECT

 public:
  virtual ~BackgroundCalls() = default;
  /// Runs `job` later on a thread other than the GUI thread.
  virtual void run(std::function<void()> job) = 0;
  /// Runs `delivery` later on the GUI thread through the event loop, after
  /// the deliveries handed in before it; callable from any thread. Those
  /// not yet run when this object is destroyed are dropped.
  void deliver(std::function<void()> delivery) { results_.post(std::move(delivery)); }

 private:
  Inbox results_;
};

/// Jobs on a private thread pool, taken in order from a queue of its own;
/// the destructor waits for queued and running jobs. `run` and the waits are
/// for the GUI thread; a job may call `run` too.
class QtPoolCalls final : public BackgroundCalls {
 public:
  QtPoolCalls();
  ~QtPoolCalls() override;
  void run(std::function<void()> job) override;
  /// Waits until no job is queued or runs; for tests.
  void waitForDone();
  /// Waits at most `limit` for the queued and running jobs to end; true when
  /// none is left (a limit of zero or less checks once). Jobs still running
  /// after a false answer must be left alone: what they use may not be
  /// destroyed while they run.
  bool waitForDone(std::chrono::milliseconds limit);

 private:
  // The one task the pool is handed, once per queued job: each start takes
  // the oldest job. It carries no data of a job, so nothing of ours crosses
  // threads inside the pool; `owner` is set before the pool starts a thread.
  struct Runner final : QRunnable {
    explicit Runner(QtPoolCalls* o) : owner(o) { setAutoDelete(false); }
    void run() override { owner->runOne(); }
    QtPoolCalls* owner;
  };

  void runOne();
  bool idle() const { return jobs_.empty() && running_ == 0; }  // REQUIRES: mu_ held

  std::mutex mu_;
  std::condition_variable idle_;                // notified under mu_ when idle() turns true
  std::deque<std::function<void()>> jobs_;      // guarded by mu_
  int running_ = 0;                             // guarded by mu_
  Runner runner_{this};
  QThreadPool pool_;  // last: destroyed (and waited for) first
};

namespace detail {
void logDroppedJob(const char* what);
}

template <typename Work, typename Done>
void offMain(BackgroundCalls& calls, QObject* ctx, Work work, Done done) {
  using R = std::invoke_result_t<Work&>;
  QPointer<QObject> guard(ctx);
  calls.run([&calls, guard, work = std::move(work), done = std::move(done)]() mutable {
    std::shared_ptr<R> result;
    try {
      result = std::make_shared<R>(work());
    } catch (const std::exception& e) {
      detail::logDroppedJob(e.what());
      return;
    } catch (...) {
      detail::logDroppedJob("unknown exception");
      return;
    }
    // The guard is checked on the GUI thread, where stores are destroyed.
    calls.deliver([guard, done = std::move(done), result]() mutable {
      if (guard) done(std::move(*result));
    });
  });
}

/// The newest-answer pattern for one slot of state: takes a ticket on
/// `slot`, runs `work` off the GUI thread, and back on it calls
/// `apply(result)` only when no newer request on `slot` started meanwhile,
/// then `then()` (when given) whether the result was applied or not. `slot`
/// must belong to `ctx` (nothing runs once `ctx` is gone).
template <typename Work, typename Apply>
void offMainNewest(BackgroundCalls& calls, QObject* ctx, ResultSlot& slot, Work work, Apply apply,
                   std::function<void()> then = {}) {
  using R = std::invoke_result_t<Work&>;
  const std::uint64_t ticket = slot.begin();
  offMain(calls, ctx, std::move(work),
          [&slot, ticket, apply = std::move(apply), then = std::move(then)](R result) mutable {
            if (slot.isCurrent(ticket)) {
              slot.markApplied(ticket);
              apply(std::move(result));
            }
            if (then) then();
          });
}

}  // namespace quorvane::desktop
