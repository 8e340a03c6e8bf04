// A tiny HTTP/1.1 server on 127.0.0.1 for tests: serves fixed bodies by
// path, one request per connection, and can leave a path unanswered (the
// connection stays open until the server stops). Requests are handled one at
// a time on the server's own thread. Routes may be changed while it runs.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::test {

class LoopbackHttpServer {
 public:
  // What a path answers with. The defaults give an empty 200 reply.
  struct Route {
    int status = 200;
    std::string body;
    bool stall = false;  ///< never answer
  };

  LoopbackHttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so several servers and parallel test runs do not
    // collide. getsockname below reads back the chosen one.
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket is listening and port_ is set, because serve() uses them at
    // once.
    thread_ = std::thread([this] { serve(); });
  }

  // The order matters: the flag is set before shutdown wakes the blocked accept, so the loop sees
  // it and returns. The sockets are closed after the join, when the thread can no longer use them
  // or add to held_.
  ~LoopbackHttpServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    for (int c : held_) ::close(c);
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  void set(const std::string& path, Route route) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_[path] = std::move(route);
  }

  /// "http://127.0.0.1:<port><path>"
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  int requests() const { return requests_.load(); }

 private:
  void serve() {
    while (!stopping_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopping_) return;
        continue;
      }
      handle(c);
    }
  }

  void handle(int c) {
    std::string head;
    char buf[4096];
    // Reads up to the blank line that ends the headers; a request body is not looked at.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    // Counted before the reply is sent, so a client that has its answer is already included in
    // requests().
    ++requests_;
    std::string path;
    auto sp = head.find(' ');
    if (sp != std::string::npos) {
      auto sp2 = head.find(' ', sp + 1);
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so two characters from position 4 give
      // "/a".
      path = head.substr(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1);
    }
    Route route{404, "not found", false};
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = routes_.find(path);
      // The route is copied under the lock, so sending does not block set().
      if (it != routes_.end()) route = it->second;
    }
    if (route.stall) {
      held_.push_back(c);
      return;
    }
    std::string reply = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nContent-Length: " +
                        std::to_string(route.body.size()) + "\r\nConnection: close\r\n\r\n" + route.body;
    std::size_t sent = 0;
    while (sent < reply.size()) {
      // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a client that hung
      // up into an error instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex mu_;
  std::map<std::string, Route> routes_;  // guarded by mu_
  std::vector<int> held_;                // server thread only
  std::thread thread_;
};

}  // namespace quorvane::test
