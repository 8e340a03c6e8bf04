// At most one read of each kind out at a time. A read is named by a key
// ("status", "conversation conv_A"); a request for a key whose read is out
// waits behind it, and a later request replaces the one waiting (reads of
// one key are alike: the newest serves them all). So however long a core
// call hangs, and however often the same read is asked for meanwhile, each
// key has at most one call out and one waiting, and the worker threads stay
// bounded by the number of keys. Every request's continuation runs once the
// read that serves it has ended: the one out when it was made the one
// waiting, otherwise its own.
//
// GUI thread only; a read's `ended` must be called on the GUI thread too.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::desktop {

class ReadGate {
 public:
  using Then = std::function<void()>;
  /// Starts a read; it calls `ended` exactly once when the read is over
  /// (answered, failed or dropped), on the GUI thread, possibly at once.
  using Start = std::function<void(Then ended)>;

  /// Starts the read of `key` now when none is out, else makes it the one
  /// waiting behind the read out (replacing an earlier one waiting, whose
  /// continuations it takes over). `then` (when set) runs after the read
  /// that serves this request has ended.
  void request(const std::string& key, Start start, Then then = {}) {
    auto it = reads_.find(key);
    if (it != reads_.end()) {
      it->second.waiting = std::move(start);
      if (then) it->second.thens.push_back(std::move(then));
      return;
    }
    std::vector<Then> thens;
    if (then) thens.push_back(std::move(then));
    launch(key, std::move(start), std::move(thens));
  }

  /// Whether a read of `key` is out.
  bool out(const std::string& key) const { return reads_.count(key) != 0; }

 private:
  struct Waiting {
    Start waiting;            // the request waiting behind the read out; empty: none
    std::vector<Then> thens;  // the continuations it serves
  };

  void launch(const std::string& key, Start start, std::vector<Then> thens) {
    reads_[key];
    start([this, key, thens = std::move(thens)]() mutable {
      auto it = reads_.find(key);
      if (it == reads_.end()) return;  // never: each read ends once
      Waiting next = std::move(it->second);
      reads_.erase(it);
      // The one waiting starts before these continuations run, so a request
      // they make waits behind it.
      if (next.waiting) launch(key, std::move(next.waiting), std::move(next.thens));
      for (Then& then : thens) then();
    });
  }

  // The keys with a read out, each with the request waiting behind it.
  std::map<std::string, Waiting> reads_;
};

}  // namespace quorvane::desktop
