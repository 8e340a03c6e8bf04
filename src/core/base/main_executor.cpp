/*
 * Implements the hand-drained executor and the slot holding the process-wide one. Tasks run with
 * the lock released, so they can post more work or call `is_main_thread` without deadlock.
 */
#include "base/main_executor.hpp"

namespace quorvane {

void ManualExecutor::post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mu_);
  tasks_.push_back(std::move(task));
}

bool ManualExecutor::is_main_thread() const {
  std::lock_guard<std::mutex> lock(mu_);
  return draining_ && drain_thread_ == std::this_thread::get_id();
}

std::size_t ManualExecutor::drain() {
  std::size_t ran = 0;
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Checking for emptiness and ending the drain under one lock means a task posted later
      // simply waits for the next drain.
      if (tasks_.empty()) {
        draining_ = false;
        return ran;
      }
      // Tasks posted while a batch runs form the next batch: two tasks, the first posting a third,
      // run as 2 then 1, and 3 is returned.
      batch.swap(tasks_);
      draining_ = true;
      drain_thread_ = std::this_thread::get_id();
    }
    for (auto& t : batch) {
      t();
      ++ran;
    }
  }
}

std::size_t ManualExecutor::pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tasks_.size();
}

namespace {
std::mutex g_mu;
std::shared_ptr<MainExecutor> g_executor;  // guarded by g_mu
}  // namespace

std::shared_ptr<MainExecutor> set_main_executor(std::shared_ptr<MainExecutor> executor) {
  std::lock_guard<std::mutex> lock(g_mu);
  // After the swap the parameter holds the previous executor, null if there was none.
  std::swap(g_executor, executor);
  return executor;
}

std::shared_ptr<MainExecutor> main_executor() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_executor) g_executor = std::make_shared<ThreadExecutor>();
  return g_executor;
}

void post_to_main(std::function<void()> task) { main_executor()->post(std::move(task)); }

}  // namespace quorvane
