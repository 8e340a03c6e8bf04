// The tests' one HTTP/1.1 server on 127.0.0.1 (an ephemeral port): answers
// each request from a table of fixed replies by path, or from a handler
// (whose reply may come in parts with a pause between them, as a stream
// does), and records every request it read. One request per connection, each
// connection on a thread of its own; a route may stall (its connection is
// held open, unanswered, until the server stops). Routes may change while
// it runs. Thread-safe; `stop` (or the destructor) closes the listener, so
// later connections are refused, and waits for every connection's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::test {

/// One request as the server read it.
struct LoopbackRequest {
  std::string head;    ///< the request line and header lines, up to and including the blank line
  std::string method;  ///< "GET"
  std::string target;  ///< "/v1/models?x=1"
  std::map<std::string, std::string> headers;  ///< names in lower case, values without leading spaces
  std::string body;    ///< "Content-Length" bytes after the head
};

class LoopbackHttpServer {
 public:
  /// A fixed reply: "HTTP/1.1 <status> X", Content-Length, `extra_head`
  /// (whole lines, e.g. "Location: /x\r\n"), "Connection: close", `body`.
  struct Route {
    Route(int status_ = 200, std::string body_ = {}, std::string extra_head_ = {}, bool stall_ = false)
        : status(status_), body(std::move(body_)), extra_head(std::move(extra_head_)), stall(stall_) {}

    int status = 200;
    std::string body;
    std::string extra_head;
    bool stall = false;  ///< never answer
  };
  /// The whole reply to send for a request.
  using Handler = std::function<std::string(const LoopbackRequest&)>;
  /// A reply sent part after part, `pause` between two parts (cut short
  /// when the server stops).
  struct PacedReply {
    std::vector<std::string> parts;
    std::chrono::milliseconds pause{0};
  };
  using PacedHandler = std::function<PacedReply(const LoopbackRequest&)>;

  /// Answers from the route table (404 "not found" for any other path).
  LoopbackHttpServer();
  /// Answers every request with `handler`, called on the connection's thread.
  explicit LoopbackHttpServer(Handler handler);
  /// Answers every request with `handler`'s parts, called on the connection's thread.
  explicit LoopbackHttpServer(PacedHandler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  void stop();
  void set(const std::string& path, Route route);

  int port() const { return port_; }
  /// "http://127.0.0.1:<port><path>"
  std::string url(const std::string& path) const;

  /// Every request read so far, oldest first.
  std::vector<LoopbackRequest> received() const;
  /// Their heads, oldest first.
  std::vector<std::string> heads() const;
  /// How many requests were read.
  int requests() const { return requests_.load(); }

 private:
  /// Opens the listener and starts accepting.
  void open_listener();
  void accept_loop();
  void serve(int fd);
  std::string route_reply(const LoopbackRequest& request, bool& stall);

  Handler handler_;
  PacedHandler paced_handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex mu_;
  std::condition_variable stopped_;
  std::map<std::string, Route> routes_;     // guarded by mu_
  std::vector<LoopbackRequest> received_;   // guarded by mu_
  std::vector<std::thread> connections_;    // guarded by mu_
  std::thread acceptor_;
};

}  // namespace quorvane::test
