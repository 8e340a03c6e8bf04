// Finds the address under which a phone on the same local network reaches
// this computer: one IPv4 address, its interface and the interface the
// system would route through. The choice is a pure function over two lists
// the caller supplies (the up, non-loopback interfaces with what the system
// knows of them, and the configured IPv4 addresses); `RealLANAddressProvider`
// reads them from the system, `FixedLANAddressProvider` stands in for tests.
// Pure functions and stateless providers; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct LANInfo {
  /// Dotted IPv4 address.
  std::string ip;
  /// The interface that carries `ip`.
  std::string interface_name;
  /// The interface the system prefers for traffic (see `preferred_interface`);
  /// absent when it prefers none. May differ from `interface_name`.
  std::optional<std::string> nw_interface;

  bool operator==(const LANInfo&) const = default;
};

/// One up, non-loopback interface.
struct InterfaceFacts {
  std::string name;
  /// Carries the default route.
  bool default_route = false;
  /// A Wi-Fi interface.
  bool wireless = false;
  /// Has no device behind it (bridges, veth pairs, docker0, tunnels).
  bool is_virtual = false;
};

/// One configured IPv4 address.
struct LANCandidate {
  std::string interface_name;
  std::string ip;
};

namespace lan_address {

/// The interface the system would use: the default-route interface first,
/// then Wi-Fi before wired, virtual interfaces last; ties keep list order.
/// No value for an empty list.
std::optional<std::string> preferred_interface(const std::vector<InterfaceFacts>& interfaces);

/// The first candidate on the preferred interface; else the first whose
/// interface name begins with "en"; else the first candidate; no value
/// without candidates. `nw_interface` is the preferred interface in every case.
std::optional<LANInfo> choose(const std::optional<std::string>& preferred, const std::vector<LANCandidate>& candidates);

/// Interfaces holding a default route in the text of /proc/net/route.
std::vector<std::string> default_route_interfaces(std::string_view proc_net_route);

}  // namespace lan_address

class LANAddressProvider {
 public:
  virtual ~LANAddressProvider() = default;
  /// The primary LAN address, or no value when there is no usable IPv4 address.
  virtual std::optional<LANInfo> primary_lan() const = 0;
};

/// Reads getifaddrs (addresses and up interfaces), /proc/net/route (default
/// route) and /sys/class/net (Wi-Fi, virtual). Does not block.
class RealLANAddressProvider final : public LANAddressProvider {
 public:
  std::optional<LANInfo> primary_lan() const override;
};

/// Returns the value it was given (127.0.0.1 on "lo" in tests).
class FixedLANAddressProvider final : public LANAddressProvider {
 public:
  explicit FixedLANAddressProvider(std::optional<LANInfo> info) : info_(std::move(info)) {}
  std::optional<LANInfo> primary_lan() const override { return info_; }

 private:
  std::optional<LANInfo> info_;
};

}  // namespace quorvane
