#include "lan/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>

#include "base/log.hpp"
#include "base/serial_queue.hpp"
#include "base/timings.hpp"
#include "base/socket_error.hpp"
#include "lan/http_request_parser.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kModule = "http";
using SteadyClock = std::chrono::steady_clock;

/// Milliseconds left until `deadline` for poll(), rounded up; 0 when passed.
int millis_until(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, 1 << 30));
}

/// Scratch space for one receive, allocated once per connection and never
/// cleared, so that a peer sending tiny pieces costs no more than their bytes.
class ReceiveChunk {
 public:
  ReceiveChunk() : data_(new char[HTTPServer::kBodyRead]) {}
  char* data() { return data_.get(); }

 private:
  std::unique_ptr<char[]> data_;
};

/// Appends what one receive gives (at most `max` bytes, at most the chunk's
/// size) to `buffer`, or drops it when `buffer` is null. Returns the byte
/// count, 0 when the peer finished sending, -1 on an error or when
/// `deadline` passes first.
long receive_some(int fd, ReceiveChunk& chunk, std::string* buffer, std::size_t max,
                  SteadyClock::time_point deadline) {
  max = std::min(max, HTTPServer::kBodyRead);
  for (;;) {
    // Try at once; wait only when nothing is there yet.
    ssize_t n = ::recv(fd, chunk.data(), max, MSG_DONTWAIT);
    if (n >= 0) {
      if (buffer != nullptr) buffer->append(chunk.data(), static_cast<std::size_t>(n));
      return static_cast<long>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    int wait = millis_until(deadline);
    if (wait == 0) return -1;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno != EINTR) return -1;
    if (r == 0) return -1;
  }
}

/// Sends all of `bytes` unless an error or `deadline` comes first.
void send_all(int fd, std::string_view bytes, SteadyClock::time_point deadline) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
    int wait = millis_until(deadline);
    if (wait == 0) return;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, wait) < 0 && errno != EINTR) return;
  }
}

}  // namespace

/// State shared by the server and its connection threads; a connection
/// thread keeps it alive after the server is gone.
struct HTTPServer::Shared {
  Handler handler;
  HeadCheck head_check;
  mutable std::mutex mu;
  std::condition_variable idle;
  std::set<int> open_fds;  // guarded by mu
  int running_calls = 0;   // guarded by mu: handler and head-check calls under way
  bool ending = false;     // guarded by mu: the server is being destroyed

  /// Closes `fd` and forgets it, so the destructor never touches a reused number.
  void close_connection(int fd) {
    std::lock_guard<std::mutex> lock(mu);
    open_fds.erase(fd);
    ::close(fd);
    idle.notify_all();
  }

  /// Admits one call of the handler or the head check; false once the
  /// server is being destroyed (the call must then not be made).
  bool enter_call() {
    std::lock_guard<std::mutex> lock(mu);
    if (ending) return false;
    ++running_calls;
    return true;
  }
  void leave_call() {
    std::lock_guard<std::mutex> lock(mu);
    --running_calls;
    idle.notify_all();
  }
};

namespace {

/// Writes the reply, then closes gracefully: our side is shut for writing
/// and whatever the peer still sends is read and dropped for a short while,
/// so that unread request bytes do not turn the close into a reset that
/// could destroy the reply before the peer reads it.
void respond(int fd, ReceiveChunk& chunk, const HTTPResponse& response, const Timings& t) {
  send_all(fd, response.encode(), SteadyClock::now() + t.http_reply);
  ::shutdown(fd, SHUT_WR);
  auto deadline = SteadyClock::now() + t.http_linger;
  while (receive_some(fd, chunk, nullptr, HTTPServer::kBodyRead, deadline) > 0) {
  }
}

HTTPRequest make_request(ParsedHead&& head, std::string body) {
  HTTPRequest r;
  r.method = std::move(head.method);
  r.path = std::move(head.path);
  r.query = std::move(head.query);
  r.body = std::move(body);
  r.headers = std::move(head.headers);
  return r;
}

HTTPResponse too_large() { return HTTPResponse::error(413, "Payload Too Large", "request body too large"); }

/// Leaves the call admitted by `Shared::enter_call` when it goes out of scope.
class CallScope {
 public:
  explicit CallScope(HTTPServer::Shared& shared) : shared_(shared), entered_(shared.enter_call()) {}
  ~CallScope() {
    if (entered_) shared_.leave_call();
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  bool entered() const { return entered_; }

 private:
  HTTPServer::Shared& shared_;
  const bool entered_;
};

/// One connection from head to reply. Returns with the reply written, or
/// without one when the connection is to be dropped.
void serve(int fd, HTTPServer::Shared& shared) {
  const Timings t = timings();
  const auto accepted = SteadyClock::now();
  const auto head_deadline = accepted + t.http_head;
  const auto request_deadline = accepted + t.http_request;

  ReceiveChunk chunk;
  std::string buffer;
  HeadTerminatorScanner scanner;
  std::size_t terminator = 0;
  for (;;) {
    long n = receive_some(fd, chunk, &buffer, HTTPServer::kHeadRead, std::min(head_deadline, request_deadline));
    if (auto at = scanner.find(buffer)) {
      terminator = *at;
      break;
    }
    if (n <= 0 || buffer.size() > HTTPServer::kMaxHeadBuffer) return;
  }

  std::optional<ParsedHead> head = parse_head(std::string_view(buffer).substr(0, terminator));
  if (!head) {
    respond(fd, chunk, HTTPResponse::error(400, "Bad Request", "malformed request"), t);
    return;
  }
  std::string rest = buffer.substr(terminator + 4);
  buffer = std::string();
  const auto length = static_cast<std::uint64_t>(head->content_length);
  if (rest.size() < length && head->content_length > HTTPServer::kMaxBody) {
    respond(fd, chunk, too_large(), t);
    return;
  }

  HTTPRequest request = make_request(std::move(*head), std::string());
  if (shared.head_check) {
    std::optional<HTTPResponse> refused;
    {
      CallScope call(shared);
      if (!call.entered()) return;
      refused = shared.head_check(request, static_cast<std::int64_t>(length));
    }
    if (refused) {
      respond(fd, chunk, *refused, t);
      return;
    }
  }

  while (rest.size() < length) {
    if (rest.size() > static_cast<std::uint64_t>(HTTPServer::kMaxBody)) {
      respond(fd, chunk, too_large(), t);
      return;
    }
    long n = receive_some(fd, chunk, &rest, HTTPServer::kBodyRead, request_deadline);
    if (rest.size() > static_cast<std::uint64_t>(HTTPServer::kMaxBody)) {
      respond(fd, chunk, too_large(), t);
      return;
    }
    if (rest.size() >= length) break;
    if (n <= 0) return;
  }
  rest.resize(length);
  request.body = std::move(rest);

  std::optional<HTTPResponse> response;
  {
    CallScope call(shared);
    if (!call.entered()) return;
    response = shared.handler(request);
  }
  respond(fd, chunk, *response, t);
}

void connection_main(std::shared_ptr<HTTPServer::Shared> shared, int fd) {
  set_current_thread_name("Quorvane HTTP connection");
  try {
    serve(fd, *shared);
  } catch (const std::exception& e) {
    log::error(kModule, std::string("request handling failed: ") + e.what());
  } catch (...) {
    log::error(kModule, "request handling failed");
  }
  shared->close_connection(fd);
}

}  // namespace

HTTPServer::HTTPServer(std::uint16_t port, std::optional<LANBinding> lan_interface, Handler handler)
    : HTTPServer(port, std::move(lan_interface), std::move(handler), Options{}) {}

HTTPServer::HTTPServer(std::uint16_t port, std::optional<LANBinding> lan_interface, Handler handler,
                       Options options)
    : preferred_port_(port),
      lan_interface_(std::move(lan_interface)),
      options_(std::move(options)),
      shared_(std::make_shared<Shared>()) {
  shared_->handler = std::move(handler);
  shared_->head_check = options_.head_check;
}

HTTPServer::~HTTPServer() {
  stop();
  std::unique_lock<std::mutex> lock(shared_->mu);
  shared_->ending = true;
  for (int fd : shared_->open_fds) ::shutdown(fd, SHUT_RDWR);
  // What the handler reaches may go as soon as this returns, so every call
  // under way is waited for, however long it takes.
  const auto patience = timings().http_reply;
  if (!shared_->idle.wait_for(lock, patience, [&] { return shared_->running_calls == 0; })) {
    log::warning(kModule, "waiting for " + std::to_string(shared_->running_calls) + " request handlers to return");
    shared_->idle.wait(lock, [&] { return shared_->running_calls == 0; });
  }
  shared_->idle.wait_for(lock, patience, [&] { return shared_->open_fds.empty(); });
}

std::size_t HTTPServer::active_connections() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->open_fds.size();
}

std::vector<std::string> HTTPServer::listening_addresses() const { return listen_addresses_; }

namespace {

/// One address to listen on.
struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
  /// An IPv6 socket that takes IPv4 connections too.
  bool dual_stack = false;

  int family() const { return addr.ss_family; }
  void set_port(std::uint16_t port) {
    if (family() == AF_INET) reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(port);
    if (family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(port);
  }
  std::string text() const {
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
      return "?";
    }
    return host;
  }
};

/// A numeric IPv4 or IPv6 address (an IPv6 one may carry "%scope").
std::optional<Endpoint> numeric_endpoint(const std::string& ip) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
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

/// The IPv6 addresses the interface `name` carries now, link-local ones
/// with its scope.
std::vector<Endpoint> interface_ipv6(const std::string& name) {
  std::vector<Endpoint> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr || name != a->ifa_name) continue;
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET6) continue;
    Endpoint e;
    std::memcpy(&e.addr, a->ifa_addr, sizeof(sockaddr_in6));
    e.len = sizeof(sockaddr_in6);
    out.push_back(e);
  }
  ::freeifaddrs(list);
  return out;
}

/// A listening socket on `e`; on failure the errno that stopped it, negated.
int listen_on(const Endpoint& e) {
  int fd = ::socket(e.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  auto fail = [fd] {
    int err = errno;
    ::close(fd);
    return -err;
  };
  int one = 1, zero = 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail();
  if (e.family() == AF_INET6) {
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

}  // namespace

std::optional<std::string> HTTPServer::listen_once(const std::optional<LANBinding>& binding, std::uint16_t port,
                                                   std::uint16_t* bound_port) {
  auto failed = [&](int err) {
    return UnixSocketError{"HTTP listener failed on port " + std::to_string(port) + ": " + std::strerror(err)}
        .description();
  };

  // The first socket decides the attempt (and the port when 0 was asked).
  Endpoint first;
  if (binding) {
    std::optional<Endpoint> e = numeric_endpoint(binding->ip);
    if (!e || e->family() != AF_INET) return failed(EINVAL);
    first = *e;
  } else if (!options_.all_interfaces_address.empty()) {
    std::optional<Endpoint> e = numeric_endpoint(options_.all_interfaces_address);
    if (!e) return failed(EINVAL);
    first = *e;
  } else {
    first = any_dual_stack();
  }
  first.set_port(port);
  int fd = listen_on(first);
  if (first.dual_stack && (fd == -EAFNOSUPPORT || fd == -EADDRNOTAVAIL || fd == -EPROTONOSUPPORT)) {
    // A system without IPv6 serves IPv4 on every interface.
    first = any_ipv4();
    first.set_port(port);
    fd = listen_on(first);
  }
  if (fd < 0) return failed(-fd);
  *bound_port = local_port(fd);
  listen_fds_.push_back(fd);
  listen_addresses_.push_back(first.dual_stack ? "::" : first.text());

  // Restricted to the LAN interface: its IPv6 addresses on the same port, so
  // that a peer which resolved the advertised AAAA record is served too. One
  // that cannot be bound is left out; the IPv4 address carries the service.
  if (binding) {
    for (Endpoint e : interface_ipv6(binding->interface_name)) {
      e.set_port(*bound_port);
      int v6 = listen_on(e);
      if (v6 < 0) {
        log::warning(kModule, "cannot listen on " + e.text() + ": " + std::strerror(-v6));
        continue;
      }
      listen_fds_.push_back(v6);
      listen_addresses_.push_back(e.text());
    }
  }
  return std::nullopt;
}

void HTTPServer::close_listeners() {
  for (int fd : listen_fds_) ::close(fd);
  listen_fds_.clear();
  listen_addresses_.clear();
}

Result<HTTPServer::Started> HTTPServer::start() {
  struct Attempt {
    std::optional<LANBinding> binding;
    std::uint16_t port;
  };
  std::vector<Attempt> attempts;
  if (lan_interface_ && !options_.ports.empty()) attempts.push_back({lan_interface_, options_.ports.front()});
  for (std::uint16_t p : options_.ports) attempts.push_back({std::nullopt, p});

  std::string last_error = "no attempt made";
  for (const Attempt& a : attempts) {
    std::uint16_t bound = 0;
    if (auto error = listen_once(a.binding, a.port, &bound)) {
      last_error = *error;
      continue;
    }
    if (::pipe2(wake_fds_, O_CLOEXEC) != 0) {
      close_listeners();
      return Result<Started>::error("HTTP server failed on all attempts: " + std::string(std::strerror(errno)));
    }
    acceptor_ = std::thread([this] { accept_loop(); });
    return Started{bound, a.binding.has_value()};
  }
  return Result<Started>::error("HTTP server failed on all attempts: " + last_error);
}

void HTTPServer::stop() {
  if (acceptor_.joinable()) {
    char byte = 1;
    ssize_t ignored = ::write(wake_fds_[1], &byte, 1);
    (void)ignored;
    acceptor_.join();
  }
  close_listeners();
  for (int& fd : {std::ref(wake_fds_[0]), std::ref(wake_fds_[1])}) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void HTTPServer::accept_loop() {
  set_current_thread_name("Quorvane HTTP listener");
  try {
    std::vector<pollfd> p;
    p.push_back({wake_fds_[0], POLLIN, 0});
    for (int fd : listen_fds_) p.push_back({fd, POLLIN, 0});
    for (;;) {
      for (pollfd& q : p) q.revents = 0;
      if (::poll(p.data(), p.size(), -1) < 0) {
        if (errno == EINTR) continue;
        log::errno_error(kModule, "listener poll failed", errno);
        return;
      }
      if (p[0].revents != 0) return;
      for (std::size_t i = 1; i < p.size(); ++i) {
        if (p[i].revents != 0 && !accept_one(p[i].fd)) return;
      }
    }
  } catch (...) {
    log::error(kModule, "listener stopped by an unexpected error");
  }
}

bool HTTPServer::accept_one(int listen_fd) {
  int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE) {
      log::errno_error(kModule, "accept failed", errno);
      pollfd w{wake_fds_[0], POLLIN, 0};
      if (::poll(&w, 1, 100) > 0) return false;  // back off until descriptors free up
    }
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    if (shared_->open_fds.size() >= kMaxConnections || shared_->ending) {
      ::close(fd);
      return true;
    }
    shared_->open_fds.insert(fd);
  }
  try {
    std::thread(connection_main, shared_, fd).detach();
  } catch (const std::exception& e) {
    log::error(kModule, std::string("cannot start a connection thread: ") + e.what());
    shared_->close_connection(fd);
  }
  return true;
}

}  // namespace quorvane
