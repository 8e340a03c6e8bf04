// An in-process notification centre for signals without a payload (such as
// "a device was paired"): observers register for a name and receive every
// notification posted under it. Values with a payload are published as
// `Observable`s or as typed desktop events instead. `post` delivers synchronously
// on the poster's thread; `post_on_main` delivers later through the main
// executor. Thread-safe; observers are called without the centre's lock held,
// so they may add or remove observers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {

struct Notification {
  std::string name;
};

class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;
  using Token = std::uint64_t;

  /// The process-wide centre.
  static NotificationCenter& default_center();

  /// Registers `observer` for `name`; returns a token for `remove_observer`.
  Token add_observer(const std::string& name, Observer observer);
  void remove_observer(Token token);

  /// Delivers `n` to its observers now, on this thread.
  void post(const Notification& n);
  /// Delivers `n` later on the main executor (also when called from the main thread).
  void post_on_main(Notification n);

 private:
  std::mutex mu_;
  std::uint64_t next_token_ = 1;                                // guarded by mu_
  std::map<Token, std::pair<std::string, Observer>> observers_;  // guarded by mu_
};

/// Removes its observer when destroyed.
class ObserverHandle {
 public:
  ObserverHandle() = default;
  ObserverHandle(NotificationCenter& c, NotificationCenter::Token t) : center_(&c), token_(t) {}
  ~ObserverHandle() { reset(); }
  ObserverHandle(ObserverHandle&& o) noexcept : center_(o.center_), token_(o.token_) { o.center_ = nullptr; }
  ObserverHandle& operator=(ObserverHandle&& o) noexcept {
    if (this != &o) {
      reset();
      center_ = o.center_;
      token_ = o.token_;
      o.center_ = nullptr;
    }
    return *this;
  }
  void reset() {
    if (center_ != nullptr) center_->remove_observer(token_);
    center_ = nullptr;
  }

 private:
  NotificationCenter* center_ = nullptr;
  NotificationCenter::Token token_ = 0;
};

}  // namespace quorvane
