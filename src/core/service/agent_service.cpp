#include "service/agent_service.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/required.hpp"
#include "base/serial_queue.hpp"
#include "base/timings.hpp"
#include "protocol/agent_request.hpp"
#include "service/attach_service.hpp"
#include "service/data_folder_lock.hpp"
#include "service/folder_hold.hpp"
#include "service/unix_socket.hpp"
#include "session/session_manager.hpp"
#include "agents/opencode_agent.hpp"

namespace quorvane {

namespace {
constexpr std::size_t kMaxRequestLine = 1048576;

// Turns the stop signals of the detached service into a stop request. The
// signals are blocked in every thread (the mask is set before any thread
// exists) and read here from a signalfd, on a thread of its own that ends
// and is joined when this object goes.
class StopSignalWatcher {
 public:
  StopSignalWatcher(const sigset_t& signals, std::function<void(int)> on_signal) {
    signal_fd_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (signal_fd_ < 0 || ::pipe2(quit_, O_CLOEXEC) != 0) {
      log::errno_error("service", "cannot watch for stop signals", errno);
      return;
    }
    thread_ = std::thread([this, on_signal = std::move(on_signal)] {
      set_current_thread_name("Quorvane signals");
      for (;;) {
        pollfd p[2] = {{signal_fd_, POLLIN, 0}, {quit_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (p[1].revents != 0) return;
        signalfd_siginfo info{};
        if (::read(signal_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        on_signal(static_cast<int>(info.ssi_signo));
      }
    });
  }
  ~StopSignalWatcher() {
    if (thread_.joinable()) {
      char b = 1;
      (void)!::write(quit_[1], &b, 1);
      thread_.join();
    }
    for (int fd : {signal_fd_, quit_[0], quit_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

 private:
  int signal_fd_ = -1;
  int quit_[2] = {-1, -1};
  std::thread thread_;
};

// A descriptor that becomes readable when the process `pid` ends, or -1
// when the system cannot give one.
int open_process_watch(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

// An eventfd that wakes the loop; shared with whoever may ring it, so a late
// ring never reaches a closed descriptor. A ring only touches the
// descriptor while the loop sleeps on it (otherwise it is kept for the
// loop's next wait), so while a request is read or answered the descriptor
// is readable only after `stop`, and then for good: whatever polls it beside
// its own descriptor gives up.
class AgentService::Wake {
 public:
  Wake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) log::errno_error("service", "cannot make the wake descriptor; the loop looks around each second", errno);
  }
  ~Wake() {
    if (fd_ >= 0) ::close(fd_);
  }
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;
  int fd() const { return fd_; }

  /// Any thread. A second ring before the loop looks changes nothing.
  void ring() {
    std::lock_guard<std::mutex> lock(mu_);
    pending_ = true;
    if (sleeping_) signal_locked();
  }
  /// Any thread. Rings for good.
  void stop() {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    signal_locked();
  }
  /// The loop, before it sleeps: false when a ring came since its last
  /// wait (it must not sleep then).
  bool begin_wait() {
    std::lock_guard<std::mutex> lock(mu_);
    if (pending_ || stopped_) {
      pending_ = false;
      return false;
    }
    sleeping_ = true;
    return true;
  }
  /// The loop, after its wait: the rings so far are taken.
  void end_wait() {
    std::lock_guard<std::mutex> lock(mu_);
    sleeping_ = false;
    pending_ = false;
    if (fd_ < 0 || stopped_) return;
    std::uint64_t count = 0;
    ssize_t ignored = ::read(fd_, &count, sizeof count);
    (void)ignored;
  }

 private:
  void signal_locked() const {
    if (fd_ < 0) return;
    std::uint64_t one = 1;
    ssize_t ignored = ::write(fd_, &one, sizeof one);
    (void)ignored;
  }

  const int fd_;
  std::mutex mu_;
  bool sleeping_ = false;  // guarded by mu_: the loop waits on the descriptor
  bool pending_ = false;   // guarded by mu_: a ring the loop has not looked at
  bool stopped_ = false;   // guarded by mu_
};

struct AgentService::State {
  std::shared_ptr<TerminalAgent> agent;
  SessionInfo record;
  // The agent whose child's exit has been recorded and printed; cleared
  // once the active agent's child is seen alive. Kept per agent: a session
  // started and stopped on another thread between two looks of the loop
  // is another agent, and its exit is reported too.
  std::shared_ptr<TerminalAgent> exit_reported_for;
  attach::Streams attach_streams;
  // The OpenCode child the loop watches for its end, while one runs.
  pid_t watched_pid = 0;
  int watch_fd = -1;
  // The lock of the folder the service writes in; once that folder is
  // removed or replaced (`folder_gone`), nothing more is written there.
  const DataFolderLock* folder_lock = nullptr;
  int folder_watch = -1;  // inotify: the locked folder removed or moved away
  bool folder_gone = false;

  ~State() {
    unwatch();
    if (folder_watch >= 0) ::close(folder_watch);
  }
  /// Whether the folder was found gone, looking now.
  bool look_folder_gone() {
    if (!folder_gone && folder_lock != nullptr && folder_lock->lost()) folder_gone = true;
    return folder_gone;
  }
  void unwatch() {
    if (watch_fd >= 0) ::close(watch_fd);
    watch_fd = -1;
    watched_pid = 0;
  }
};

AgentService::AgentService(Options options)
    : options_(std::move(options)),
      sessions_(&required(options_.sessions, "the agent service's session manager")),
      wake_(std::make_shared<Wake>()) {}

AgentService::~AgentService() = default;

void AgentService::request_stop() {
  stop_requested_.store(true);
  wake_->stop();
  sessions_->interrupt();
}

bool AgentService::watch_child(State& state) {
  std::shared_ptr<TerminalAgent> agent = sessions_->active_agent();
  std::optional<pid_t> pid = agent ? agent->pid() : std::nullopt;
  if (!pid || *pid <= 0) {
    state.unwatch();
    // A running agent without a process id cannot be watched: check it now and then.
    return agent == nullptr || !agent->is_running();
  }
  if (*pid == state.watched_pid && state.watch_fd >= 0) return true;
  state.unwatch();
  int fd = open_process_watch(*pid);
  if (fd < 0) return false;
  state.watched_pid = *pid;
  state.watch_fd = fd;
  // Still unreaped after the descriptor was taken, so it is this child's
  // (a reaped id could have been reused in between); otherwise the exit is
  // noticed on the next turn.
  if (!agent->is_running()) {
    state.unwatch();
    wake_->ring();
  }
  return true;
}

std::string AgentService::folder_refusal() const {
  if (options_.folder_refusal) {
    if (std::string text = options_.folder_refusal(); !text.empty()) return text;
  }
  return "The data folder " + sessions_->directory().string() +
         " was removed or replaced; nothing more is written there.";
}

bool AgentService::print(const std::string& line) const {
  if (options_.print) {
    options_.print(line);
    return true;
  }
  std::string out = line + "\n";
  return ::write(STDOUT_FILENO, out.data(), out.size()) == static_cast<ssize_t>(out.size());
}

AgentResponse AgentService::handle(std::string_view line, bool& stop) {
  auto request = AgentRequest::parse(line);
  if (!request) return AgentResponse::failure("bad request");
  const std::string& cmd = request->cmd;
  // Whether the caller still waits when the work, begun now, has ended at
  // its longest and its answer has reached it. A caller told nothing in time
  // cannot know what was done: such work is not begun.
  auto in_time = [&request](std::chrono::milliseconds longest) {
    if (!request->deadline) return true;
    const Timings t = timings();
    return std::chrono::steady_clock::now() + longest + t.service_reply_margin <=
           AgentRequest::clock_time(*request->deadline);
  };
  if (cmd == "status") return sessions_->current_status();
  if (cmd == "send") {
    if (!request->text || request->text->empty()) return AgentResponse::failure("missing message text");
    const auto longest = OpenCodeAgent::longest_send(timings());
    if (!in_time(longest)) return AgentResponse::failure(kSendTooLate);
    if (options_.send) return options_.send(*request->text);
    // The message may wait for another one to go in first: it is typed only
    // if its turn still leaves it the time to be confirmed.
    std::optional<std::chrono::steady_clock::time_point> begin_by;
    if (request->deadline) {
      begin_by = AgentRequest::clock_time(*request->deadline) - longest - timings().service_reply_margin;
    }
    return sessions_->send_message(*request->text, begin_by);
  }
  if (cmd == "start") {
    if (!in_time(OpenCodeAgent::longest_start(timings()))) return AgentResponse::failure(kRequestTooLate);
    return sessions_->start_session();
  }
  if (cmd == "stop") {
    if (!in_time(std::chrono::milliseconds(0))) return AgentResponse::failure(kRequestTooLate);
    stop = true;
    return AgentResponse::success("stopping");
  }
  return AgentResponse::failure("unknown command: " + cmd);
}

void AgentService::reap(State& state) {
  std::shared_ptr<TerminalAgent> agent = sessions_->active_agent();
  if (!agent) return;
  if (agent->is_running()) {
    state.exit_reported_for.reset();
    return;
  }
  if (state.exit_reported_for == agent) return;
  std::optional<int> code = agent->current_exit_code();
  // The child is gone: its id names no process of this session any more.
  auto exited = [&code](SessionInfo& record) {
    record.pid = 0;
    record.status = SessionStatus::exited;
    record.exit_code = code;
  };
  if (state.look_folder_gone()) {
    exited(state.record);
  } else {
    state.record = sessions_->update(state.record, exited);
  }
  print("OpenCode session exited (code " + (code ? std::to_string(*code) : std::string("?")) +
        "); agent standing by");
  state.exit_reported_for = std::move(agent);
}

void AgentService::report_start(const StartReport& outcome) {
  if (!options_.start_reported) return;
  std::function<void(const StartReport&)> report = std::move(options_.start_reported);
  options_.start_reported = nullptr;
  report(outcome);
}

int AgentService::folder_lost_at_start(State& state) {
  const std::string why = "The data folder " + sessions_->directory().string() +
                          " was removed or replaced while the agent service started; the agent service stops.";
  print(why);
  stop_sequence(state);  // writes nothing there: the folder is gone
  if (options_.lan) options_.lan->stop_listener();
  report_start({StartReport::Outcome::failed, why});
  return 1;
}

void AgentService::stop_sequence(State& state) {
  // Nothing may start a session while the service goes, and whatever still
  // waits on the session gives up.
  sessions_->interrupt();
  std::shared_ptr<TerminalAgent> agent = sessions_->active_agent();
  auto opencode = std::dynamic_pointer_cast<OpenCodeAgent>(agent);
  if (opencode) opencode->stop();  // a failure to stop cleanly is only recorded through the exit code
  // Attached terminals see the session end; any still streaming are ended.
  state.attach_streams.stop_all();
  if (options_.lan) options_.lan->stop_advertising();
  // A folder that is no longer this service's keeps whatever is there now.
  if (state.look_folder_gone()) return;
  const std::optional<int> code = opencode ? opencode->current_exit_code() : std::nullopt;
  state.record = sessions_->update(state.record, [&code](SessionInfo& record) {
    record.pid = 0;
    record.status = SessionStatus::exited;
    record.exit_code = code;
  });
}

int AgentService::run() {
  // A write to a closed connection must fail, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  // A second service is refused before it touches anything the first one
  // owns: no record written, no OpenCode started, no port taken.
  const std::string socket_path = (sessions_->directory() / "agent.sock").string();
  if (unix_socket::service_listens(socket_path)) {
    print(DataFolderLock::running_refusal(sessions_->directory()));
    return 1;
  }
  // The process's own hold on the folder when it has one (taken before its
  // stores loaded anything); else a lock of the service's own, for its run.
  std::optional<DataFolderLock> own_lock;
  if (options_.folder_lock == nullptr) own_lock.emplace(sessions_->directory());
  const DataFolderLock& folder_lock = options_.folder_lock != nullptr ? *options_.folder_lock : *own_lock;
  if (folder_lock.refused()) {
    print(folder_lock.refusal());
    return 1;
  }

  // Starts are accepted again (after an earlier service's stop); a stop
  // requested before this point is seen below.
  sessions_->resume();
  State state;
  state.folder_lock = &folder_lock;
  // The folder removed or moved away wakes the loop at once; a folder lost
  // in other ways (its parent moved) is found by the loop's timed look.
  state.folder_watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (state.folder_watch >= 0 &&
      ::inotify_add_watch(state.folder_watch, sessions_->directory().c_str(),
                          IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
    ::close(state.folder_watch);
    state.folder_watch = -1;
  }
  state.agent = options_.make_agent ? options_.make_agent() : sessions_->make_agent();
  sessions_->set_active_agent(state.agent);
  state.record.id = state.agent->session_id();
  state.record.pid = 0;
  state.record.agent_pid = static_cast<std::int32_t>(::getpid());
  state.record.cwd = state.agent->cwd();
  state.record.status = SessionStatus::starting;
  state.record.created_at = Date::now();
  // A record that cannot be written (a full disk) stops nothing: the
  // service still serves what the folder holds, and the others ask it on
  // its socket. `quorvane start` is told why it has no record.
  Status recorded = sessions_->save(state.record);

  // A stop asked for before OpenCode runs ends the service without starting
  // anything more (no LAN side, no socket); a start it interrupted is no failure.
  auto stopped_early = [&] {
    stop_sequence(state);
    return 0;
  };
  if (stop_requested_.load()) return stopped_early();
  if (std::optional<AgentError> error = state.agent->start()) {
    // The detached service ends here: its log says why before the record
    // tells `quorvane start` to look there.
    const std::string why = "OpenCode failed to start: " + error->description();
    bool printed = false;
    if (!options_.in_process && !stop_requested_.load()) printed = print(why);
    state.record.status = SessionStatus::failed;
    if (!state.look_folder_gone()) sessions_->save(state.record);
    if (stop_requested_.load()) return stopped_early();
    if (!options_.in_process) {
      report_start({StartReport::Outcome::opencode_failed, why, printed});
      return 1;
    }
    // Inside the desktop the service stands by instead of ending its host.
    print("OpenCode failed to start: " + error->description() + "; agent standing by");
    state.exit_reported_for = state.agent;
  } else {
    // OpenCode took seconds to start: the folder at the path may be
    // another's by now.
    if (state.look_folder_gone()) return folder_lost_at_start(state);
    auto pid = state.agent->pid();
    state.record.pid = pid ? static_cast<std::int32_t>(*pid) : 0;
    state.record.status = SessionStatus::running;
    recorded = sessions_->save(state.record);
  }
  if (!recorded) {
    print("The session could not be recorded (" + recorded.message() + "); the agent service runs without it.");
  }

  if (stop_requested_.load()) return stopped_early();
  if (state.look_folder_gone()) return folder_lost_at_start(state);
  if (options_.lan) {
    // Only the LAN side's own fields: a session stop over the LAN may have
    // recorded itself since.
    options_.lan->start(state.record, [this, &state](const SessionInfo& r) {
      if (state.look_folder_gone()) {
        state.record.http_port = r.http_port;
        state.record.http_ip = r.http_ip;
        return;
      }
      state.record = sessions_->update(r, [&r](SessionInfo& record) {
        record.http_port = r.http_port;
        record.http_ip = r.http_ip;
      });
    });
  }
  if (state.look_folder_gone()) return folder_lost_at_start(state);

  // Made in the held folder itself, whatever its path names by now: a
  // folder put in its place since the look above never gets this socket.
  auto server = UnixSocketServer::open(socket_path, folder_lock.path_in_held_folder("agent.sock"));
  if (!server && state.look_folder_gone()) return folder_lost_at_start(state);
  if (server && state.look_folder_gone()) {
    // Gone while the socket was made: it is removed from the folder it was
    // made in (the held one), which is no longer at the path.
    server->close_and_remove();
    return folder_lost_at_start(state);
  }
  if (!server) {
    const std::string why = "Agent socket unavailable: " + server.error();
    state.record.status = SessionStatus::failed;
    sessions_->save(state.record);
    if (options_.lan) options_.lan->stop_listener();
    print(why);
    // Stop the session we started: nothing else will own it.
    if (auto opencode = std::dynamic_pointer_cast<OpenCodeAgent>(state.agent)) opencode->stop();
    report_start({StartReport::Outcome::failed, why});
    return 1;
  }

  // No request is taken any more once this runs (once): the socket goes
  // before the stop sequence, so that a client finds no service at once
  // rather than waiting on one that is ending. A folder no longer this
  // service's may hold another service's socket by now: there the
  // descriptor only closes.
  bool socket_closed = false;
  auto close_socket = [&] {
    if (socket_closed) return;
    socket_closed = true;
    if (!state.look_folder_gone()) {
      server->close_and_remove();
    } else {
      UnixSocketServer closed = std::move(server.value());
    }
  };

  report_start({StartReport::Outcome::serving, recorded ? std::string() : recorded.message()});
  // The loop sleeps until a connection arrives, the OpenCode child ends,
  // another thread starts a session, or the host asks it to stop.
  sessions_->set_agent_listener([wake = wake_] { wake->ring(); });
  bool stop = false;
  while (!stop && !stop_requested_.load()) {
    if (state.look_folder_gone()) {
      // Another process may own what the path names now: this service stops
      // and writes nothing more there (no record, no socket removed).
      print("The data folder " + sessions_->directory().string() +
            " was removed or replaced; the agent service stops.");
      break;
    }
    reap(state);
    const bool watched = watch_child(state) && wake_->fd() >= 0;
    pollfd p[4] = {{server->fd(), POLLIN, 0},
                   {wake_->fd(), POLLIN, 0},
                   {state.watch_fd, POLLIN, 0},
                   {state.folder_watch, POLLIN, 0}};
    int timeout = static_cast<int>(timings().folder_look.count());
    if (!watched) timeout = std::min(timeout, static_cast<int>(timings().service_accept_wait.count()));
    if (!wake_->begin_wait()) timeout = 0;  // something changed since the last look
    int ready = ::poll(p, 4, timeout);
    wake_->end_wait();
    if (p[3].revents != 0) {
      // What the watch saw is looked at above; its events are only taken.
      char events[4096];
      while (::read(state.folder_watch, events, sizeof events) > 0) {
      }
    }
    if (stop_requested_.load()) break;
    if (ready <= 0) continue;
    if ((p[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(server->fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!unix_socket::peer_is_same_user(fd)) {
      log::warning("service", "refused a control connection from another user");
      ::close(fd);
      continue;
    }
    std::optional<std::string> line =
        unix_socket::recv_line(fd, timings().socket_request_line, kMaxRequestLine, nullptr, wake_->fd());
    if (!line) {
      ::close(fd);
      continue;
    }
    auto request = AgentRequest::parse(*line);
    // A caller that gave up before its request was read (this service was
    // held stopped, or too busy to take it within the caller's limit) has
    // told its user that the request failed: it is not carried out now.
    // (A look for a running service sends a status and goes at once.)
    if (unix_socket::peer_hung_up(fd)) {
      if (!request || request->cmd != "status") {
        log::warning("service", "dropped a request whose caller stopped waiting before it was read");
      }
      ::close(fd);
      continue;
    }
    if (request && request->cmd == "attach") {
      auto opencode = std::dynamic_pointer_cast<OpenCodeAgent>(sessions_->active_agent());
      if (opencode) {
        state.attach_streams.spawn(fd, std::move(opencode));
      } else {
        unix_socket::send_all(fd, attach::error_line(attach::kUnavailable));
        ::close(fd);
      }
      continue;
    }
    // The folder may have gone while the request was read: a change is
    // then refused, not carried out where this service owns nothing.
    const bool changes = request && (request->cmd == "send" || request->cmd == "start");
    AgentResponse reply = changes && state.look_folder_gone() ? AgentResponse::failure(folder_refusal())
                                                              : handle(*line, stop);
    // Once a stop is answered nothing may take this service for a running
    // one: its socket goes before the reply (the accepted connection stays),
    // so a start sent right after the answer finds a service that is ending.
    if (stop) close_socket();
    unix_socket::send_all(fd, reply.encode_line());
    ::close(fd);
    if (stop && options_.in_process && options_.on_stop_requested) options_.on_stop_requested();
  }

  sessions_->set_agent_listener(nullptr);
  state.unwatch();
  close_socket();
  stop_sequence(state);
  if (options_.lan) options_.lan->stop_listener();
  return state.folder_gone ? 1 : 0;
}

namespace {

// The detached service's own take of the data folder, made before any of
// its objects is built, so that a second service loads no store and prints
// nothing but its refusal. The lock taken here is the one the service runs
// under: it is never let go in between, so no other start finds the folder
// free while this service is on its way to owning it. Empty when `lock`
// holds the folder; else the refusal, with `taken` saying whether another
// process holds the folder (not: it could not be opened or locked).
//
// A service that has just ended may have left a child of its own holding
// the folder's lock and socket until that child runs its program, and a
// killed one holds them itself until its last thread has ended: that hold
// is waited out, not taken for a running service. A `start` command holds
// the lock only while it hands the folder to the service it launches, and a
// new service holds it a moment before it writes its record: a refusal
// waits (within the same bound) until the holder is the service that holds
// the folder, and names that one.
std::string take_folder_for_service(const std::filesystem::path& data_directory,
                                    std::shared_ptr<DataFolderLock>& lock, bool& taken) {
  const std::string socket_path = (data_directory / "agent.sock").string();
  const auto deadline = std::chrono::steady_clock::now() + timings().ended_service_hold;
  taken = true;
  for (;;) {
    if (!folder_hold::wait_until_let_go(data_directory, socket_path, timings().ended_service_hold,
                                        timings().cli_poll)) {
      return folder_hold::still_held_refusal(data_directory);
    }
    if (unix_socket::service_listens(socket_path)) return DataFolderLock::running_refusal(data_directory);
    lock = std::make_shared<DataFolderLock>(data_directory);
    if (!lock->refused()) return {};
    if (!lock->taken_by_another()) {
      taken = false;
      return lock->refusal();
    }
    // A holder the system no longer names has let go meanwhile.
    const std::optional<pid_t> owner = lock->owner();
    const bool ending = owner && folder_hold::process_ending(*owner);
    if (std::chrono::steady_clock::now() < deadline &&
        (!owner || ending || !folder_hold::holder_is_service(*owner, data_directory, socket_path))) {
      lock.reset();
      std::this_thread::sleep_for(timings().cli_poll);
      continue;
    }
    return ending ? folder_hold::still_held_refusal(data_directory) : lock->refusal();
  }
}

}  // namespace

void run_detached_agent_service(const std::filesystem::path& data_directory,
                                const std::function<AgentService::Options(std::shared_ptr<DataFolderLock>)>& make_options,
                                const std::function<void(const StartReport& report)>& refused) {
  // Before any thread exists, so that every thread inherits the mask: the
  // stop signals then reach the process only through the watcher below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop_signals, sig);
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  int status = 1;
  try {
    // The same refusal as `run`'s, made before the service's objects are
    // built: a second service loads no store and prints nothing else. The
    // lock taken here is the one the service runs under.
    std::shared_ptr<DataFolderLock> lock;
    bool taken = false;
    std::string refusal;
    {
      // Nothing is built yet, so a stop signal while these looks wait ends
      // the process as it would have without the mask.
      StopSignalWatcher ends_the_wait(stop_signals, [](int sig) {
        ::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(sig);
        std::_Exit(128 + sig);
      });
      refusal = take_folder_for_service(data_directory, lock, taken);
    }
    // A stop signal from here on stays pending until the service's own
    // watcher below takes it as a stop request.
    if (!refusal.empty()) {
      std::string out = refusal + "\n";
      ssize_t ignored = ::write(STDOUT_FILENO, out.data(), out.size());
      (void)ignored;
      if (taken && refused) refused({StartReport::Outcome::taken, refusal, true});
      std::fflush(nullptr);
      std::_Exit(1);
    }
    AgentService service(make_options(std::move(lock)));
    StopSignalWatcher watcher(stop_signals, [&service](int sig) {
      const char* name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP";
      log::info("service", std::string("stopping on ") + name);
      service.request_stop();
    });
    status = service.run();
  } catch (const std::exception& e) {
    log::error("service", std::string("agent service failed: ") + e.what());
  } catch (...) {
    log::error("service", "agent service failed");
  }
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace quorvane
