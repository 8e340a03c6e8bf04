#include "inbox.hpp"

#include <QMetaObject>

#include <utility>

namespace quorvane::desktop {

void Inbox::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(fn));
  }
  // One wake per function, named rather than a functor: the event Qt queues
  // holds nothing of ours.
  QMetaObject::invokeMethod(this, "runNext", Qt::QueuedConnection);
}

void Inbox::runNext() {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (queue_.empty()) return;
    fn = std::move(queue_.front());
    queue_.pop_front();
  }
  fn();
}

}  // namespace quorvane::desktop
