// The HTTP server's count of the connections that have not shown a valid
// credential, per peer address, and of which of them are idle (waiting on
// the peer: reading the head or the body, writing, lingering). It picks the
// connection to close when the connection table is full: the oldest idle
// one of the address that holds the most. Belongs to the event-loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace quorvane {

class HTTPPeerTally {
 public:
  /// Connections counted for `peer`.
  std::size_t count(const std::string& peer) const;
  /// Connections counted over every address.
  std::size_t total() const { return total_; }

  /// Counts connection `key` (newer connections have larger keys) for `peer`.
  void add(const std::string& peer, std::uint64_t key);
  /// Stops counting it (and forgets whether it was idle). REQUIRES: added.
  void remove(const std::string& peer, std::uint64_t key);
  /// Marks a counted connection idle or busy.
  void set_idle(const std::string& peer, std::uint64_t key, bool idle);

  /// The oldest idle connection of the address that holds the most
  /// connections, among the addresses holding more than `more_than`; none
  /// when no such address has an idle one.
  std::optional<std::uint64_t> victim(std::size_t more_than) const;

 private:
  struct Peer {
    std::size_t count = 0;
    std::set<std::uint64_t> idle;
  };
  std::unordered_map<std::string, Peer> peers_;
  /// (count, address) of every address counted, for the busiest one.
  std::set<std::pair<std::size_t, std::string>> by_count_;
  std::size_t total_ = 0;
};

}  // namespace quorvane
