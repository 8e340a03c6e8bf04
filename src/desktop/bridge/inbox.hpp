// Handing functions from any thread to the thread an `Inbox` lives on (the
// GUI thread), ordered by a lock of our own. `post(fn)` queues `fn` under
// the inbox's mutex and wakes the inbox with a queued call of a slot that
// carries no data; on the inbox's thread that slot takes the oldest
// function under the same mutex and runs it. No function of ours therefore
// crosses threads inside Qt, whose own locks are invisible to a race
// checker: the mutex is what orders everything `fn` captured before the
// post with everything it does when it runs.
//
// Functions run in posting order, each in its own event-loop turn. Those
// still queued when the inbox is destroyed are destroyed there without
// running. Create and destroy on the thread the inbox lives on; `post` may
// be called from any thread, never while the inbox is being destroyed.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace quorvane::desktop {

class Inbox final : public QObject {
  Q_OBJECT

 public:
  explicit Inbox(QObject* parent = nullptr) : QObject(parent) {}

  /// Runs `fn` later on the inbox's thread through its event loop.
  void post(std::function<void()> fn);

 private Q_SLOTS:
  void runNext();

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
};

}  // namespace quorvane::desktop
