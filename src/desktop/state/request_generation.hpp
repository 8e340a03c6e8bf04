// Newest-wins bookkeeping for one slot of state: each request takes a
// ticket, and a result is applied only when its ticket is still the newest,
// so a slow answer never overwrites the answer of a later request.
// GUI thread only.
#pragma once

#include <cstdint>

namespace quorvane::desktop {

class ResultSlot {
 public:
  /// Starts a request; returns its ticket.
  std::uint64_t begin() { return ++newest_; }
  /// True when no request started after the one holding `ticket`.
  bool isCurrent(std::uint64_t ticket) const { return ticket == newest_; }
  /// Makes every outstanding ticket stale.
  void invalidate() { ++newest_; }
  /// Records that the result of `ticket` was applied.
  void markApplied(std::uint64_t ticket) {
    if (ticket > applied_) applied_ = ticket;
  }
  /// True when the result of a request that started no earlier than the one
  /// holding `ticket` has been applied.
  bool appliedSince(std::uint64_t ticket) const { return applied_ >= ticket; }

 private:
  std::uint64_t newest_ = 0;
  std::uint64_t applied_ = 0;
};

/// Answers applied in the order in which the core gave them: each answer
/// carries a stamp from the process-wide order of events and stamps, taken
/// on the worker just before its call, and is applied only when it is newer
/// than the one shown. Requests that overlap therefore never hold each other
/// back: whichever read the core later wins, however the answers arrive.
/// GUI thread only.
class OrderedSlot {
 public:
  /// True (and `stamp` becomes the one shown) when `stamp` is newer than
  /// the answer shown.
  bool take(std::uint64_t stamp) {
    if (stamp <= shown_) return false;
    shown_ = stamp;
    return true;
  }
  std::uint64_t shown() const { return shown_; }

 private:
  std::uint64_t shown_ = 0;
};

}  // namespace quorvane::desktop
