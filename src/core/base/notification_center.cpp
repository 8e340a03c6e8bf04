/*
 * Keeps observers in a map keyed by token and delivers from a copied list, so callbacks run
 * unlocked. Tokens increase, so observers are called in order of registration.
 */
#include "base/notification_center.hpp"

#include "base/main_executor.hpp"

namespace quorvane {

NotificationCenter& NotificationCenter::default_center() {
  static NotificationCenter* center = new NotificationCenter();  // lives for the process
  return *center;
}

NotificationCenter::Token NotificationCenter::add_observer(const std::string& name, Observer observer) {
  std::lock_guard<std::mutex> lock(mu_);
  Token t = next_token_++;
  observers_.emplace(t, std::make_pair(name, std::move(observer)));
  return t;
}

void NotificationCenter::remove_observer(Token token) {
  std::lock_guard<std::mutex> lock(mu_);
  observers_.erase(token);
}

void NotificationCenter::post(const Notification& n) {
  // An observer added during this post is not in the copy and first hears the next one.
  std::vector<std::pair<Token, Observer>> targets;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [token, entry] : observers_) {
      if (entry.first == n.name) targets.emplace_back(token, entry.second);
    }
  }
  for (auto& [token, observer] : targets) {
    {
      // Skip observers removed by an earlier observer of this post.
      std::lock_guard<std::mutex> lock(mu_);
      if (observers_.find(token) == observers_.end()) continue;
    }
    observer(n);
  }
}

void NotificationCenter::post_on_main(Notification n) {
  // The notification is moved into the task, but the centre is held by plain pointer and must
  // outlive it.
  post_to_main([this, n = std::move(n)] { post(n); });
}

}  // namespace quorvane
