// A `Scheduler` on virtual time: nothing fires until `advance(ms)`, which
// runs every timer due within that span in time order (a repeating timer as
// often as it falls due). GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <list>
#include <memory>

#include "state/scheduler.hpp"

namespace quorvane::desktop::test {

class ManualScheduler final : public Scheduler {
 public:
  std::unique_ptr<TimerHandle> repeat(std::chrono::milliseconds interval, QObject* ctx,
                                      std::function<void()> fn) override;
  std::unique_ptr<TimerHandle> once(std::chrono::milliseconds delay, QObject* ctx, std::function<void()> fn) override;

  /// Moves virtual time forward by `ms`, firing what falls due.
  void advance(std::chrono::milliseconds ms);
  /// Timers alive now.
  int activeTimers() const;
  std::chrono::milliseconds now() const { return now_; }

 private:
  struct Entry {
    std::chrono::milliseconds due;
    std::chrono::milliseconds interval;  // zero: once
    QPointer<QObject> ctx;
    std::function<void()> fn;
    bool alive = true;
  };
  std::unique_ptr<TimerHandle> add(std::chrono::milliseconds delay, std::chrono::milliseconds interval, QObject* ctx,
                                   std::function<void()> fn);

  std::chrono::milliseconds now_{0};
  std::list<std::shared_ptr<Entry>> entries_;
};

}  // namespace quorvane::desktop::test
