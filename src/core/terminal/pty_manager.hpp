// The holder of the current OpenCode pseudo-terminal session (or none).
// The process's one holder belongs to its `ProcessCore`; every OpenCode
// driver, the session manager, the command runner and terminal attach are
// given it, so they all see the same session; tests make their own.
// Thread-safe: the pointer is read and replaced under the holder's own lock.
#pragma once

#include <memory>
#include <mutex>

#include "terminal/pty_session.hpp"

namespace quorvane {

class PTYManager {
 public:
  PTYManager() = default;
  PTYManager(const PTYManager&) = delete;
  PTYManager& operator=(const PTYManager&) = delete;

  /// The current session, or null.
  std::shared_ptr<PTYSession> session() const;
  void set_session(std::shared_ptr<PTYSession> session);
  /// Puts `session` in and returns the one it replaced.
  std::shared_ptr<PTYSession> exchange(std::shared_ptr<PTYSession> session);
  /// Puts `replacement` in only when the holder still holds `expected`;
  /// returns whether it did.
  bool replace_if(const std::shared_ptr<PTYSession>& expected, std::shared_ptr<PTYSession> replacement);
  /// Empties the holder only when it still holds `expected`; returns whether it did.
  bool clear_if(const std::shared_ptr<PTYSession>& expected);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<PTYSession> session_;  // guarded by mu_
};

}  // namespace quorvane
