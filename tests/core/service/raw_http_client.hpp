// Test helpers for the HTTP server: a raw-socket client that sends chosen
// bytes in chosen pieces (to 127.0.0.1 unless told otherwise) and reads
// until the server closes.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.hpp"

namespace quorvane::test {

/// A connected TCP socket to `ip`:`port`, or -1.
inline int connect_ipv4(const std::string& ip, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

/// A TCP socket bound to the loopback address `source` (any of 127/8, so
/// that one test can play several peers) and connected to 127.0.0.1:`port`,
/// or -1.
inline int connect_from(const std::string& source, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 || ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

/// A connected TCP socket to the numeric IPv4 or IPv6 address `ip` (an IPv6
/// one may carry "%interface"):`port`, or -1.
inline int connect_ip(const std::string& ip, std::uint16_t port) {
  if (ip.find(':') == std::string::npos) return connect_ipv4(ip, port);
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(ip.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) return -1;
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

/// A connected TCP socket to 127.0.0.1:`port`, or -1.
inline int connect_loopback(std::uint16_t port) { return connect_ipv4("127.0.0.1", port); }

/// Sends all bytes, ignoring errors (the server may already have closed).
inline bool send_bytes(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

struct ReadResult {
  std::string bytes;
  /// True when the connection ended (end of input or reset) before the deadline.
  bool closed = false;
};

/// Reads until the peer closes or `limit` passes.
inline ReadResult read_until_closed(int fd, std::chrono::milliseconds limit = kWaitLimit) {
  ReadResult r;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return r;
    pollfd p{fd, POLLIN, 0};
    int pr = ::poll(&p, 1, static_cast<int>(left.count()));
    if (pr <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      r.closed = true;
      return r;
    }
    r.bytes.append(buf, static_cast<std::size_t>(n));
  }
}

struct RawExchange {
  std::vector<std::string> pieces;
  /// Shut our writing side after the last piece.
  bool half_close = false;
  /// Pause between pieces so that they reach the server as separate reads.
  std::chrono::milliseconds pause{3};
};

/// Sends the pieces and returns everything the server wrote before closing.
inline ReadResult exchange_raw(std::uint16_t port, const RawExchange& ex, const std::string& ip = "127.0.0.1") {
  int fd = connect_ip(ip, port);
  if (fd < 0) return {};
  for (std::size_t i = 0; i < ex.pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(ex.pause);  // pacing the sender, not waiting for a result
    send_bytes(fd, ex.pieces[i]);
  }
  if (ex.half_close) ::shutdown(fd, SHUT_WR);
  ReadResult r = read_until_closed(fd);
  ::close(fd);
  return r;
}

/// Splits a reply into its head (with the blank line) and body.
inline std::pair<std::string, std::string> split_reply(const std::string& reply) {
  auto at = reply.find("\r\n\r\n");
  if (at == std::string::npos) return {reply, ""};
  return {reply.substr(0, at + 4), reply.substr(at + 4)};
}

}  // namespace quorvane::test
