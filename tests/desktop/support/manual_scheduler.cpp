/*
 * Keeps timers as shared entries in one list and fires them only inside `advance`, on a clock that
 * jumps from due time to due time. `repeat` and `once` both go through `add`; the handle it
 * returns marks the entry dead when destroyed, and `advance` sweeps dead entries out before each
 * pick.
 */
#include "manual_scheduler.hpp"

namespace quorvane::desktop::test {

namespace {

class EntryHandle final : public TimerHandle {
 public:
  explicit EntryHandle(std::function<void()> stop) : stop_(std::move(stop)) {}
  ~EntryHandle() override { stop_(); }

 private:
  std::function<void()> stop_;
};
}  // namespace

std::unique_ptr<TimerHandle> ManualScheduler::add(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                                  QObject* ctx, std::function<void()> fn) {
  auto e = std::make_shared<Entry>(Entry{now_ + delay, interval, QPointer<QObject>(ctx), std::move(fn), true});
  entries_.push_back(e);
  // The handle refers to its entry weakly, so one that outlives the scheduler finds nothing to
  // lock and does nothing.
  std::weak_ptr<Entry> weak = e;
  return std::make_unique<EntryHandle>([weak] {
    if (auto entry = weak.lock()) entry->alive = false;
  });
}

std::unique_ptr<TimerHandle> ManualScheduler::repeat(std::chrono::milliseconds interval, QObject* ctx,
                                                     std::function<void()> fn) {
  return add(interval, interval, ctx, std::move(fn));
}

std::unique_ptr<TimerHandle> ManualScheduler::once(std::chrono::milliseconds delay, QObject* ctx,
                                                   std::function<void()> fn) {
  return add(delay, std::chrono::milliseconds(0), ctx, std::move(fn));
}

void ManualScheduler::advance(std::chrono::milliseconds ms) {
  const std::chrono::milliseconds target = now_ + ms;
  for (;;) {
    // Swept on every round, as the callback just run may have stopped other timers or destroyed
    // their context.
    entries_.remove_if([](const std::shared_ptr<Entry>& e) { return !e->alive || e->ctx.isNull(); });
    std::shared_ptr<Entry> next;
    for (const auto& e : entries_) {
      // The strict `<` gives a tie to the timer added first. From 0, `advance(250)` fires a 100 ms
      // repeat at 100 and 200, then leaves it due at 300.
      if (e->due <= target && (!next || e->due < next->due)) next = e;
    }
    if (!next) break;
    now_ = next->due;
    if (next->interval.count() > 0) {
      next->due += next->interval;
    } else {
      // Dead before its callback runs, so `activeTimers()` called from there no longer counts it.
      next->alive = false;
    }
    std::function<void()> fn = next->fn;  // the call may destroy the entry's handle
    fn();
  }
  now_ = target;
}

int ManualScheduler::activeTimers() const {
  int n = 0;
  for (const auto& e : entries_) n += (e->alive && !e->ctx.isNull()) ? 1 : 0;
  return n;
}

}  // namespace quorvane::desktop::test
