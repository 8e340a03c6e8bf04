#include "terminal/pty_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "base/log.hpp"
#include "base/serial_queue.hpp"
#include "base/timings.hpp"

extern char** environ;

namespace quorvane {

namespace {

constexpr std::string_view kModule = "pty";

// The child's environment: this process's, with `overrides` replacing or
// adding entries. Built before the fork, so the child only calls execve.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out;
  std::map<std::string, bool> used;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    auto it = overrides.find(key);
    if (it != overrides.end()) {
      if (used[key]) continue;
      used[key] = true;
      out.push_back(key + "=" + it->second);
    } else {
      out.push_back(std::move(entry));
    }
  }
  for (const auto& [key, value] : overrides) {
    if (!used[key]) out.push_back(key + "=" + value);
  }
  return out;
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void exec_child(const char* path, char* const argv[], char* const envp[]) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < 65536; ++fd) ::close(fd);
  }
  ::execve(path, argv, envp);
  ::_exit(127);
}

}  // namespace

std::shared_ptr<PTYSession> PTYSession::create(std::optional<std::filesystem::path> log_file) {
  int fd = -1;
  if (log_file) {
    fd = ::open(log_file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  return std::shared_ptr<PTYSession>(new PTYSession(fd));
}

PTYSession::PTYSession(int log_fd) : log_fd_(log_fd) {}

PTYSession::~PTYSession() {
  if (master_fd_ >= 0) ::close(master_fd_);
  if (log_fd_ >= 0) ::close(log_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::optional<AgentError> PTYSession::spawn(const std::string& path, const std::string& argv_name,
                                            const std::map<std::string, std::string>& environment) {
  std::vector<std::string> env = child_environment(environment);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = argv_name;
  char* argv[] = {arg0.data(), nullptr};

  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return AgentError::ptyFailure("forkpty failed, errno=" + std::to_string(errno));

  struct winsize ws {};
  ws.ws_row = kRows;
  ws.ws_col = kColumns;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    int err = errno;
    ::close(wake);
    return AgentError::ptyFailure("forkpty failed, errno=" + std::to_string(err));
  }
  if (pid == 0) exec_child(path.c_str(), argv, envp.data());

  // Other children of this process must not hold the terminal open.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  wake_fd_ = wake;
  {
    std::lock_guard<std::mutex> lock(mu_);
    child_pid_ = pid;
    spawned_ = true;
  }
  {
    std::lock_guard<std::mutex> lock(write_mu_);
    master_fd_ = master;
    master_open_.store(true, std::memory_order_release);
  }

  try {
    std::thread([self = shared_from_this()] { self->read_loop(); }).detach();
  } catch (const std::exception& e) {
    // Without a reader nobody would collect the output or reap the child.
    log::error(kModule, std::string("cannot start the reader thread: ") + e.what());
    close_master();
    signal_group(SIGKILL);
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    std::lock_guard<std::mutex> lock(mu_);
    record_exit_locked(r == pid ? std::optional<int>(status) : std::nullopt);
    return AgentError::ptyFailure("forkpty failed, errno=" + std::to_string(EAGAIN));
  }
  return std::nullopt;
}

void PTYSession::read_loop() {
  try {
    set_current_thread_name("Quorvane PTY reader");
    char buf[8192];
    while (!stop_requested_.load(std::memory_order_acquire)) {
      // Sleeps until the child writes, hangs up, or `shutdown` rings the
      // wake descriptor: an idle terminal costs no wake-ups.
      struct pollfd fds[2] = {{master_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        // Only a lack of kernel memory gets here: back off before trying again.
        if (errno != EINTR) std::this_thread::sleep_for(timings().pty_read_poll);
        continue;
      }
      if (ready == 0) continue;
      if (fds[1].revents != 0) break;
      // A hang-up or error is read like data: the read then reports the end
      // (EIO or 0) instead of the loop polling the same event forever.
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
      // Marked before the read takes the bytes out of the terminal, so that
      // until they are on the screen someone asking whether the output has
      // been caught up sees either them unread or this read under way.
      reading_.store(true);
      ssize_t n = ::read(master_fd_, buf, sizeof buf);
      if (n > 0) {
        append_output(buf, static_cast<std::size_t>(n));
        draw(std::string_view(buf, static_cast<std::size_t>(n)));
        reading_.store(false);
        if (log_fd_ >= 0) {
          ssize_t ignored = ::write(log_fd_, buf, static_cast<std::size_t>(n));
          (void)ignored;
        }
        continue;
      }
      reading_.store(false);
      if (n == 0) break;
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
  } catch (const std::exception& e) {
    log::error(kModule, std::string("reader stopped: ") + e.what());
  } catch (...) {
    log::error(kModule, "reader stopped");
  }
  close_master();
  reap_after_loop();
}

void PTYSession::append_output(const char* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  while (size > 0) {
    if (chunks_.empty() || chunks_.back()->size() == kChunkSize) {
      chunks_.push_back(std::make_unique<std::string>());
      chunks_.back()->reserve(kChunkSize);
    }
    std::string& last = *chunks_.back();
    std::size_t take = std::min(size, kChunkSize - last.size());
    last.append(data, take);
    data += take;
    size -= take;
    total_ += take;
  }
  trim_locked();
}

void PTYSession::draw(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(screen_mu_);
  screen_.feed(screen_units_.take(bytes));
  screen_taken_ += bytes.size();
  screen_offset_ = screen_taken_ - screen_units_.pending();
}

PTYSession::Screen PTYSession::screen() const {
  std::lock_guard<std::mutex> lock(screen_mu_);
  return Screen{screen_offset_, screen_.lines()};
}

void PTYSession::close_master() {
  std::lock_guard<std::mutex> lock(write_mu_);
  if (master_fd_ >= 0) {
    ::close(master_fd_);
    master_fd_ = -1;
  }
  master_open_.store(false, std::memory_order_release);
}

void PTYSession::reap_after_loop() {
  // Wait for the exit without reaping, so that the id is only ever reaped
  // under mu_ (where signal_group checks it).
  siginfo_t info {};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(child_pid_), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  std::lock_guard<std::mutex> lock(mu_);
  if (did_exit_) return;
  if (r < 0) {
    record_exit_locked(std::nullopt);
    return;
  }
  int status = 0;
  pid_t p = ::waitpid(child_pid_, &status, WNOHANG);
  record_exit_locked(p == child_pid_ ? std::optional<int>(status) : std::nullopt);
}

void PTYSession::record_exit_locked(std::optional<int> status) {
  if (did_exit_) return;
  did_exit_ = true;
  exit_status_ = status;
  exited_cv_.notify_all();
}

void PTYSession::signal_group(int sig) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!spawned_ || did_exit_) return;
  // The child leads its own session and process group, so the group id is
  // its process id; it cannot be reused while the child is unreaped.
  ::kill(-child_pid_, sig);
}

bool PTYSession::is_child_alive() {
  std::lock_guard<std::mutex> lock(mu_);
  if (did_exit_ || !spawned_) return false;
  int status = 0;
  pid_t p = ::waitpid(child_pid_, &status, WNOHANG);
  if (p == 0) return true;
  if (p == child_pid_) record_exit_locked(status);
  return false;
}

PTYSession::Output PTYSession::read_locked(std::size_t from) const {
  from = std::max(from, dropped_ * kChunkSize);
  if (from >= total_) return Output{total_, {}};
  Output out{from, {}};
  out.data.reserve(total_ - from);
  std::size_t index = from / kChunkSize - dropped_;
  std::size_t offset = from % kChunkSize;
  for (; index < chunks_.size(); ++index, offset = 0) {
    out.data.append(*chunks_[index], offset);
  }
  return out;
}

std::string PTYSession::bytes(std::size_t from) const {
  std::lock_guard<std::mutex> lock(mu_);
  return read_locked(from).data;
}

PTYSession::Output PTYSession::read(std::size_t from) const {
  std::lock_guard<std::mutex> lock(mu_);
  return read_locked(from);
}

std::size_t PTYSession::byte_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return total_;
}

std::size_t PTYSession::first_kept() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::min(dropped_ * kChunkSize, total_);
}

PTYSession::OutputHold PTYSession::hold_output() {
  std::lock_guard<std::mutex> lock(mu_);
  holds_.insert(total_);
  return OutputHold(weak_from_this(), total_);
}

PTYSession::OutputHold::OutputHold(OutputHold&& other) noexcept
    : session_(std::move(other.session_)), offset_(other.offset_) {
  other.session_.reset();
}

PTYSession::OutputHold& PTYSession::OutputHold::operator=(OutputHold&& other) noexcept {
  if (this != &other) {
    release();
    session_ = std::move(other.session_);
    offset_ = other.offset_;
    other.session_.reset();
  }
  return *this;
}

PTYSession::OutputHold::~OutputHold() { release(); }

void PTYSession::OutputHold::release() {
  std::shared_ptr<PTYSession> session = session_.lock();
  session_.reset();
  if (!session) return;
  std::lock_guard<std::mutex> lock(session->mu_);
  auto it = session->holds_.find(offset_);
  if (it != session->holds_.end()) session->holds_.erase(it);
  session->trim_locked();
}

void PTYSession::trim_locked() {
  std::size_t keep_from = total_ > kKeptTail ? total_ - kKeptTail : 0;
  if (!holds_.empty()) keep_from = std::min(keep_from, *holds_.begin());
  // The last chunk always stays, so the next byte has a place to go.
  while (chunks_.size() > 1 && (dropped_ + 1) * kChunkSize <= keep_from) {
    chunks_.pop_front();
    ++dropped_;
  }
}

PTYSession::ExitState PTYSession::exit_state() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ExitState{did_exit_, exit_status_};
}

std::optional<int> PTYSession::exit_code() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!did_exit_ || !exit_status_) return std::nullopt;
  return decode_exit_code(*exit_status_);
}

bool PTYSession::is_open() const { return master_open_.load(std::memory_order_acquire); }

ssize_t PTYSession::write_piece_locked(std::string_view data, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  if (master_fd_ < 0) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  struct pollfd p = {master_fd_, POLLOUT, 0};
  int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 1, 50)));
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (ready == 0) return 0;
  if ((p.revents & POLLOUT) == 0) return -1;
  ssize_t n = ::write(master_fd_, data.data(), data.size());
  if (n > 0) {
    last_input_write_ = Clock::now();
    input_tail_.append(data.data(), static_cast<std::size_t>(n));
    if (input_tail_.size() > kInputTailSize) input_tail_.erase(0, input_tail_.size() - kInputTailSize);
    return n;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  return -1;
}

bool PTYSession::write(std::string_view data, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  std::size_t done = 0;
  while (done < data.size()) {
    // The lock is held for one short wait and one write at a time, so the
    // reader can close the terminal between them.
    std::lock_guard<std::mutex> lock(write_mu_);
    if (Clock::now() >= deadline) return false;
    ssize_t n = write_piece_locked(data.substr(done), deadline);
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// The child's side of the terminal, opened for a moment (never as this
// process's controlling terminal); -1 when it cannot be reached.
int open_peer(int master) {
  int peer = ::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (peer >= 0) return peer;
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) return -1;
  return ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

// The bytes waiting to be read on `fd`; none when they cannot be counted.
std::optional<std::size_t> unread_on(int fd) {
  int unread = 0;
  if (::ioctl(fd, FIONREAD, &unread) != 0 || unread < 0) return std::nullopt;
  return static_cast<std::size_t>(unread);
}

}  // namespace

std::optional<std::size_t> PTYSession::unread_input_locked() const {
  if (master_fd_ < 0) return std::nullopt;
  int peer = open_peer(master_fd_);
  if (peer < 0) return std::nullopt;
  const std::optional<std::size_t> unread = unread_on(peer);
  ::close(peer);
  return unread;
}

std::size_t PTYSession::write_input(std::string_view data, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  std::size_t done = 0;
  while (done < data.size()) {
    std::size_t room = data.size() - done;
    {
      std::lock_guard<std::mutex> lock(write_mu_);
      if (master_fd_ < 0 || Clock::now() >= deadline) return done;
      // Input that cannot be counted is written as it comes.
      const std::optional<std::size_t> unread = unread_input_locked();
      if (unread) room = *unread < kUnreadInputLimit ? std::min(room, kUnreadInputLimit - *unread) : 0;
      if (room > 0) {
        ssize_t n = write_piece_locked(data.substr(done, room), deadline);
        if (n < 0) return done;
        done += static_cast<std::size_t>(n);
        if (!unread || done == data.size() || n == 0) continue;
        // The kernel moves what was written into the input queue a moment
        // later: until the queue shows it (or shrinks, or a short while has
        // passed: the child reads), the next piece waits, so that the count
        // above never misses a piece on its way.
        const std::size_t expected = *unread + static_cast<std::size_t>(n);
        const auto until = std::min(deadline, Clock::now() + std::chrono::milliseconds(100));
        for (;;) {
          const std::optional<std::size_t> now_unread = unread_input_locked();
          if (!now_unread || *now_unread >= expected || *now_unread < *unread || Clock::now() >= until) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        continue;
      }
    }
    // The child reads nothing for now: look again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done;
}

std::optional<std::string> PTYSession::discard_unread_input() {
  std::lock_guard<std::mutex> lock(write_mu_);
  if (master_fd_ < 0) return std::nullopt;
  int peer = open_peer(master_fd_);
  if (peer < 0) return std::nullopt;
  // Counted and dropped with no write in between (writes take write_mu_):
  // what is dropped is exactly the end of what was written. The kernel
  // moves a write into the input queue a moment after it: the count is taken
  // a while after the last write, once it holds still.
  std::this_thread::sleep_until(last_input_write_ + kInputSettle);
  std::optional<std::size_t> unread = unread_on(peer);
  const auto until = std::chrono::steady_clock::now() + kInputSettle;
  while (unread && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::optional<std::size_t> again = unread_on(peer);
    if (again == unread) break;
    unread = again;
  }
  const bool dropped = unread && ::tcflush(peer, TCIFLUSH) == 0;
  ::close(peer);
  if (!dropped) return std::nullopt;
  const std::size_t n = std::min(*unread, input_tail_.size());
  std::string out = input_tail_.substr(input_tail_.size() - n);
  input_tail_.resize(input_tail_.size() - n);
  return out;
}

bool PTYSession::child_stopped() const {
  if (child_pid_ <= 0) return false;
  // The state follows the command's name in parentheses, which may itself
  // hold ") ": it is the character after the last ") ".
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(child_pid_));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  const std::string_view stat(buf, static_cast<std::size_t>(n));
  const std::size_t close = stat.rfind(") ");
  if (close == std::string_view::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state == 'T' || state == 't';
}

bool PTYSession::set_rows(int rows) {
  std::lock_guard<std::mutex> lock(write_mu_);
  if (master_fd_ < 0) return false;
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = kColumns;
  return ::ioctl(master_fd_, TIOCSWINSZ, &ws) == 0;
}

bool PTYSession::output_caught_up() const {
  std::lock_guard<std::mutex> lock(write_mu_);
  if (master_fd_ < 0) return true;  // nothing more can come
  // The terminal first, then the reader: a read that takes bytes after the
  // count shows as under way.
  return unread_on(master_fd_) == std::optional<std::size_t>(0) && !reading_.load();
}

bool PTYSession::wait_for_exit(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return exited_cv_.wait_for(lock, timeout, [this] { return did_exit_; });
}

PTYSession::ShutdownResult PTYSession::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!spawned_) return {};
  }
  stop_requested_.store(true, std::memory_order_release);
  std::uint64_t one = 1;
  ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
  (void)ignored;

  Timings t = timings();
  if (!wait_for_exit(t.shutdown_first)) {
    signal_group(SIGTERM);
    if (!wait_for_exit(t.shutdown_second)) {
      signal_group(SIGKILL);
      wait_for_exit(t.shutdown_last);
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (!did_exit_ || !exit_status_) return {};
  return ShutdownResult{exited_cleanly(*exit_status_), decode_exit_code(*exit_status_)};
}

int PTYSession::decode_exit_code(int wait_status) {
  if (WIFSIGNALED(wait_status)) return -WTERMSIG(wait_status);
  return WEXITSTATUS(wait_status);
}

bool PTYSession::exited_cleanly(int wait_status) {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

}  // namespace quorvane
