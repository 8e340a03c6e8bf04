/*
 * Builds the addresses the server can listen on and turns them into TCP sockets. An Endpoint
 * leaves its builder without a chosen port, takes one through set_port, and goes to listen_on,
 * which hands back a descriptor the caller must close, or a negated errno. When the port asked for
 * was 0, local_port tells which one the system picked.
 */
#include "lan/http_listen_socket.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvane::http_listen {

// Does nothing when the family is neither IPv4 nor IPv6, so the address must be filled in first.
void Endpoint::set_port(std::uint16_t port) {
  if (family() == AF_INET) reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(port);
  if (family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(port);
}

std::string Endpoint::text() const {
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
    return "?";
  }
  return host;
}

std::optional<Endpoint> numeric_endpoint(const std::string& ip) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST keeps getaddrinfo from resolving names: "localhost" gives no value instead of a
  // lookup that could block.
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(ip.c_str(), "0", &hints, &found) != 0 || found == nullptr) return std::nullopt;
  Endpoint e;
  std::memcpy(&e.addr, found->ai_addr, found->ai_addrlen);
  e.len = found->ai_addrlen;
  ::freeaddrinfo(found);
  return e;
}

Endpoint any_ipv4() {
  Endpoint e;
  auto* in = reinterpret_cast<sockaddr_in*>(&e.addr);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = htonl(INADDR_ANY);
  e.len = sizeof(sockaddr_in);
  return e;
}

Endpoint any_dual_stack() {
  Endpoint e;
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&e.addr);
  in6->sin6_family = AF_INET6;
  in6->sin6_addr = in6addr_any;
  e.len = sizeof(sockaddr_in6);
  e.dual_stack = true;
  return e;
}

std::vector<Endpoint> interface_ipv6(const std::string& name) {
  std::vector<Endpoint> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr || name != a->ifa_name) continue;
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET6) continue;
    Endpoint e;
    // Copying the whole sockaddr_in6 keeps sin6_scope_id, which a link-local address needs for
    // bind to know its interface.
    std::memcpy(&e.addr, a->ifa_addr, sizeof(sockaddr_in6));
    e.len = sizeof(sockaddr_in6);
    out.push_back(e);
  }
  ::freeifaddrs(list);
  return out;
}

int listen_on(const Endpoint& e) {
  int fd = ::socket(e.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -errno;
  auto fail = [fd] {
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    return -err;
  };
  int one = 1, zero = 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail();
  if (e.family() == AF_INET6) {
    // Set explicitly in both cases because the system-wide default is configurable, and before
    // bind because Linux refuses the change afterwards.
    int only = e.dual_stack ? zero : one;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0) return fail();
    // An address still in duplicate detection is bound all the same.
    if (!e.dual_stack) ::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &one, sizeof one);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&e.addr), e.len) != 0) return fail();
  if (::listen(fd, SOMAXCONN) != 0) return fail();
  return fd;
}

std::uint16_t local_port(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
}

std::size_t raise_descriptor_limit(std::size_t wanted) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
  const auto want = static_cast<rlim_t>(wanted);
  if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < want) {
    // With 4608 wanted, a soft limit of 1024 and a hard limit of 4096, this gives 4096; a soft
    // limit already at or above the wanted value is left alone.
    rlim_t raised = r.rlim_max == RLIM_INFINITY ? want : std::min(want, r.rlim_max);
    rlimit next = r;
    next.rlim_cur = raised;
    if (::setrlimit(RLIMIT_NOFILE, &next) == 0) r.rlim_cur = raised;
  }
  // An unlimited soft limit is reported as the wanted number, so callers can do arithmetic on it.
  if (r.rlim_cur == RLIM_INFINITY) return wanted;
  return static_cast<std::size_t>(r.rlim_cur);
}

}  // namespace quorvane::http_listen
