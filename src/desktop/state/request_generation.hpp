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

 private:
  std::uint64_t newest_ = 0;
};

}  // namespace quorvane::desktop

namespace quorvane {
using desktop::ResultSlot;
}  // namespace quorvane
