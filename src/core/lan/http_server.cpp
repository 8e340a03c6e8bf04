#include "lan/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "base/log.hpp"
#include "base/serial_queue.hpp"
#include "base/timings.hpp"
#include "base/unix_socket_error.hpp"
#include "lan/http_request_parser.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kModule = "http";
using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

/// epoll keys: the wake-up descriptor, the listeners, then connections.
constexpr std::uint64_t kWakeKey = 0;
constexpr std::uint64_t kFirstConnectionKey = 1u << 16;
/// How long accepting pauses when the process has no descriptor left.
constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);
constexpr std::uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;

/// Milliseconds left until `deadline` for epoll_wait, rounded up; 0 when passed.
int millis_until(TimePoint deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, 1 << 30));
}

HTTPRequest make_request(ParsedHead&& head) {
  HTTPRequest r;
  r.method = std::move(head.method);
  r.path = std::move(head.path);
  r.query = std::move(head.query);
  r.headers = std::move(head.headers);
  return r;
}

HTTPResponse too_large() { return HTTPResponse::error(413, "Payload Too Large", "request body too large"); }
HTTPResponse malformed() { return HTTPResponse::error(400, "Bad Request", "malformed request"); }

/// The address part of a peer: the key under which its connections with an
/// incomplete head are counted. An IPv4 peer on the dual-stack socket counts
/// as the same IPv4 address.
std::string peer_key(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    return "4" + std::string(reinterpret_cast<const char*>(&in->sin_addr), 4);
  }
  if (a.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    const char* bytes = reinterpret_cast<const char*>(&in6->sin6_addr);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return "4" + std::string(bytes + 12, 4);
    return "6" + std::string(bytes, 16);
  }
  return "?";
}

/// Keeps large request buffers out of the allocator's heap: glibc raises its
/// mmap threshold each time a large block is freed, after which buffers of a
/// few MiB are carved from the heap and their pages stay resident once
/// freed. Fixing the threshold at its default value keeps every buffer
/// above 128 KiB a mapping of its own, returned to the system when freed.
void keep_large_buffers_mapped() {
  static const bool done = [] { return ::mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1; }();
  (void)done;
}

/// Raises the soft limit on open descriptors (within the hard one) so that
/// the connection limit, not the descriptor limit, is what a busy server meets.
void make_room_for_connections() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return;
  const rlim_t want = 4096;
  if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < want) {
    r.rlim_cur = r.rlim_max == RLIM_INFINITY ? want : std::min(want, r.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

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
  std::string peer;
  Phase phase = Phase::head;
  /// Counted in its peer's tally of connections with an incomplete head.
  bool incomplete_head = true;
  /// In the epoll set, with `interest`.
  bool watched = true;
  std::uint32_t interest = kReadEvents;
  TimePoint request_deadline;
  std::optional<TimePoint> deadline;
  /// The head while it is read, then the body bytes.
  std::string buffer;
  /// Bytes of `buffer` counted in the loop's total of unauthorised bytes.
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

}  // namespace

/// The event loop, its connections and the threads that run the calls.
struct HTTPServer::Loop {
  explicit Loop(const Options& o, Handler h)
      : handler(std::move(h)), head_check(o.head_check), fast_route(o.fast_route) {}

  const Handler handler;
  const HeadCheck head_check;
  const std::function<bool(const HTTPRequest&)> fast_route;

  int epoll_fd = -1;
  int wake_fd = -1;
  std::thread thread;

  // Shared between the loop thread, the callers of stop and the destructor,
  // and the threads that make the calls; guarded by mu.
  std::mutex mu;
  std::condition_variable pool_ready;
  std::condition_variable settled;  // a call returned, or the listeners are closed
  std::deque<Job> pool_jobs;
  std::vector<Outcome> outcomes;
  bool loop_woken = false;
  int running_calls = 0;  // on the pool
  std::size_t idle_workers = 0;
  std::vector<std::thread> workers;
  bool stop_listening = false;
  bool listeners_closed = false;
  bool exit_loop = false;
  bool exit_workers = false;
  std::atomic<bool> ending{false};

  std::atomic<std::size_t> open{0};
  std::atomic<std::size_t> pool_running{0};
  std::atomic<std::size_t> heads_reading{0};

  // The loop thread's own.
  std::vector<int> listeners;
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
  std::uint64_t next_key = kFirstConnectionKey;
  std::set<std::pair<TimePoint, std::uint64_t>> timers;
  std::unordered_map<std::string, std::size_t> incomplete_by_peer;
  /// Keys of the connections with unauthorised bytes buffered, oldest first.
  std::set<std::uint64_t> holding;
  std::size_t buffered = 0;
  /// Connections whose call waits for a pool place.
  std::deque<std::uint64_t> waiting;
  std::optional<TimePoint> accept_paused_until;
  std::unique_ptr<char[]> scratch{new char[HTTPServer::kBodyRead]};

  ~Loop() {
    if (epoll_fd >= 0) ::close(epoll_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  /// Starts the loop on `listen_fds`; an error text when it cannot.
  std::optional<std::string> start(const std::vector<int>& listen_fds) {
    epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) return std::string(std::strerror(errno));
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) return std::string(std::strerror(errno));
    if (!add(wake_fd, kWakeKey, EPOLLIN)) return std::string(std::strerror(errno));
    listeners = listen_fds;
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      if (!add(listeners[i], i + 1, EPOLLIN)) return std::string(std::strerror(errno));
    }
    try {
      thread = std::thread([this] { run(); });
    } catch (const std::exception& e) {
      shut_down();
      return std::string(e.what());
    }
    return std::nullopt;
  }

  bool add(int fd, std::uint64_t key, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    return ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) == 0;
  }

  void wake_locked() {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(wake_fd, &one, sizeof one);
    (void)ignored;
  }

  /// Takes the listeners out of the loop; returns once they are.
  void close_listeners() {
    std::unique_lock<std::mutex> lock(mu);
    if (!thread.joinable() || exit_loop) return;
    stop_listening = true;
    wake_locked();
    settled.wait(lock, [&] { return listeners_closed; });
  }

  /// Ends the loop (closing every connection), then waits for every call
  /// still running and for the threads.
  void shut_down() {
    {
      std::lock_guard<std::mutex> lock(mu);
      ending = true;
      exit_loop = true;
      pool_jobs.clear();
      if (wake_fd >= 0) wake_locked();
    }
    if (thread.joinable()) thread.join();
    {
      std::unique_lock<std::mutex> lock(mu);
      // What the handler reaches may go as soon as the server does, so every
      // call under way is waited for, however long it takes.
      const auto patience = timings().http_reply;
      if (!settled.wait_for(lock, patience, [&] { return running_calls == 0; })) {
        log::warning(kModule, "waiting for " + std::to_string(running_calls) + " request handlers to return");
        settled.wait(lock, [&] { return running_calls == 0; });
      }
      exit_workers = true;
      pool_ready.notify_all();
    }
    for (std::thread& t : workers) t.join();
    workers.clear();
  }

  // ---- the calls' threads ----

  void work() {
    set_current_thread_name("Quorvane HTTP connection");
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      if (pool_jobs.empty()) {
        if (exit_workers) return;
        ++idle_workers;
        pool_ready.wait(lock);
        --idle_workers;
        continue;
      }
      Job job = std::move(pool_jobs.front());
      pool_jobs.pop_front();
      if (ending) continue;
      ++running_calls;
      lock.unlock();
      Outcome outcome = run_job(std::move(job));
      lock.lock();
      --running_calls;
      settled.notify_all();
      outcomes.push_back(std::move(outcome));
      if (!loop_woken) {
        loop_woken = true;
        wake_locked();
      }
    }
  }

  Outcome run_job(Job job) {
    Outcome o;
    o.key = job.key;
    try {
      if (job.call != Call::handle) {
        std::optional<HTTPResponse> refused = head_check(job.request, job.length);
        if (refused) {
          o.kind = Outcome::Kind::reply;
          o.bytes = refused->encode();
          return o;
        }
        if (job.call == Call::check) {
          o.kind = Outcome::Kind::go_on;
          o.request = std::move(job.request);
          return o;
        }
        if (ending) return o;
      }
      job.request.body = std::move(job.body);
      o.bytes = handler(job.request).encode();
      o.kind = Outcome::Kind::reply;
    } catch (const std::exception& e) {
      log::error(kModule, std::string("request handling failed: ") + e.what());
    } catch (...) {
      log::error(kModule, "request handling failed");
    }
    return o;
  }

  /// Queues `job` (mu held); starts a pool thread when none is free.
  void post_locked(Job&& job) {
    pool_jobs.push_back(std::move(job));
    // Each idle thread takes one queued job; a job beyond them gets a thread.
    if (pool_jobs.size() > idle_workers && workers.size() < HTTPServer::kMaxRunningHandlers) {
      try {
        workers.emplace_back([this] { work(); });
        return;
      } catch (const std::exception& e) {
        log::error(kModule, std::string("cannot start a request thread: ") + e.what());
        if (workers.empty()) {
          // No thread will ever take it: the connection is dropped.
          Outcome o;
          o.key = pool_jobs.back().key;
          pool_jobs.pop_back();
          outcomes.push_back(std::move(o));
          if (!loop_woken) {
            loop_woken = true;
            wake_locked();
          }
          return;
        }
      }
    }
    pool_ready.notify_one();
  }

  // ---- the loop thread ----

  void run() {
    set_current_thread_name("Quorvane HTTP listener");
    epoll_event events[256];
    for (;;) {
      std::optional<TimePoint> next;
      if (!timers.empty()) next = timers.begin()->first;
      if (accept_paused_until && (!next || *accept_paused_until < *next)) next = accept_paused_until;
      int n = ::epoll_wait(epoll_fd, events, 256, next ? millis_until(*next) : -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        log::errno_error(kModule, "event loop failed", errno);
        break;
      }
      bool woken = false;
      for (int i = 0; i < n; ++i) {
        const std::uint64_t key = events[i].data.u64;
        if (key == kWakeKey) {
          woken = true;
        } else if (key < kFirstConnectionKey) {
          if (key - 1 < listeners.size()) accept_from(listeners[key - 1]);
        } else {
          on_event(key);
        }
      }
      if (woken && !take_messages()) break;
      expire(SteadyClock::now());
    }
    for (auto& [key, c] : connections) {
      ::shutdown(c->fd, SHUT_RDWR);
      ::close(c->fd);
    }
    connections.clear();
    open = 0;
    heads_reading = 0;
    std::lock_guard<std::mutex> lock(mu);
    listeners_closed = true;
    settled.notify_all();
  }

  /// Handles the outcomes and commands that arrived; false when the loop is to end.
  bool take_messages() {
    std::uint64_t count = 0;
    ssize_t ignored = ::read(wake_fd, &count, sizeof count);
    (void)ignored;
    std::vector<Outcome> got;
    bool close_now = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (exit_loop) return false;
      got.swap(outcomes);
      loop_woken = false;
      close_now = stop_listening && !listeners_closed;
    }
    if (close_now) {
      for (int fd : listeners) ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
      listeners.clear();
      accept_paused_until.reset();
      std::lock_guard<std::mutex> lock(mu);
      listeners_closed = true;
      settled.notify_all();
    }
    for (Outcome& o : got) {
      --pool_running;
      auto it = connections.find(o.key);
      if (it != connections.end()) settle(*it->second, o);
    }
    start_waiting();
    return true;
  }

  void accept_from(int listen_fd) {
    for (int i = 0; i < 64; ++i) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          log::errno_error(kModule, "accept failed", errno);
          pause_accepting();
        }
        return;
      }
      admit(fd, addr);
    }
  }

  void pause_accepting() {
    for (int fd : listeners) {
      epoll_event ev{};
      ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &ev);
    }
    accept_paused_until = SteadyClock::now() + kAcceptBackOff;
  }

  void resume_accepting() {
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i + 1;
      ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listeners[i], &ev);
    }
    accept_paused_until.reset();
  }

  void admit(int fd, const sockaddr_storage& addr) {
    if (connections.size() >= HTTPServer::kMaxConnections) {
      ::close(fd);
      return;
    }
    auto owned = std::make_unique<Connection>();
    Connection& c = *owned;
    c.key = next_key++;
    c.fd = fd;
    c.incomplete_head = false;
    if (!add(fd, c.key, kReadEvents)) {
      ::close(fd);
      return;
    }
    const Timings t = timings();
    const TimePoint now = SteadyClock::now();
    c.request_deadline = now + t.http_request;
    set_timer(c, std::min(now + t.http_head, c.request_deadline));
    connections.emplace(c.key, std::move(owned));
    open = connections.size();

    // A head that is already there is read at once; only a connection whose
    // head is still incomplete after that counts against its address.
    const std::uint64_t key = c.key;
    read_head(c);
    if (connections.count(key) == 0 || c.phase != Phase::head) return;
    std::string peer = peer_key(addr);
    std::size_t& incomplete = incomplete_by_peer[peer];
    if (incomplete >= HTTPServer::kMaxIncompleteHeadsPerPeer) return close(c);
    ++incomplete;
    ++heads_reading;
    c.incomplete_head = true;
    c.peer = std::move(peer);
  }

  void on_event(std::uint64_t key) {
    auto it = connections.find(key);
    if (it == connections.end()) return;
    Connection& c = *it->second;
    switch (c.phase) {
      case Phase::head:
        read_head(c);
        break;
      case Phase::body:
        read_body(c);
        break;
      case Phase::writing:
        write_some(c);
        break;
      case Phase::lingering:
        drain(c);
        break;
      case Phase::checking:
      case Phase::waiting:
      case Phase::handling:
        // Nothing is read while a call is due; watch again when it returns.
        unwatch(c);
        break;
    }
  }

  /// One receive into the scratch buffer: the byte count, 0 at the end of
  /// input, -1 on an error, -2 when nothing is there yet.
  long receive(Connection& c, std::size_t max) {
    for (;;) {
      ssize_t n = ::recv(c.fd, scratch.get(), max, 0);
      if (n >= 0) return static_cast<long>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
      return -1;
    }
  }

  void read_head(Connection& c) {
    long n = receive(c, HTTPServer::kHeadRead);
    if (n == -2) return;
    if (n == -1) return close(c);
    c.buffer.append(scratch.get(), static_cast<std::size_t>(n));
    if (std::optional<std::size_t> at = c.scanner.find(c.buffer)) return head_read(c, *at);
    if (n == 0 || c.buffer.size() > HTTPServer::kMaxHeadBuffer) return close(c);
    hold(c);
  }

  void head_read(Connection& c, std::size_t terminator) {
    release_incomplete_head(c);
    std::optional<ParsedHead> head = parse_head(std::string_view(c.buffer).substr(0, terminator));
    if (!head) return respond(c, malformed().encode());
    c.buffer = c.buffer.substr(terminator + 4);
    c.length = static_cast<std::uint64_t>(head->content_length);
    if (c.buffer.size() < c.length && head->content_length > HTTPServer::kMaxBody) {
      return respond(c, too_large().encode());
    }
    c.request = make_request(std::move(*head));
    c.fast = false;
    if (fast_route) {
      try {
        c.fast = fast_route(c.request);
      } catch (...) {
        c.fast = false;
      }
    }
    if (!hold(c)) return;
    const bool complete = c.buffer.size() >= c.length;
    if (head_check) {
      c.call = complete ? Call::check_then_handle : Call::check;
      return begin_call(c);
    }
    if (complete) {
      c.call = Call::handle;
      return begin_call(c);
    }
    to_body(c);
  }

  void to_body(Connection& c) {
    // One allocation for the declared body (at most the body limit here);
    // only the pages its bytes reach are ever touched.
    c.buffer.reserve(c.length);
    c.phase = Phase::body;
    set_timer(c, c.request_deadline);
    watch(c, kReadEvents);
  }

  void read_body(Connection& c) {
    long n = receive(c, HTTPServer::kBodyRead);
    if (n == -2) return;
    if (n == -1) return close(c);
    c.buffer.append(scratch.get(), static_cast<std::size_t>(n));
    // Surplus beyond the declared length counts towards the limit too.
    if (c.buffer.size() > static_cast<std::uint64_t>(HTTPServer::kMaxBody)) return respond(c, too_large().encode());
    if (c.buffer.size() >= c.length) {
      c.call = Call::handle;
      return begin_call(c);
    }
    if (n == 0) return close(c);
    hold(c);
  }

  /// Makes the connection's due call: a fast one at once on this thread,
  /// any other on the pool, or has it wait for a pool place.
  void begin_call(Connection& c) {
    clear_timer(c);
    const bool handles = c.call != Call::check;
    if (!c.fast && pool_running >= HTTPServer::kMaxRunningHandlers) {
      c.phase = Phase::waiting;
      waiting.push_back(c.key);
      return;
    }
    c.phase = handles ? Phase::handling : Phase::checking;
    Job job;
    job.key = c.key;
    job.call = c.call;
    job.length = static_cast<std::int64_t>(c.length);
    job.request = std::move(c.request);
    c.request = HTTPRequest();
    if (handles) {
      c.buffer.resize(c.length);
      job.body = std::move(c.buffer);
      c.buffer = std::string();
      release(c);
    }
    if (c.fast) {
      Outcome outcome = run_job(std::move(job));
      return settle(c, outcome);
    }
    ++pool_running;
    std::lock_guard<std::mutex> lock(mu);
    post_locked(std::move(job));
  }

  void start_waiting() {
    while (pool_running < HTTPServer::kMaxRunningHandlers && !waiting.empty()) {
      std::uint64_t key = waiting.front();
      waiting.pop_front();
      auto it = connections.find(key);
      if (it != connections.end() && it->second->phase == Phase::waiting) begin_call(*it->second);
    }

  }

  void settle(Connection& c, Outcome& o) {
    switch (o.kind) {
      case Outcome::Kind::drop:
        return close(c);
      case Outcome::Kind::reply:
        return respond(c, std::move(o.bytes));
      case Outcome::Kind::go_on:
        c.request = std::move(o.request);
        if (c.buffer.size() >= c.length) {
          c.call = Call::handle;
          return begin_call(c);
        }
        return to_body(c);
    }
  }

  /// Writes the reply, then closes gracefully: our side is shut for writing
  /// and whatever the peer still sends is read and dropped for a short
  /// while, so that unread request bytes do not turn the close into a reset
  /// that could destroy the reply before the peer reads it.
  void respond(Connection& c, std::string bytes) {
    release_incomplete_head(c);
    c.buffer = std::string();
    c.request = HTTPRequest();
    release(c);
    c.out = std::move(bytes);
    c.sent = 0;
    c.phase = Phase::writing;
    set_timer(c, SteadyClock::now() + timings().http_reply);
    write_some(c);
  }

  void write_some(Connection& c) {
    while (c.sent < c.out.size()) {
      ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
      if (n > 0) {
        c.sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return watch(c, EPOLLOUT);
      return close(c);  // a send error ends the connection all the same
    }
    c.out = std::string();
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Phase::lingering;
    set_timer(c, SteadyClock::now() + timings().http_linger);
    watch(c, kReadEvents);
  }

  void drain(Connection& c) {
    long n = receive(c, HTTPServer::kBodyRead);
    if (n == -1 || n == 0) close(c);
  }

  void watch(Connection& c, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = c.key;
    if (!c.watched) {
      if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, c.fd, &ev) != 0) return close(c);
      c.watched = true;
    } else if (c.interest != events) {
      if (::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c.fd, &ev) != 0) return close(c);
    }
    c.interest = events;
  }

  void unwatch(Connection& c) {
    if (!c.watched) return;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
    c.watched = false;
  }

  void release_incomplete_head(Connection& c) {
    if (!c.incomplete_head) return;
    c.incomplete_head = false;
    --heads_reading;
    auto it = incomplete_by_peer.find(c.peer);
    if (it != incomplete_by_peer.end() && --it->second == 0) incomplete_by_peer.erase(it);
  }

  /// Counts the connection's buffer as unauthorised bytes; beyond the total
  /// limit closes the newest connections holding such bytes. False when that
  /// closed `c` itself.
  bool hold(Connection& c) {
    const std::size_t now = c.buffer.size();
    buffered = buffered - c.accounted + now;
    if (c.accounted == 0 && now > 0) holding.insert(c.key);
    if (c.accounted > 0 && now == 0) holding.erase(c.key);
    c.accounted = now;
    const std::uint64_t mine = c.key;
    bool still_open = true;
    while (buffered > HTTPServer::kMaxUnauthorizedBytes && !holding.empty()) {
      const std::uint64_t newest = *holding.rbegin();
      if (newest == mine) still_open = false;
      log::debug(kModule, "unauthorised request bytes over their limit: closing the newest connection");
      close(*connections.at(newest));
    }
    return still_open;
  }

  void release(Connection& c) {
    if (c.accounted == 0) return;
    buffered -= c.accounted;
    c.accounted = 0;
    holding.erase(c.key);
  }

  void set_timer(Connection& c, TimePoint at) {
    clear_timer(c);
    c.deadline = at;
    timers.insert({at, c.key});
  }

  void clear_timer(Connection& c) {
    if (!c.deadline) return;
    timers.erase({*c.deadline, c.key});
    c.deadline.reset();
  }

  void expire(TimePoint now) {
    while (!timers.empty() && timers.begin()->first <= now) {
      auto it = connections.find(timers.begin()->second);
      if (it == connections.end()) {
        timers.erase(timers.begin());
        continue;
      }
      close(*it->second);
    }
    if (accept_paused_until && *accept_paused_until <= now) resume_accepting();
  }

  void close(Connection& c) {
    release_incomplete_head(c);
    release(c);
    clear_timer(c);
    ::close(c.fd);  // leaves the epoll set with it
    const std::uint64_t key = c.key;
    connections.erase(key);
    open = connections.size();
    if (accept_paused_until) resume_accepting();
  }
};

HTTPServer::HTTPServer(std::uint16_t port, std::optional<LANBinding> lan_interface, Handler handler)
    : HTTPServer(port, std::move(lan_interface), std::move(handler), Options{}) {}

HTTPServer::HTTPServer(std::uint16_t port, std::optional<LANBinding> lan_interface, Handler handler,
                       Options options)
    : preferred_port_(port),
      lan_interface_(std::move(lan_interface)),
      options_(std::move(options)),
      loop_(std::make_unique<Loop>(options_, std::move(handler))) {}

HTTPServer::~HTTPServer() {
  stop();
  loop_->shut_down();
}

std::size_t HTTPServer::active_connections() const { return loop_->open.load(); }

std::size_t HTTPServer::running_handlers() const { return loop_->pool_running.load(); }

std::size_t HTTPServer::reading_heads() const { return loop_->heads_reading.load(); }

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
  int fd = ::socket(e.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
    make_room_for_connections();
    keep_large_buffers_mapped();
    if (std::optional<std::string> failed = loop_->start(listen_fds_)) {
      close_listeners();
      return Result<Started>::error("HTTP server failed on all attempts: " + *failed);
    }
    return Started{bound, a.binding.has_value()};
  }
  return Result<Started>::error("HTTP server failed on all attempts: " + last_error);
}

void HTTPServer::stop() {
  loop_->close_listeners();
  close_listeners();
}

}  // namespace quorvane
