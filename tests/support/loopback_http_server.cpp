/*
 * Serves HTTP on a loopback port, with one thread accepting and one more thread for each
 * connection. A connection carries a single request: it is read and parsed, answered by a handler
 * or the route table, recorded, replied to and closed. `mu_` guards the routes, the recorded
 * requests and the list of connection threads. Stopping first ends the accepting thread, then
 * wakes and joins the connections.
 */
#include "support/loopback_http_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>


namespace quorvane::test {

namespace {

/// How long a connection may take to deliver its request.
constexpr int kReadLimitMs = 30000;

// False on a timeout, an error or the peer's end of sending. The limit starts anew with each call.
bool read_some(int fd, std::string& buffer) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, kReadLimitMs) <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // `send` may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
    // gone into an error return instead of a SIGPIPE that would end the test.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

/// The request in `buffer` (which holds at least the head), reading the
/// rest of its body from `fd`.
LoopbackRequest parse(int fd, std::string buffer) {
  const std::size_t head_end = buffer.find("\r\n\r\n") + 4;
  LoopbackRequest request;
  request.head = buffer.substr(0, head_end);
  const std::size_t line_end = request.head.find("\r\n");
  const std::string line = request.head.substr(0, line_end);
  const std::size_t sp = line.find(' ');
  request.method = line.substr(0, sp);
  if (sp != std::string::npos) {
    const std::size_t sp2 = line.find(' ', sp + 1);
    request.target = line.substr(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1);
  }
  // `head_end - 2` is where the blank line starts. For "GET /a HTTP/1.1\r\nHost: x\r\n\r\n",
  // `line_end` is 15 and `head_end` 28: the one header is read at 17, then `pos` becomes 26 and
  // the loop ends.
  for (std::size_t pos = line_end + 2; pos < head_end - 2;) {
    const std::size_t next = request.head.find("\r\n", pos);
    const std::string header = request.head.substr(pos, next - pos);
    if (const std::size_t colon = header.find(':'); colon != std::string::npos) {
      std::string name = header.substr(0, colon);
      // Lower-case keys let the "content-length" lookup below work however the client spelled it.
      // A repeated header keeps its last value.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = header.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers[name] = value;
    }
    pos = next + 2;
  }
  std::size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    length = static_cast<std::size_t>(std::strtoul(it->second.c_str(), nullptr, 10));
  }
  // The reads that completed the head may have brought some of the body too. Without a
  // Content-Length nothing more is read; if the client stops early, the body stays short.
  request.body = buffer.substr(head_end);
  while (request.body.size() < length && read_some(fd, request.body)) {
  }
  return request;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(Handler{}) {}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) { open_listener(); }

LoopbackHttpServer::LoopbackHttpServer(PacedHandler handler) : paced_handler_(std::move(handler)) { open_listener(); }

void LoopbackHttpServer::open_listener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left 0, so the system picks a free one and `getsockname` reads it back for `url`.
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 64) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, as the loop needs a listening socket.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

void LoopbackHttpServer::stop() {
  if (stopping_.exchange(true)) return;
  // Wakes the thread blocked in `accept4`, which then sees `stopping_` and returns. The descriptor
  // is closed only after the join, so that its number cannot be reused while that thread still
  // uses it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  if (fd_ >= 0) ::close(fd_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mu_);
    // The accepting thread has ended, so no connection can be added after the swap. Taking `mu_`
    // after setting `stopping_` also means a waiter either sees the flag or is already waiting
    // when notified. The joins happen without the lock because `serve` takes it.
    connections.swap(connections_);
  }
  stopped_.notify_all();
  for (std::thread& t : connections) t.join();
}

void LoopbackHttpServer::set(const std::string& path, Route route) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(route);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<LoopbackRequest> LoopbackHttpServer::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::vector<std::string> LoopbackHttpServer::heads() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const LoopbackRequest& r : received_) out.push_back(r.head);
  return out;
}

void LoopbackHttpServer::accept_loop() {
  while (!stopping_) {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mu_);
    connections_.emplace_back([this, c] { serve(c); });
  }
}

void LoopbackHttpServer::serve(int fd) {
  std::string buffer;
  while (buffer.find("\r\n\r\n") == std::string::npos) {
    if (!read_some(fd, buffer)) {
      ::close(fd);
      return;
    }
  }
  LoopbackRequest request = parse(fd, std::move(buffer));
  bool stall = false;
  PacedReply paced;
  if (paced_handler_) {
    paced = paced_handler_(request);
  } else {
    paced.parts.push_back(handler_ ? handler_(request) : route_reply(request, stall));
  }
  {
    std::lock_guard lock(mu_);
    // Recorded before any reply is sent, so a client that has its answer can count on finding its
    // request in `received`.
    received_.push_back(request);
  }
  ++requests_;
  if (stall) {
    std::unique_lock lock(mu_);
    // A stalled route sends nothing and keeps the connection open until `stop`.
    stopped_.wait(lock, [this] { return stopping_.load(); });
  } else {
    for (std::size_t i = 0; i < paced.parts.size(); ++i) {
      // The pause falls between parts: three parts have two pauses. A stop during one drops the
      // remaining parts.
      if (i > 0 && paced.pause.count() > 0) {
        std::unique_lock lock(mu_);
        if (stopped_.wait_for(lock, paced.pause, [this] { return stopping_.load(); })) break;
      }
      send_all(fd, paced.parts[i]);
    }
  }
  ::close(fd);
}

std::string LoopbackHttpServer::route_reply(const LoopbackRequest& request, bool& stall) {
  // The reply when no route matches. The whole target is compared, query included, so "/a?x=1"
  // does not find "/a".
  Route route{404, "not found", "", false};
  {
    std::lock_guard lock(mu_);
    // Copied under the lock, so `set` may replace the route while this reply is being built.
    if (auto it = routes_.find(request.target); it != routes_.end()) route = it->second;
  }
  stall = route.stall;
  return "HTTP/1.1 " + std::to_string(route.status) + " X\r\nContent-Length: " + std::to_string(route.body.size()) +
         "\r\n" + route.extra_head + "Connection: close\r\n\r\n" + route.body;
}

}  // namespace quorvane::test
