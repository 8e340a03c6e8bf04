/*
 * Runs HTTP connections as state machines on one epoll thread. A connection enters through
 * accept_from() and admit(), moves through read_head(), head_read() and, if needed, read_body(),
 * and begin_call() then turns it into a Job. Pool threads run jobs in work() and push Outcomes,
 * which an eventfd announces; take_messages() hands them to settle(), which continues, answers or
 * closes the connection. Fast routes run their job directly on the loop thread. Jobs, outcomes and
 * the stop flags are shared under mu, while connections, timers and the tallies of untrusted peers
 * are changed by the loop thread alone.
 */
#include "lan/http_event_loop.hpp"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "base/log.hpp"
#include "base/serial_queue.hpp"
#include "base/timings.hpp"

namespace quorvane {

namespace {

using http_loop::Call;
using http_loop::Phase;
using http_loop::SteadyClock;
using http_loop::TimePoint;

constexpr std::string_view kModule = "http";

/// epoll keys: the wake-up descriptor, the listeners, then connections.
constexpr std::uint64_t kWakeKey = 0;
// Listeners use their index plus 1 as key, which must stay below this value. Connection keys count
// up from here and are not reused, so a late event or outcome for a closed connection finds
// nothing.
constexpr std::uint64_t kFirstConnectionKey = 1u << 16;
/// How long accepting pauses when the process has no descriptor left.
constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);
constexpr std::uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;

/// Milliseconds left until `deadline` for epoll_wait, rounded up; 0 when passed.
int millis_until(TimePoint deadline) {
  // Rounding up keeps epoll_wait from returning just before the deadline and spinning: 0.3 ms left
  // becomes 1, not 0. The cap below keeps the value within an int.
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

/// The address part of a peer: the key under which its untrusted
/// connections are counted. An IPv4 peer on the dual-stack socket counts as
/// the same IPv4 address.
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

/// Phases in which a connection waits on its peer.
bool idle(Phase p) { return p == Phase::head || p == Phase::body || p == Phase::writing || p == Phase::lingering; }

}  // namespace

HTTPServer::Loop::Loop(const Options& o, Handler h)
    : handler(std::move(h)),
      head_check(o.head_check),
      fast_route(o.fast_route),
      trusted(o.trusted),
      next_key(kFirstConnectionKey),
      scratch(new char[HTTPServer::kBodyRead]) {}

// Closes only the two descriptors created in start(); the listening sockets are not closed here.
// Destroying a joinable std::thread ends the process, so after a successful start() shut_down()
// has to come first.
HTTPServer::Loop::~Loop() {
  if (epoll_fd >= 0) ::close(epoll_fd);
  if (wake_fd >= 0) ::close(wake_fd);
}

std::optional<std::string> HTTPServer::Loop::start(const std::vector<int>& listen_fds, std::size_t table) {
  table_size = std::max<std::size_t>(table, 1);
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
    // The thread starts last, because run() uses the epoll set, the wake-up descriptor and the
    // listeners without a lock.
    thread = std::thread([this] { run(); });
  } catch (const std::exception& e) {
    shut_down();
    return std::string(e.what());
  }
  return std::nullopt;
}

bool HTTPServer::Loop::add(int fd, std::uint64_t key, std::uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = key;
  return ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void HTTPServer::Loop::wake_locked() {
  std::uint64_t one = 1;
  // The result can be ignored: a non-blocking eventfd refuses the write only when its counter is
  // nearly full, and then it is readable and wakes the loop anyway.
  ssize_t ignored = ::write(wake_fd, &one, sizeof one);
  (void)ignored;
}

void HTTPServer::Loop::close_listeners() {
  std::unique_lock<std::mutex> lock(mu);
  // Without a running loop nobody would answer the request below, so there is nothing to wait for.
  if (!thread.joinable() || exit_loop) return;
  stop_listening = true;
  wake_locked();
  settled.wait(lock, [&] { return listeners_closed; });
}

// The order matters. The loop thread is joined first, since it alone posts jobs and adds workers;
// then the running calls are awaited; only then are the workers told to leave. They are joined
// without mu, because each needs it to get out of its wait.
void HTTPServer::Loop::shut_down() {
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
    // The time limit decides only when a warning is logged; the wait after it has no limit.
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

void HTTPServer::Loop::work() {
  set_current_thread_name("Quorvane HTTP connection");
  std::unique_lock<std::mutex> lock(mu);
  for (;;) {
    if (pool_jobs.empty()) {
      if (exit_workers) return;
      ++idle_workers;
      // Waiting gives up mu, so the queue is looked at afresh after each wake-up, including a
      // spurious one.
      pool_ready.wait(lock);
      --idle_workers;
      continue;
    }
    Job job = std::move(pool_jobs.front());
    pool_jobs.pop_front();
    // Drops jobs that the loop still posted after shut_down() had emptied the queue.
    if (ending) continue;
    ++running_calls;
    lock.unlock();
    Outcome outcome = run_job(std::move(job));
    lock.lock();
    --running_calls;
    settled.notify_all();
    outcomes.push_back(std::move(outcome));
    // One wake-up serves all outcomes gathered until the loop collects them: three calls returning
    // in a row write to the eventfd once. take_messages() clears the flag under the same lock that
    // takes the outcomes, so none is left behind.
    if (!loop_woken) {
      loop_woken = true;
      wake_locked();
    }
  }
}

// An Outcome starts as drop, so a call that throws ends with its connection closed and no reply. A
// refusal by the head check becomes the reply, and check_then_handle goes straight on to the
// handler when nothing is refused.
HTTPServer::Loop::Outcome HTTPServer::Loop::run_job(Job job) {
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
      // Shutdown may have begun during the head check; the handler is then not started and the
      // outcome stays drop.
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

void HTTPServer::Loop::post_locked(Job&& job) {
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

void HTTPServer::Loop::run() {
  set_current_thread_name("Quorvane HTTP listener");
  epoll_event events[256];
  for (;;) {
    // Sleeps until the earlier of the first connection deadline and the end of an accept pause;
    // with neither, the timeout is -1 and only events wake the loop.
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
  // The connections above were closed without close(), so the public counters are reset here.
  open = 0;
  heads_reading = 0;
  untrusted_open = 0;
  std::lock_guard<std::mutex> lock(mu);
  // Also releases a close_listeners() caller when the loop ends early, for example after an epoll
  // failure.
  listeners_closed = true;
  settled.notify_all();
}

bool HTTPServer::Loop::take_messages() {
  std::uint64_t count = 0;
  // Resets the eventfd before the outcomes are taken. The other way round, a wake-up written
  // between the two steps would be swallowed and its outcome left lying.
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
    // The listeners only leave the epoll set here; their descriptors stay open.
    for (int fd : listeners) ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    listeners.clear();
    accept_paused_until.reset();
    std::lock_guard<std::mutex> lock(mu);
    listeners_closed = true;
    settled.notify_all();
  }
  for (Outcome& o : got) {
    // The pool place is given back even if the connection has closed meanwhile. start_waiting()
    // then fills the places freed by the whole batch.
    --pool_running;
    auto it = connections.find(o.key);
    if (it != connections.end()) settle(*it->second, o);
  }
  start_waiting();
  return true;
}

void HTTPServer::Loop::accept_from(int listen_fd) {
  // The limit of 64 lets other connections have their turn during a rush. The epoll set is
  // level-triggered, so connections still queued are reported again on the next round.
  for (int i = 0; i < 64; ++i) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // With no descriptor or memory left the pending connection stays queued, and the listener
      // would be reported again at once in a busy loop. Hence the pause.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        log::errno_error(kModule, "accept failed", errno);
        pause_accepting();
      }
      return;
    }
    admit(fd, addr);
  }
}

// An empty event mask keeps the listeners registered without reporting new connections.
// resume_accepting() restores both the mask and the key.
void HTTPServer::Loop::pause_accepting() {
  for (int fd : listeners) {
    epoll_event ev{};
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &ev);
  }
  accept_paused_until = SteadyClock::now() + kAcceptBackOff;
}

void HTTPServer::Loop::resume_accepting() {
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i + 1;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listeners[i], &ev);
  }
  accept_paused_until.reset();
}

void HTTPServer::Loop::admit(int fd, const sockaddr_storage& addr) {
  // Every new connection is untrusted until its head is read.
  std::string peer = peer_key(addr);
  const std::size_t held = peers.count(peer);
  if (held >= HTTPServer::kMaxUntrustedPerAddress) {
    ::close(fd);
    return;
  }
  const std::size_t table = table_size;
  // One sixteenth of the table is the reserve: of 160 places, 150 are general and 10 reserved. A
  // table below 16 places has no reserve, as the division gives 0.
  const std::size_t general = table - table / 16;
  bool reserve = false;
  if (peers.total() >= general || connections.size() >= table) {
    // Room is made at the expense of an address holding more than this one
    // would; failing that, the newcomer may prove itself in the reserve.
    if (std::optional<std::uint64_t> victim = peers.victim(held + 1)) {
      log::debug(kModule, "connection table full: closing the oldest idle connection of the busiest address");
      // The tally holds only keys of open connections, since close() and trust() take them out, so
      // at() finds the victim.
      close(*connections.at(*victim));
    } else if (connections.size() < table) {
      reserve = true;
    } else {
      ::close(fd);
      return;
    }
  }

  auto owned = std::make_unique<Connection>();
  Connection& c = *owned;
  c.key = next_key++;
  c.fd = fd;
  c.interest = kReadEvents;
  // Nothing has been counted for the connection yet, so closing the descriptor is enough on
  // failure.
  if (!add(fd, c.key, kReadEvents)) {
    ::close(fd);
    return;
  }
  const Timings t = timings();
  const TimePoint now = SteadyClock::now();
  c.request_deadline = now + t.http_request;
  // The head must arrive within its own limit and the limit of the whole request, whichever ends
  // first; a reserve place may shorten this further.
  TimePoint head_deadline = std::min(now + t.http_head, c.request_deadline);
  if (reserve) head_deadline = std::min(head_deadline, now + t.http_reserve_head);
  set_timer(c, head_deadline);
  c.peer = std::move(peer);
  c.reserve = reserve;
  peers.add(c.peer, c.key);
  ++untrusted_open;
  ++heads_reading;
  connections.emplace(c.key, std::move(owned));
  open = connections.size();
  // Comes after peers.add(), because enter() updates the tally entry. The read that follows may
  // close and destroy the connection, so it stays the last step.
  enter(c, Phase::head);
  // A head that is already there is read at once.
  read_head(c);
}

void HTTPServer::Loop::on_event(std::uint64_t key) {
  auto it = connections.find(key);
  // An earlier event of the same batch may have closed this connection, for instance through
  // hold() or admit().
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

// Returns the number of bytes now in scratch, 0 when the peer has finished sending, -2 when
// nothing is there yet and -1 on an error. The one scratch buffer serves all connections, so
// callers copy its bytes out before the next receive.
long HTTPServer::Loop::receive(Connection& c, std::size_t max) {
  for (;;) {
    ssize_t n = ::recv(c.fd, scratch.get(), max, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
    return -1;
  }
}

void HTTPServer::Loop::read_head(Connection& c) {
  long n = receive(c, HTTPServer::kHeadRead);
  if (n == -2) return;
  if (n == -1) return close(c);
  c.buffer.append(scratch.get(), static_cast<std::size_t>(n));
  if (std::optional<std::size_t> at = c.scanner.find(c.buffer)) return head_read(c, *at);
  // The size limit applies only while no terminator is found, because a buffer with a complete
  // head may also hold body bytes.
  if (n == 0 || c.buffer.size() > HTTPServer::kMaxHeadBuffer) return close(c);
  // The result can be ignored only because nothing touches the connection afterwards; hold() may
  // have destroyed it.
  hold(c);
}

void HTTPServer::Loop::head_read(Connection& c, std::size_t terminator) {
  release_incomplete_head(c);
  std::optional<ParsedHead> head = parse_head(std::string_view(c.buffer).substr(0, terminator));
  if (!head) return respond(c, malformed().encode());
  // Drops the head and its four-byte terminator; what remains is the start of the body.
  c.buffer = c.buffer.substr(terminator + 4);
  c.length = static_cast<std::uint64_t>(head->content_length);
  if (c.buffer.size() < c.length && head->content_length > HTTPServer::kMaxBody) {
    return respond(c, too_large().encode());
  }
  c.request = make_request(std::move(*head));
  bool shows_credential = false;
  if (trusted) {
    try {
      shows_credential = trusted(c.request);
    } catch (...) {
      // A check that throws counts as no credential.
      shows_credential = false;
    }
  }
  if (shows_credential) {
    trust(c);
  } else if (c.reserve) {
    // A reserve place is kept for valid credentials: another request stays
    // only when the untrusted part of the table has room again.
    if (peers.total() > table_size - table_size / 16) return close(c);
    c.reserve = false;
  }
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
    // If the whole body is already here, one job does both the check and the handler call, which
    // saves a second trip through the pool.
    c.call = complete ? Call::check_then_handle : Call::check;
    return begin_call(c);
  }
  if (complete) {
    c.call = Call::handle;
    return begin_call(c);
  }
  to_body(c);
}

void HTTPServer::Loop::to_body(Connection& c) {
  // One allocation for the declared body (at most the body limit here);
  // only the pages its bytes reach are ever touched.
  c.buffer.reserve(c.length);
  enter(c, Phase::body);
  // The request deadline was fixed at admission, so time spent on the head and its check is taken
  // from the body's time.
  TimePoint until = c.request_deadline;
  if (c.untrusted) until = std::min(until, SteadyClock::now() + timings().http_untrusted_body);
  set_timer(c, until);
  watch(c, kReadEvents);
}

void HTTPServer::Loop::read_body(Connection& c) {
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
  // The peer stopped sending before the declared length was reached, so the body can never be
  // complete.
  if (n == 0) return close(c);
  hold(c);
}

void HTTPServer::Loop::begin_call(Connection& c) {
  // No deadline runs while a call is queued or under way; respond() or to_body() sets the next
  // one.
  clear_timer(c);
  const bool handles = c.call != Call::check;
  // Counts jobs posted to the pool, queued or running. A connection that finds no place keeps its
  // request and buffer, and start_waiting() calls this method again later. Fast calls skip the
  // limit, but they hold up the loop while they run.
  if (!c.fast && pool_running >= HTTPServer::kMaxRunningHandlers) {
    enter(c, Phase::waiting);
    waiting.push_back(c.key);
    return;
  }
  enter(c, handles ? Phase::handling : Phase::checking);
  Job job;
  job.key = c.key;
  job.call = c.call;
  job.length = static_cast<std::int64_t>(c.length);
  job.request = std::move(c.request);
  c.request = HTTPRequest();
  if (handles) {
    // Cuts off bytes beyond the declared length: with length 5 and 8 bytes buffered, the handler
    // gets the first 5.
    c.buffer.resize(c.length);
    job.body = std::move(c.buffer);
    c.buffer = std::string();
    // The body now belongs to the job, so its bytes leave the total of untrusted bytes.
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

void HTTPServer::Loop::start_waiting() {
  while (pool_running < HTTPServer::kMaxRunningHandlers && !waiting.empty()) {
    std::uint64_t key = waiting.front();
    waiting.pop_front();
    auto it = connections.find(key);
    // Keys of connections closed while they waited are simply skipped. A place is free at this
    // point, so begin_call() does not queue the connection again.
    if (it != connections.end() && it->second->phase == Phase::waiting) begin_call(*it->second);
  }
}

void HTTPServer::Loop::settle(Connection& c, Outcome& o) {
  switch (o.kind) {
    case Outcome::Kind::drop:
      return close(c);
    case Outcome::Kind::reply:
      return respond(c, std::move(o.bytes));
    case Outcome::Kind::go_on:
      // The request travelled with the check job and comes back here for the later handler call.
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
void HTTPServer::Loop::respond(Connection& c, std::string bytes) {
  release_incomplete_head(c);
  c.buffer = std::string();
  c.request = HTTPRequest();
  release(c);
  c.out = std::move(bytes);
  c.sent = 0;
  enter(c, Phase::writing);
  // Set once for the whole reply, so a slow reader does not gain time with each partial write.
  set_timer(c, SteadyClock::now() + timings().http_reply);
  write_some(c);
}

void HTTPServer::Loop::write_some(Connection& c) {
  while (c.sent < c.out.size()) {
    ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n > 0) {
      c.sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The socket's send buffer is full. on_event() comes back here once there is room, and c.sent
    // marks where to continue.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return watch(c, EPOLLOUT);
    return close(c);  // a send error ends the connection all the same
  }
  c.out = std::string();
  ::shutdown(c.fd, SHUT_WR);
  enter(c, Phase::lingering);
  set_timer(c, SteadyClock::now() + timings().http_linger);
  watch(c, kReadEvents);
}

void HTTPServer::Loop::drain(Connection& c) {
  long n = receive(c, HTTPServer::kBodyRead);
  // Otherwise the connection lingers on until the timer set in write_some() closes it.
  if (n == -1 || n == 0) close(c);
}

// All phase changes go through here, so that the tally's idle mark stays in step with the phase.
void HTTPServer::Loop::enter(Connection& c, Phase phase) {
  c.phase = phase;
  if (c.untrusted) peers.set_idle(c.peer, c.key, idle(phase));
}

// Closes the connection when epoll refuses, so callers must not use it afterwards.
void HTTPServer::Loop::watch(Connection& c, std::uint32_t events) {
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

// Unread bytes would otherwise be reported on each round of the level-triggered epoll set and keep
// the loop busy during a call.
void HTTPServer::Loop::unwatch(Connection& c) {
  if (!c.watched) return;
  ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
  c.watched = false;
}

void HTTPServer::Loop::release_incomplete_head(Connection& c) {
  if (!c.incomplete_head) return;
  c.incomplete_head = false;
  --heads_reading;
}

/// The connection's head shows a valid credential: it leaves its address's
/// tally and the untrusted bytes, and keeps its place whatever the table holds.
void HTTPServer::Loop::trust(Connection& c) {
  // Must come first: once the connection is no longer untrusted, hold() stops counting its buffer,
  // and bytes counted earlier have to be gone from the total.
  release(c);
  c.reserve = false;
  if (!c.untrusted) return;
  peers.remove(c.peer, c.key);
  c.untrusted = false;
  --untrusted_open;
}

/// Counts an untrusted connection's buffer; beyond the total limit closes
/// the newest connections holding such bytes. False when that closed `c`
/// itself.
bool HTTPServer::Loop::hold(Connection& c) {
  if (!c.untrusted) return true;
  const std::size_t now = c.buffer.size();
  // Replaces the connection's old share by its present size: with 100 bytes counted and 250
  // buffered, the total grows by 150.
  buffered = buffered - c.accounted + now;
  if (c.accounted == 0 && now > 0) holding.insert(c.key);
  if (c.accounted > 0 && now == 0) holding.erase(c.key);
  c.accounted = now;
  // The key is copied because close() below may destroy c while the loop goes on.
  const std::uint64_t mine = c.key;
  bool still_open = true;
  while (buffered > HTTPServer::kMaxUnauthorizedBytes && !holding.empty()) {
    // Keys grow with each admission, so the largest is the newest. close() takes its bytes off the
    // total and its key out of the set, which lets the loop end.
    const std::uint64_t newest = *holding.rbegin();
    if (newest == mine) still_open = false;
    log::debug(kModule, "untrusted request bytes over their limit: closing the newest connection");
    close(*connections.at(newest));
  }
  return still_open;
}

void HTTPServer::Loop::release(Connection& c) {
  if (c.accounted == 0) return;
  buffered -= c.accounted;
  c.accounted = 0;
  holding.erase(c.key);
}

void HTTPServer::Loop::set_timer(Connection& c, TimePoint at) {
  // A connection has at most one timer entry; an old one left behind would close it too early.
  clear_timer(c);
  c.deadline = at;
  timers.insert({at, c.key});
}

void HTTPServer::Loop::clear_timer(Connection& c) {
  if (!c.deadline) return;
  timers.erase({*c.deadline, c.key});
  c.deadline.reset();
}

void HTTPServer::Loop::expire(TimePoint now) {
  while (!timers.empty() && timers.begin()->first <= now) {
    auto it = connections.find(timers.begin()->second);
    if (it == connections.end()) {
      timers.erase(timers.begin());
      continue;
    }
    // close() removes the timer entry through clear_timer(), so the next turn sees a new first
    // entry.
    close(*it->second);
  }
  if (accept_paused_until && *accept_paused_until <= now) resume_accepting();
}

// Undoes each count the connection still has, then destroys it, so neither callers nor later lines
// may use c. The steps that read c must therefore stay before the erase.
void HTTPServer::Loop::close(Connection& c) {
  release_incomplete_head(c);
  release(c);
  clear_timer(c);
  if (c.untrusted) {
    peers.remove(c.peer, c.key);
    c.untrusted = false;
    --untrusted_open;
  }
  ::close(c.fd);  // leaves the epoll set with it
  const std::uint64_t key = c.key;
  connections.erase(key);
  open = connections.size();
  // A descriptor has just become free, so accepting need not wait for the pause to end.
  if (accept_paused_until) resume_accepting();
}

}  // namespace quorvane
