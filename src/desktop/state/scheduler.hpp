// Timers of the desktop as an interface, so tests step virtual time.
// `repeat` calls `fn` every `interval` (first one interval after the call),
// `once` calls it once after `delay`; both call it on the GUI thread and
// only while `ctx` exists. The returned handle stops the timer when
// destroyed. `QtScheduler` uses QTimer. GUI thread only.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace quorvane::desktop {

class TimerHandle {
 public:
  virtual ~TimerHandle() = default;
};

// A QObject only so that QML can hand it, typed, to the controllers that use
// it; it has no properties, signals or thread affinity that matter.
class Scheduler : public QObject {
  Q_OBJECT

 public:
  virtual ~Scheduler() = default;
  [[nodiscard]] virtual std::unique_ptr<TimerHandle> repeat(std::chrono::milliseconds interval, QObject* ctx,
                                                            std::function<void()> fn) = 0;
  [[nodiscard]] virtual std::unique_ptr<TimerHandle> once(std::chrono::milliseconds delay, QObject* ctx,
                                                          std::function<void()> fn) = 0;
};

class QtScheduler final : public Scheduler {
 public:
  std::unique_ptr<TimerHandle> repeat(std::chrono::milliseconds interval, QObject* ctx,
                                      std::function<void()> fn) override;
  std::unique_ptr<TimerHandle> once(std::chrono::milliseconds delay, QObject* ctx, std::function<void()> fn) override;
};

}  // namespace quorvane::desktop
