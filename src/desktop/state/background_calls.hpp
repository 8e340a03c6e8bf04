// Running blocking core calls off the GUI thread. `BackgroundCalls` is where
// work goes (the real one is `QtPoolCalls`, a QThreadPool started lazily;
// tests drain a manual queue instead). `offMain(calls, ctx, work, done)` runs
// `work` there and hands its value to `done` on the GUI thread through the
// event loop; when `ctx` is destroyed first, `done` is dropped, so a result
// never reaches a destroyed object.
//
// `work` captures only values and objects that outlive the calls (backends),
// never a QObject. Nothing throws across it: results are plain values or the
// core's `Expected`. `offMain` itself is GUI thread only; `post` may be
// called from any thread.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace quorvane {

class BackgroundCalls {
 public:
  virtual ~BackgroundCalls() = default;
  /// Runs `work` once, on some thread other than the caller's (or later, for
  /// a manual queue).
  virtual void post(std::function<void()> work) = 0;
};

/// The real pool. Its destructor waits for the work already started.
class QtPoolCalls final : public BackgroundCalls {
 public:
  QtPoolCalls();
  ~QtPoolCalls() override;
  void post(std::function<void()> work) override;
  /// Waits until no work runs; for tests and shutdown.
  void waitForDone();

 private:
  QThreadPool pool_;
};

/// Runs `work()` through `calls`, then `done(result)` on the GUI thread
/// unless `ctx` has been destroyed meanwhile. Requires: a QCoreApplication
/// and `ctx` living on the GUI thread.
template <typename Work, typename Done>
void offMain(BackgroundCalls& calls, QObject* ctx, Work work, Done done) {
  using R = std::invoke_result_t<Work&>;
  // The guard is made and read on the GUI thread only.
  auto guard = std::make_shared<QPointer<QObject>>(ctx);
  calls.post([work = std::move(work), done = std::move(done), guard]() mutable {
    auto result = std::make_shared<R>(work());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done = std::move(done), guard, result]() mutable {
          if (guard->isNull()) return;
          done(std::move(*result));
        },
        Qt::QueuedConnection);
  });
}

}  // namespace quorvane
