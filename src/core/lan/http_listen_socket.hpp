// The HTTP server's listening sockets: the addresses an attempt listens on
// (one numeric address, every interface through one dual-stack socket or
// plain IPv4, a LAN interface's IPv6 addresses), the sockets themselves, and
// the open-file limit that sizes the connection table. Plain functions; no
// state of their own.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::http_listen {

/// One address to listen on.
struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
  /// An IPv6 socket that takes IPv4 connections too.
  bool dual_stack = false;

  int family() const { return addr.ss_family; }
  void set_port(std::uint16_t port);
  /// The numeric address ("?" when it cannot be written).
  std::string text() const;
};

/// A numeric IPv4 or IPv6 address (an IPv6 one may carry "%scope").
std::optional<Endpoint> numeric_endpoint(const std::string& ip);
/// 0.0.0.0.
Endpoint any_ipv4();
/// ::, taking IPv4 connections too.
Endpoint any_dual_stack();
/// The IPv6 addresses the interface `name` carries now, link-local ones
/// with its scope.
std::vector<Endpoint> interface_ipv6(const std::string& name);

/// A non-blocking listening socket on `e` (local address reuse allowed; an
/// interface address still in duplicate detection is bound all the same);
/// on failure the errno that stopped it, negated.
int listen_on(const Endpoint& e);

/// The port a bound socket listens on; 0 when it cannot be read.
std::uint16_t local_port(int fd);

/// Raises the soft limit on open descriptors towards `wanted` (within the
/// hard limit) and returns the soft limit now in force.
std::size_t raise_descriptor_limit(std::size_t wanted);

}  // namespace quorvane::http_listen
