/*
 * Puts QTimer behind the handle interface: both factory methods build the same handle type and
 * differ only in the single-shot flag. The handle holds its QTimer by value, so dropping the
 * handle destroys the timer and ends the calls.
 */
#include "scheduler.hpp"

#include <QTimer>

namespace quorvane::desktop {

namespace {

class QtTimerHandle final : public TimerHandle {
 public:
  QtTimerHandle(std::chrono::milliseconds interval, bool single, QObject* ctx, std::function<void()> fn) {
    timer_.setSingleShot(single);
    timer_.setInterval(interval);
    // With `ctx` as the connection's context, Qt drops the connection when `ctx` dies, even if the
    // handle lives on.
    QObject::connect(&timer_, &QTimer::timeout, ctx, std::move(fn));
    timer_.start();
  }

 private:
  QTimer timer_;
};

}  // namespace

std::unique_ptr<TimerHandle> QtScheduler::repeat(std::chrono::milliseconds interval, QObject* ctx,
                                                 std::function<void()> fn) {
  return std::make_unique<QtTimerHandle>(interval, false, ctx, std::move(fn));
}

std::unique_ptr<TimerHandle> QtScheduler::once(std::chrono::milliseconds delay, QObject* ctx,
                                               std::function<void()> fn) {
  return std::make_unique<QtTimerHandle>(delay, true, ctx, std::move(fn));
}

}  // namespace quorvane::desktop
