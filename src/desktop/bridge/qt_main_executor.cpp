/*
 * Forwards tasks to the inbox under the same mutex that `close` takes to null both pointers, so a
 * post either completes before `close` or drops its task.
 */
#include "qt_main_executor.hpp"

#include <QThread>

namespace quorvane::desktop {

void QtMainExecutor::post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mu_);
  if (inbox_ == nullptr) return;
  inbox_->post(std::move(task));
}

bool QtMainExecutor::is_main_thread() const {
  std::lock_guard<std::mutex> lock(mu_);
  return target_ != nullptr && QThread::currentThread() == target_->thread();
}

void QtMainExecutor::close() {
  std::lock_guard<std::mutex> lock(mu_);
  target_ = nullptr;
  inbox_ = nullptr;
}

}  // namespace quorvane::desktop
