#include "lan/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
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
#include "lan/http_request_parser.hpp"
#include "service/unix_socket.hpp"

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
/// size) to `buffer`. Returns the byte count, 0 when the peer finished
/// sending, -1 on an error or when `deadline` passes first.
long receive_some(int fd, ReceiveChunk& chunk, std::string& buffer, std::size_t max,
                  SteadyClock::time_point deadline) {
  max = std::min(max, HTTPServer::kBodyRead);
  for (;;) {
    // Try at once; wait only when nothing is there yet.
    ssize_t n = ::recv(fd, chunk.data(), max, MSG_DONTWAIT);
    if (n >= 0) {
      buffer.append(chunk.data(), static_cast<std::size_t>(n));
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
  mutable std::mutex mu;
  std::condition_variable idle;
  std::set<int> open_fds;  // guarded by mu
  bool ending = false;     // guarded by mu: the server is being destroyed

  /// Closes `fd` and forgets it, so the destructor never touches a reused number.
  void close_connection(int fd) {
    std::lock_guard<std::mutex> lock(mu);
    open_fds.erase(fd);
    ::close(fd);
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
  std::string sink;
  for (;;) {
    sink.clear();
    if (receive_some(fd, chunk, sink, HTTPServer::kBodyRead, deadline) <= 0) break;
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

/// One connection from head to reply. Returns with the reply written, or
/// without one when the connection is to be dropped.
void serve(int fd, const HTTPServer::Handler& handler) {
  const Timings t = timings();
  const auto accepted = SteadyClock::now();
  const auto head_deadline = accepted + t.http_head;
  const auto request_deadline = accepted + t.http_request;

  ReceiveChunk chunk;
  std::string buffer;
  HeadTerminatorScanner scanner;
  std::size_t terminator = 0;
  for (;;) {
    long n = receive_some(fd, chunk, buffer, HTTPServer::kHeadRead, std::min(head_deadline, request_deadline));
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

  while (rest.size() < length) {
    if (head->content_length > HTTPServer::kMaxBody ||
        rest.size() > static_cast<std::uint64_t>(HTTPServer::kMaxBody)) {
      respond(fd, chunk, too_large(), t);
      return;
    }
    long n = receive_some(fd, chunk, rest, HTTPServer::kBodyRead, request_deadline);
    if (rest.size() > static_cast<std::uint64_t>(HTTPServer::kMaxBody)) {
      respond(fd, chunk, too_large(), t);
      return;
    }
    if (rest.size() >= length) break;
    if (n <= 0) return;
  }
  rest.resize(length);

  HTTPResponse response = handler(make_request(std::move(*head), std::move(rest)));
  respond(fd, chunk, response, t);
}

void connection_main(std::shared_ptr<HTTPServer::Shared> shared, int fd) {
  set_current_thread_name("Quorvane HTTP connection");
  try {
    serve(fd, shared->handler);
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
}

HTTPServer::~HTTPServer() {
  stop();
  std::unique_lock<std::mutex> lock(shared_->mu);
  shared_->ending = true;
  for (int fd : shared_->open_fds) ::shutdown(fd, SHUT_RDWR);
  shared_->idle.wait_for(lock, timings().http_reply, [&] { return shared_->open_fds.empty(); });
}

std::size_t HTTPServer::active_connections() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->open_fds.size();
}

std::optional<std::string> HTTPServer::listen_once(const std::optional<LANBinding>& binding, std::uint16_t port,
                                                   std::uint16_t* bound_port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string(std::strerror(errno));
  auto failed = [&](int err) {
    ::close(fd);
    return UnixSocketError{"HTTP listener failed on port " + std::to_string(port) + ": " + std::strerror(err)}
        .description();
  };
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return failed(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (binding && ::inet_pton(AF_INET, binding->ip.c_str(), &addr.sin_addr) != 1) return failed(EINVAL);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return failed(errno);
  if (::listen(fd, SOMAXCONN) != 0) return failed(errno);
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return failed(errno);
  *bound_port = ntohs(addr.sin_port);
  listen_fd_ = fd;
  return std::nullopt;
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
      ::close(listen_fd_);
      listen_fd_ = -1;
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
  for (int& fd : {std::ref(listen_fd_), std::ref(wake_fds_[0]), std::ref(wake_fds_[1])}) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void HTTPServer::accept_loop() {
  set_current_thread_name("Quorvane HTTP listener");
  try {
    for (;;) {
      pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        log::errno_error(kModule, "listener poll failed", errno);
        return;
      }
      if (p[1].revents != 0) return;
      if (p[0].revents == 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE) {
          log::errno_error(kModule, "accept failed", errno);
          pollfd w{wake_fds_[0], POLLIN, 0};
          if (::poll(&w, 1, 100) > 0) return;  // back off until descriptors free up
        }
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(shared_->mu);
        if (shared_->open_fds.size() >= kMaxConnections || shared_->ending) {
          ::close(fd);
          continue;
        }
        shared_->open_fds.insert(fd);
      }
      try {
        std::thread(connection_main, shared_, fd).detach();
      } catch (const std::exception& e) {
        log::error(kModule, std::string("cannot start a connection thread: ") + e.what());
        shared_->close_connection(fd);
      }
    }
  } catch (...) {
    log::error(kModule, "listener stopped by an unexpected error");
  }
}

}  // namespace quorvane
