// One counter per piece of state that background requests fill: a request
// takes a ticket when it starts, and its result is applied only while no
// newer request for the same slot has started. So the last click wins and a
// slow load never undoes a newer save. GUI thread only.
#pragma once

#include <cstdint>

namespace quorvane {

class ResultSlot {
 public:
  /// Starts a request; returns its ticket.
  std::uint64_t begin() { return ++latest_; }
  /// True while `ticket` is the newest request of this slot.
  bool isCurrent(std::uint64_t ticket) const { return ticket == latest_; }

 private:
  std::uint64_t latest_ = 0;
};

}  // namespace quorvane
