/*
 * Guards the one session pointer with a lock held for a single read or replacement; callers get
 * shared ownership, so a session they fetched outlives its removal here.
 */
#include "terminal/pty_manager.hpp"

namespace quorvane {

std::shared_ptr<PTYSession> PTYManager::session() const {
  std::lock_guard<std::mutex> lock(mu_);
  return session_;
}

void PTYManager::set_session(std::shared_ptr<PTYSession> session) {
  std::lock_guard<std::mutex> lock(mu_);
  session_ = std::move(session);
}

std::shared_ptr<PTYSession> PTYManager::exchange(std::shared_ptr<PTYSession> session) {
  std::lock_guard<std::mutex> lock(mu_);
  std::swap(session_, session);
  return session;
}

bool PTYManager::clear_if(const std::shared_ptr<PTYSession>& expected) { return replace_if(expected, nullptr); }

bool PTYManager::replace_if(const std::shared_ptr<PTYSession>& expected, std::shared_ptr<PTYSession> replacement) {
  std::lock_guard<std::mutex> lock(mu_);
  // Comparing and replacing under one lock keeps a session put in meanwhile from being lost.
  if (session_ != expected) return false;
  session_ = std::move(replacement);
  return true;
}

}  // namespace quorvane
