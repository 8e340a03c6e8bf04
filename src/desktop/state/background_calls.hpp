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
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "request_generation.hpp"

namespace quorvane::desktop {

// A QObject only so that QML can hand it, typed, to the controllers that use
// it; it has no properties, signals or thread affinity that matter.
class BackgroundCalls : public QObject {
  Q_OBJECT

 public:
  virtual ~BackgroundCalls() = default;
  /// Runs `job` later on a thread other than the GUI thread.
  virtual void run(std::function<void()> job) = 0;
};

/// Jobs on a private thread pool; the destructor waits for running jobs.
class QtPoolCalls final : public BackgroundCalls {
 public:
  QtPoolCalls();
  ~QtPoolCalls() override;
  void run(std::function<void()> job) override;
  /// Waits until no job runs; for tests.
  void waitForDone() { pool_.waitForDone(); }
  /// Waits at most `limit` for the queued and running jobs to end; true when
  /// none is left. Jobs still running after a false answer must be left
  /// alone: what they use may not be destroyed while they run.
  bool waitForDone(std::chrono::milliseconds limit) {
    return pool_.waitForDone(static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, limit.count())));
  }

 private:
  QThreadPool pool_;
};

namespace detail {
void logDroppedJob(const char* what);
}

template <typename Work, typename Done>
void offMain(BackgroundCalls& calls, QObject* ctx, Work work, Done done) {
  using R = std::invoke_result_t<Work&>;
  QPointer<QObject> guard(ctx);
  calls.run([guard, work = std::move(work), done = std::move(done)]() mutable {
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
    // The application object outlives every store; the guard is checked on
    // the GUI thread, where stores are destroyed.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, done = std::move(done), result]() mutable {
          if (guard) done(std::move(*result));
        },
        Qt::QueuedConnection);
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
