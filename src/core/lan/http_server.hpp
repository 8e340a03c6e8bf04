// The LAN API's HTTP/1.1 server. One event-loop thread ("Quorvane HTTP
// listener") accepts connections, reads heads and bodies, enforces the time
// limits and writes replies; the handler and the head check run on a pool of
// up to 64 threads ("Quorvane HTTP connection"), and requests the fast-route
// option picks are answered on the loop thread itself, so that they never
// wait behind handlers that block. Bound to every interface it listens on one dual-stack
// IPv6 socket (plain IPv4 where the system has no IPv6); bound to a LAN
// interface it listens on that interface's IPv4 address and on every IPv6
// address the interface carries.
//
// Each connection carries exactly one request: the head is read within 30 s,
// the whole request within 60 s (else the connection is closed without a
// reply), an optional head check may refuse the request before any body byte
// is read, the handler is called once and its reply is written with
// "Connection: close". No keep-alive, pipelining, chunked coding, TLS or
// 100-continue.
//
// Limits. The connection table is sized from the open-file limit, which the
// server raises (at least 4,096 places where the system allows). A
// connection counts as untrusted until its head shows a valid credential
// (the trust option); one peer address may hold at most 256 untrusted
// connections, whatever they are doing (reading, waiting, handled, writing),
// and an untrusted request gets 5 s for its body. Untrusted connections fill
// the table up to a reserve of one sixteenth; when that part is full, a new
// connection closes the oldest idle untrusted connection of the address
// holding the most (when that address holds more than the newcomer's would),
// else it takes a reserve place, where its head must show a valid credential
// within 2 s. Beyond all that a new connection is closed at once. At most 64
// handler or head-check calls run at once (a request beyond that waits in
// the loop); at most 64 MiB are buffered in total for untrusted requests
// whose handler has not been called yet (beyond that the newest such
// connection is closed). Receive buffers grow with what arrives.
//
// Owned by the agent service. `start` and `stop` are called from one thread;
// the handler and the head check run on many threads at once and must be
// safe for concurrent use. The destructor stops the listener, ends the open
// connections and waits for every handler and head check still running (so
// what they reach need only outlive the server).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
  /// The connection table's size: the open-file limit less what the rest
  /// of the process may need, at most kMaxConnectionTable. The server raises
  /// the limit so that the table holds at least kMinConnectionTable places
  /// where the hard limit allows.
  static constexpr std::size_t kMinConnectionTable = 4096;
  static constexpr std::size_t kMaxConnectionTable = 16384;
  static constexpr std::size_t kDescriptorHeadroom = 512;
  /// Connections one peer address may hold open without a valid credential.
  static constexpr std::size_t kMaxUntrustedPerAddress = 256;
  /// Handler and head-check calls under way at once on the pool.
  static constexpr std::size_t kMaxRunningHandlers = 64;
  /// Bytes buffered, over all untrusted connections, for requests whose
  /// handler has not been called yet.
  static constexpr std::size_t kMaxUnauthorizedBytes = 64u << 20;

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
    /// Picks, from a request's head, the requests whose head check and
    /// handler are quick and never block: they run on the event loop's own
    /// thread, never behind the pool (a slow one delays every connection).
    /// Empty: every request goes to the pool.
    std::function<bool(const HTTPRequest&)> fast_route;
    /// True when a request's head carries a valid credential: the request
    /// is then free of the limits on untrusted peers. Runs on the event
    /// loop's thread for every head: must be quick and never block. Empty:
    /// no request is trusted.
    std::function<bool(const HTTPRequest&)> trusted;
    /// Test seam: the connection table's size; 0 sizes it from the
    /// open-file limit.
    std::size_t connection_table = 0;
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

  /// Connections open now.
  std::size_t active_connections() const;
  /// Handler and head-check calls handed to the pool and not returned yet.
  std::size_t running_handlers() const;
  /// Open connections whose head is not complete yet.
  std::size_t reading_heads() const;
  /// Open connections that have not shown a valid credential.
  std::size_t untrusted_connections() const;
  /// Places in the connection table (known once started).
  std::size_t connection_table_size() const;
  /// Places of the table kept for connections that show a valid credential.
  std::size_t reserved_places() const { return connection_table_size() / 16; }

  /// The addresses listened on after a successful start, numeric, IPv6 ones
  /// with their scope ("fe80::1%eth0"); "::" for the dual-stack socket.
  std::vector<std::string> listening_addresses() const;

  struct Loop;

 private:
  std::optional<std::string> listen_once(const std::optional<LANBinding>& binding, std::uint16_t port,
                                         std::uint16_t* bound_port);
  void close_listeners();

  const std::uint16_t preferred_port_;
  const std::optional<LANBinding> lan_interface_;
  const Options options_;
  std::unique_ptr<Loop> loop_;
  /// The listening sockets of the successful attempt, with their addresses.
  std::vector<int> listen_fds_;
  std::vector<std::string> listen_addresses_;
};

}  // namespace quorvane
