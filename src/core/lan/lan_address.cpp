/*
 * Gathers the up, non-loopback interfaces and their numeric IPv4 addresses from the system, then
 * picks one address to report. `primary_lan` reads the routing table text first, because the names
 * parsed from it feed the facts that rank the interfaces. `preferred_interface` ranks by those
 * facts alone, and `choose` then looks for its result in the address list, so the reported address
 * may sit on another interface when the preferred one has no IPv4 address.
 */
#include "lan/lan_address.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "base/files.hpp"

namespace quorvane {

namespace lan_address {

std::optional<std::string> preferred_interface(const std::vector<InterfaceFacts>& interfaces) {
  // Tuples compare from left to right and false sorts before true, so the flags where true is
  // better are negated. A wired default-route device gives (false, false, true) and beats Wi-Fi
  // without the route, (true, false, false), on the first element.
  auto rank = [](const InterfaceFacts& f) { return std::make_tuple(!f.default_route, f.is_virtual, !f.wireless); };
  const InterfaceFacts* best = nullptr;
  for (const InterfaceFacts& f : interfaces) {
    if (best == nullptr || rank(f) < rank(*best)) best = &f;
  }
  if (best == nullptr) return std::nullopt;
  return best->name;
}

std::optional<LANInfo> choose(const std::optional<std::string>& preferred, const std::vector<LANCandidate>& candidates) {
  const LANCandidate* pick = nullptr;
  if (preferred) {
    for (const LANCandidate& c : candidates) {
      if (c.interface_name == *preferred) {
        pick = &c;
        break;
      }
    }
  }
  if (pick == nullptr) {
    for (const LANCandidate& c : candidates) {
      // A backward search from position 0 can match only there, which makes this a prefix test:
      // "enp3s0" passes, "wlan0" does not.
      if (c.interface_name.rfind("en", 0) == 0) {
        pick = &c;
        break;
      }
    }
  }
  if (pick == nullptr && !candidates.empty()) pick = &candidates.front();
  if (pick == nullptr) return std::nullopt;
  return LANInfo{pick->ip, pick->interface_name, preferred};
}

std::vector<std::string> default_route_interfaces(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  bool header = true;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Without a final newline `end` is the text's size, so `start` lands one past it and the loop
    // ends.
    start = end + 1;
    if (header) {  // "Iface Destination Gateway Flags ..."
      header = false;
      continue;
    }
    std::vector<std::string_view> fields;
    std::size_t p = 0;
    while (p < line.size()) {
      std::size_t b = line.find_first_not_of(" \t", p);
      if (b == std::string_view::npos) break;
      std::size_t e = line.find_first_of(" \t", b);
      if (e == std::string_view::npos) e = line.size();
      fields.push_back(line.substr(b, e - b));
      p = e;
    }
    // Iface, Destination, Gateway, Flags, RefCnt, Use, Metric, Mask, ...
    if (fields.size() >= 8 && fields[1] == "00000000" && fields[7] == "00000000") {
      std::string name(fields[0]);
      // One interface can hold several default routes; its name is listed once.
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
  }
  return out;
}

}  // namespace lan_address

std::optional<LANInfo> RealLANAddressProvider::primary_lan() const {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0 || list == nullptr) return std::nullopt;

  std::vector<std::string> defaults;
  // The calling thread's own view: a thread may live in a network namespace of its own.
  std::optional<std::string> routes = files::read_if_exists("/proc/thread-self/net/route");
  if (!routes) routes = files::read_if_exists("/proc/net/route");
  if (routes) defaults = lan_address::default_route_interfaces(*routes);

  std::vector<InterfaceFacts> interfaces;
  std::vector<LANCandidate> candidates;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    std::string name = a->ifa_name;
    // getifaddrs gives an entry per address, so a name can repeat; its facts are gathered once.
    // This happens before the IPv4 test below, so an interface without an IPv4 address is still
    // ranked.
    bool known = std::any_of(interfaces.begin(), interfaces.end(), [&](const auto& f) { return f.name == name; });
    if (!known) {
      std::error_code ec;
      std::filesystem::path sys = std::filesystem::path("/sys/class/net") / name;
      InterfaceFacts f;
      f.name = name;
      f.default_route = std::find(defaults.begin(), defaults.end(), name) != defaults.end();
      f.wireless = std::filesystem::exists(sys / "wireless", ec) || std::filesystem::exists(sys / "phy80211", ec);
      // With `ec` a failed lookup reads as absent instead of throwing, so an interface with
      // unreadable entries counts as wired and virtual.
      f.is_virtual = !std::filesystem::exists(sys / "device", ec);
      interfaces.push_back(std::move(f));
    }
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char host[1025] = {};
    if (::getnameinfo(a->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    candidates.push_back({name, host});
  }
  ::freeifaddrs(list);
  return lan_address::choose(lan_address::preferred_interface(interfaces), candidates);
}

}  // namespace quorvane
