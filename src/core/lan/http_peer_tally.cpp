/*
 * Keeps each peer's count both in a map for lookup and in a set ordered by count, so add and
 * remove must take the old pair out of the set before changing the count and insert a new one
 * while connections remain.
 */
#include "lan/http_peer_tally.hpp"

namespace quorvane {

std::size_t HTTPPeerTally::count(const std::string& peer) const {
  auto it = peers_.find(peer);
  return it == peers_.end() ? 0 : it->second.count;
}

void HTTPPeerTally::add(const std::string& peer, std::uint64_t) {
  Peer& p = peers_[peer];
  if (p.count > 0) by_count_.erase({p.count, peer});
  ++p.count;
  by_count_.insert({p.count, peer});
  ++total_;
}

void HTTPPeerTally::remove(const std::string& peer, std::uint64_t key) {
  auto it = peers_.find(peer);
  if (it == peers_.end() || it->second.count == 0) return;
  Peer& p = it->second;
  by_count_.erase({p.count, peer});
  p.idle.erase(key);
  --total_;
  if (--p.count == 0) {
    peers_.erase(it);
    return;
  }
  by_count_.insert({p.count, peer});
}

void HTTPPeerTally::set_idle(const std::string& peer, std::uint64_t key, bool idle) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  if (idle) {
    it->second.idle.insert(key);
  } else {
    it->second.idle.erase(key);
  }
}

std::optional<std::uint64_t> HTTPPeerTally::victim(std::size_t more_than) const {
  // Busiest address first; one without idle connections is passed over. With A holding 5, none
  // idle, B holding 3 and more_than 2, B's smallest idle key, its oldest, is returned.
  for (auto it = by_count_.rbegin(); it != by_count_.rend() && it->first > more_than; ++it) {
    const Peer& p = peers_.at(it->second);
    if (!p.idle.empty()) return *p.idle.begin();
  }
  return std::nullopt;
}

}  // namespace quorvane
