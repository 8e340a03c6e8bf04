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

}  // namespace quorvane::desktop
