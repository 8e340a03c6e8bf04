// The HTTP server's event loop: one thread that accepts and reads
// connections, keeps their time limits and the limits on untrusted peers,
// writes replies, and hands handler and head-check calls to a pool of
// threads. Internal to the server (see lan/http_server.hpp for the
// behaviour it implements).
//
// Threads: `start`, `close_listeners` and `shut_down` are called by the
// server's owner; the counters may be read from any thread; everything else
// belongs to the loop thread, except what is marked "guarded by mu", which
// the pool threads share.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lan/http_peer_tally.hpp"
#include "lan/http_request_parser.hpp"
#include "lan/http_server.hpp"

namespace quorvane {

namespace http_loop {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

enum class Phase {
  head,      // reading the head
  checking,  // the head check runs; nothing is read meanwhile
  body,      // reading the body
  waiting,   // a call is due but every pool place is taken
  handling,  // the handler runs
  writing,   // sending the reply
  lingering  // reply sent and our side shut: dropping what the peer still sends
};

/// Which calls a connection's next job makes.
enum class Call { check, check_then_handle, handle };

struct Connection {
  std::uint64_t key = 0;
  int fd = -1;
  /// The peer's address, the key of its tally.
  std::string peer;
  Phase phase = Phase::head;
  /// Counted among the open connections whose head is not complete.
  bool incomplete_head = true;
  /// Counted in its address's tally of untrusted connections.
  bool untrusted = true;
  /// Holds a reserve place: closed unless its head shows a valid credential.
  bool reserve = false;
  /// In the epoll set, with `interest`.
  bool watched = true;
  std::uint32_t interest = 0;
  TimePoint request_deadline;
  std::optional<TimePoint> deadline;
  /// The head while it is read, then the body bytes.
  std::string buffer;
  /// Bytes of `buffer` counted in the loop's total of untrusted bytes.
  std::size_t accounted = 0;
  HeadTerminatorScanner scanner;
  /// The head's fields once it is read (no body).
  HTTPRequest request;
  std::uint64_t length = 0;
  bool fast = false;
  Call call = Call::handle;
  std::string out;
  std::size_t sent = 0;
};

struct Job {
  std::uint64_t key = 0;
  Call call = Call::handle;
  HTTPRequest request;
  std::string body;
  std::int64_t length = 0;
};

struct Outcome {
  enum class Kind { reply, go_on, drop };
  std::uint64_t key = 0;
  Kind kind = Kind::drop;
  /// The encoded reply (kind reply).
  std::string bytes;
  /// The head handed back after a head check let it through (kind go_on).
  HTTPRequest request;
};

}  // namespace http_loop

/// The event loop, its connections and the threads that run the calls.
struct HTTPServer::Loop {
  using Connection = http_loop::Connection;
  using Outcome = http_loop::Outcome;
  using Job = http_loop::Job;
  using Phase = http_loop::Phase;
  using TimePoint = http_loop::TimePoint;

  Loop(const Options& o, Handler h);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  /// Starts the loop on `listen_fds` with a table of `table` places; an
  /// error text when it cannot.
  std::optional<std::string> start(const std::vector<int>& listen_fds, std::size_t table);
  /// Takes the listeners out of the loop; returns once they are.
  void close_listeners();
  /// Ends the loop (closing every connection), then waits for every call
  /// still running and for the threads.
  void shut_down();

  std::atomic<std::size_t> open{0};
  std::atomic<std::size_t> pool_running{0};
  std::atomic<std::size_t> heads_reading{0};
  std::atomic<std::size_t> untrusted_open{0};
  std::atomic<std::size_t> table_size{0};

 private:
  // The pool threads.
  void work();
  Outcome run_job(Job job);
  void post_locked(Job&& job);
  void wake_locked();

  // The loop thread.
  bool add(int fd, std::uint64_t key, std::uint32_t events);
  void run();
  bool take_messages();
  void accept_from(int listen_fd);
  void pause_accepting();
  void resume_accepting();
  void admit(int fd, const sockaddr_storage& addr);
  void on_event(std::uint64_t key);
  long receive(Connection& c, std::size_t max);
  void read_head(Connection& c);
  void head_read(Connection& c, std::size_t terminator);
  void to_body(Connection& c);
  void read_body(Connection& c);
  void begin_call(Connection& c);
  void start_waiting();
  void settle(Connection& c, Outcome& o);
  void respond(Connection& c, std::string bytes);
  void write_some(Connection& c);
  void drain(Connection& c);
  void enter(Connection& c, Phase phase);
  void watch(Connection& c, std::uint32_t events);
  void unwatch(Connection& c);
  void release_incomplete_head(Connection& c);
  void trust(Connection& c);
  bool hold(Connection& c);
  void release(Connection& c);
  void set_timer(Connection& c, TimePoint at);
  void clear_timer(Connection& c);
  void expire(TimePoint now);
  void close(Connection& c);

  const Handler handler;
  const HeadCheck head_check;
  const std::function<bool(const HTTPRequest&)> fast_route;
  const std::function<bool(const HTTPRequest&)> trusted;

  int epoll_fd = -1;
  int wake_fd = -1;
  std::thread thread;

  std::mutex mu;
  std::condition_variable pool_ready;                 // guarded by mu
  std::condition_variable settled;                    // a call returned, or the listeners are closed
  std::deque<Job> pool_jobs;                          // guarded by mu
  std::vector<Outcome> outcomes;                      // guarded by mu
  bool loop_woken = false;                            // guarded by mu
  int running_calls = 0;                              // guarded by mu; on the pool
  std::size_t idle_workers = 0;                       // guarded by mu
  std::vector<std::thread> workers;                   // guarded by mu
  bool stop_listening = false;                        // guarded by mu
  bool listeners_closed = false;                      // guarded by mu
  bool exit_loop = false;                             // guarded by mu
  bool exit_workers = false;                          // guarded by mu
  std::atomic<bool> ending{false};

  std::vector<int> listeners;
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
  std::uint64_t next_key;
  std::set<std::pair<TimePoint, std::uint64_t>> timers;
  HTTPPeerTally peers;
  /// Keys of the connections with untrusted bytes buffered, oldest first.
  std::set<std::uint64_t> holding;
  std::size_t buffered = 0;
  /// Connections whose call waits for a pool place.
  std::deque<std::uint64_t> waiting;
  std::optional<TimePoint> accept_paused_until;
  std::unique_ptr<char[]> scratch;
};

}  // namespace quorvane
