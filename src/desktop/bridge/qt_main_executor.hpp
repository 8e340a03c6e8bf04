// The core's main-thread executor for the desktop: every posted task runs
// later on the GUI thread through the Qt event loop, in the order posted by
// any one thread. Tasks go through an `Inbox` made a child of the target, so
// their hand-over is ordered by a lock of ours. After `close()` posts are
// dropped (tasks already queued still run only if the target object lives).
// Construct and close on the GUI thread; `post` may be called from any
// thread.
#pragma once

#include <QObject>

#include <mutex>

#include "base/main_executor.hpp"
#include "inbox.hpp"

namespace quorvane::desktop {

class QtMainExecutor final : public MainExecutor {
 public:
  /// `target` must be a GUI-thread object that lives until `close()`.
  explicit QtMainExecutor(QObject* target) : target_(target), inbox_(new Inbox(target)) {}

  void post(std::function<void()> task) override;
  bool is_main_thread() const override;
  /// Drops every later post; waits for a post in progress.
  void close();

 private:
  mutable std::mutex mu_;
  QObject* target_;  // guarded by mu_; null once closed
  Inbox* inbox_;     // guarded by mu_; a child of target_, null once closed
};

}  // namespace quorvane::desktop
