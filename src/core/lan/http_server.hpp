// The LAN API's HTTP/1.1 server: listening sockets served by an acceptor
// thread ("Quorvane HTTP listener") and one thread per connection
// ("Quorvane HTTP connection"), at most 64 connections at once (a connection
// beyond that is closed at once). Bound to every interface it listens on one
// dual-stack IPv6 socket (plain IPv4 where the system has no IPv6); bound to
// a LAN interface it listens on that interface's IPv4 address and on every
// IPv6 address the interface carries. Each connection carries exactly one
// request: the head is read within 30 s, the whole request within 60 s (else
// the connection is closed without a reply), an optional head check may
// refuse the request before any body byte is read, the handler is called
// once on the connection's thread and its reply is written with
// "Connection: close". No keep-alive, pipelining, chunked coding, TLS or
// 100-continue.
//
// Owned by the agent service. `start` and `stop` are called from one thread;
// the handler and the head check run on many connection threads at once and
// must be safe for concurrent use. The destructor stops the listener, ends
// the open connections, waits for every handler and head check still running
// (so what they reach need only outlive the server), then waits (bounded by
// the reply time limit) for the connection threads to finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "lan/http_request.hpp"
#include "lan/http_response.hpp"

namespace quorvane {

/// The LAN interface a server's first attempt binds to: its name and the
/// IPv4 address through which the listener is restricted to it. The
/// interface's IPv6 addresses (looked up by name at start) are served too.
struct LANBinding {
  std::string interface_name;
  std::string ip;
};

class HTTPServer {
 public:
  using Handler = std::function<HTTPResponse(const HTTPRequest&)>;
  /// Looks at a request whose head is read and whose body is not: a reply
  /// refuses the request at once (its body is never read); no value lets it
  /// go on to the handler. The request's body is empty; the second argument
  /// is its declared Content-Length.
  using HeadCheck = std::function<std::optional<HTTPResponse>(const HTTPRequest&, std::int64_t)>;

  /// Head bytes buffered without a blank line beyond which the connection is dropped.
  static constexpr std::size_t kMaxHeadBuffer = 1048575;
  /// Largest body accepted; larger gets 413.
  static constexpr std::int64_t kMaxBody = 8388608;
  static constexpr std::size_t kHeadRead = 65536;
  static constexpr std::size_t kBodyRead = 262144;
  static constexpr std::size_t kMaxConnections = 64;

  struct Started {
    std::uint16_t port = 0;
    /// True when the successful attempt was bound to the LAN interface.
    bool bound_to_lan = false;
  };

  struct Options {
    /// Test seam: the ports tried on all interfaces (0 lets the system choose).
    std::vector<std::uint16_t> ports{8787, 8788, 8789};
    /// Test seam: the one address the attempts without an interface bind to
    /// ("127.0.0.1" or "::1"), so that a test never serves other hosts.
    /// Empty: every interface.
    std::string all_interfaces_address;
    /// Runs before the body is read; empty: every request goes on.
    HeadCheck head_check;
  };

  /// Stores the port, the optional LAN interface and the handler; no network work.
  HTTPServer(std::uint16_t port, std::optional<LANBinding> lan_interface, Handler handler);
  HTTPServer(std::uint16_t port, std::optional<LANBinding> lan_interface, Handler handler, Options options);
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  std::uint16_t preferred_port() const { return preferred_port_; }

  /// Tries, in order, the LAN interface on the first port (when one was
  /// given), then every port on all interfaces; the first listener that
  /// binds wins. Fails, with the message of the UnixSocketError it stands
  /// for, "HTTP server failed on all attempts: " and the last attempt's
  /// error in its text form. Requires: not started yet.
  Result<Started> start();

  /// Cancels the listener: no new connections; open ones finish. Idempotent.
  void stop();

  /// Connections being served now.
  std::size_t active_connections() const;

  /// The addresses listened on after a successful start, numeric, IPv6 ones
  /// with their scope ("fe80::1%eth0"); "::" for the dual-stack socket.
  std::vector<std::string> listening_addresses() const;

  struct Shared;

 private:
  std::optional<std::string> listen_once(const std::optional<LANBinding>& binding, std::uint16_t port,
                                         std::uint16_t* bound_port);
  void close_listeners();
  void accept_loop();
  /// Takes one connection from `listen_fd`; false when the server is stopping.
  bool accept_one(int listen_fd);

  const std::uint16_t preferred_port_;
  const std::optional<LANBinding> lan_interface_;
  const Options options_;
  std::shared_ptr<Shared> shared_;
  /// The listening sockets of the successful attempt, with their addresses.
  std::vector<int> listen_fds_;
  std::vector<std::string> listen_addresses_;
  int wake_fds_[2] = {-1, -1};
  std::thread acceptor_;
};

}  // namespace quorvane
