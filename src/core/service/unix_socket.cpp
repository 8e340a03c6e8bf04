#include "service/unix_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace quorvane {

namespace {

bool make_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

std::string errno_text(const char* call, int err) { return std::string(call) + ": errno=" + std::to_string(err); }

}  // namespace

Result<UnixSocketServer> UnixSocketServer::open(const std::string& path, const std::string& file_path) {
  sockaddr_un addr;
  // The address clients use must fit, wherever the file itself is made.
  if (!make_address(path, addr)) {
    return Result<UnixSocketServer>::error(
        UnixSocketError{"socket path is too long (" + std::to_string(path.size()) + " bytes)"}.description());
  }
  const std::string& file = file_path.empty() ? path : file_path;
  if (!make_address(file, addr)) {
    return Result<UnixSocketServer>::error(
        UnixSocketError{"socket path is too long (" + std::to_string(file.size()) + " bytes)"}.description());
  }
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) {
    if (unix_socket::service_listens(file)) return Result<UnixSocketServer>::error(kAgentAlreadyRunning);
    ::unlink(file.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Result<UnixSocketServer>::error(UnixSocketError{errno_text("socket()", errno)}.description());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    return Result<UnixSocketServer>::error(UnixSocketError{errno_text("bind()", err)}.description());
  }
  // Nobody can connect before listen(), so tightening here leaves no window.
  if (::chmod(file.c_str(), 0600) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(file.c_str());
    return Result<UnixSocketServer>::error(UnixSocketError{errno_text("chmod()", err)}.description());
  }
  if (::listen(fd, 8) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(file.c_str());
    return Result<UnixSocketServer>::error(UnixSocketError{errno_text("listen()", err)}.description());
  }
  return UnixSocketServer(path, file, fd);
}

UnixSocketServer& UnixSocketServer::operator=(UnixSocketServer&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    file_path_ = std::move(other.file_path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

UnixSocketServer::~UnixSocketServer() {
  if (fd_ >= 0) ::close(fd_);
}

void UnixSocketServer::close_and_remove() {
  if (!file_path_.empty()) ::unlink(file_path_.c_str());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace unix_socket {

bool send_all(int fd, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> recv_line(int fd, std::chrono::milliseconds limit, std::size_t max_bytes,
                                     std::string* rest, int cancel_fd) {
  if (rest != nullptr) rest->clear();
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  std::string gathered;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    int r = ::poll(p, cancel_fd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (r == 0) return std::nullopt;
    if (cancel_fd >= 0 && p[1].revents != 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return std::nullopt;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    auto nl = chunk.find('\n');
    if (nl != std::string_view::npos) {
      gathered.append(chunk.substr(0, nl));
      if (rest != nullptr) rest->assign(chunk.substr(nl + 1));
      return gathered;
    }
    gathered.append(chunk);
    if (gathered.size() > max_bytes) return std::nullopt;
  }
}

namespace {

using Clock = std::chrono::steady_clock;

int millis_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// Connects the non-blocking socket `fd` to `addr` by `deadline`. A local
// listener whose queue of waiting connections is full (a stopped or hung
// service, or one with many callers at once) refuses a non-blocking connect
// with EAGAIN, and no readiness tells when room comes: the connect is tried
// again, at short steps, until it is taken or the deadline passes.
bool connect_by(int fd, const sockaddr_un& addr, Clock::time_point deadline) {
  auto step = std::chrono::milliseconds(1);
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
    const int err = errno;
    if (err == EISCONN) return true;
    if (err == EINTR) continue;
    if (err == EINPROGRESS || err == EALREADY) {
      // Finishes on its own: writable once it has.
      for (;;) {
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, millis_left(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        int so_error = 0;
        socklen_t len = sizeof so_error;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) == 0 && so_error == 0;
      }
    }
    if (err != EAGAIN) return false;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(step, deadline - now));
    step = std::min(step * 2, std::chrono::milliseconds(20));
  }
}

// A new non-blocking socket connected to `path` by `deadline`, or -1.
int connected_socket(const std::string& path, Clock::time_point deadline) {
  sockaddr_un addr;
  if (!make_address(path, addr)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (!connect_by(fd, addr, deadline)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends every byte on the non-blocking socket `fd` by `deadline` (a peer
// that reads nothing fills the socket's buffer).
bool send_all_by(int fd, std::string_view bytes, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, millis_left(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
  }
  return true;
}

pid_t peer_pid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return 0;
  return cred.pid;
}

}  // namespace

std::optional<int> connect(const std::string& path, std::chrono::milliseconds limit) {
  int fd = connected_socket(path, Clock::now() + limit);
  if (fd < 0) return std::nullopt;
  // The caller's calls block, as on any connected socket.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

std::optional<std::string> request(const std::string& path, std::string_view payload, std::chrono::milliseconds limit,
                                   pid_t* peer, bool* sent) {
  if (sent != nullptr) *sent = false;
  const auto deadline = Clock::now() + limit;
  const int fd = connected_socket(path, deadline);
  if (fd < 0) return std::nullopt;
  if (peer != nullptr) *peer = peer_pid(fd);
  std::string line(payload);
  line.push_back('\n');
  std::optional<std::string> reply;
  if (send_all_by(fd, line, deadline)) {
    if (sent != nullptr) *sent = true;
    reply = recv_line(fd, std::chrono::milliseconds(std::max(millis_left(deadline), 1)), 1048576);
  }
  ::close(fd);
  return reply;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

bool peer_hung_up(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool listener_present(const std::string& path) {
  sockaddr_un addr;
  if (!make_address(path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int err = errno;
  ::close(fd);
  // A full backlog refuses a non-blocking connect with EAGAIN: someone listens.
  return r == 0 || err == EAGAIN || err == EINPROGRESS;
}

std::optional<pid_t> listener_pid(const std::string& path) {
  sockaddr_un addr;
  if (!make_address(path, addr)) return std::nullopt;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  std::optional<pid_t> pid;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    if (pid_t p = peer_pid(fd); p > 0) pid = p;
  }
  ::close(fd);
  return pid;
}

bool service_listens(const std::string& path) {
  sockaddr_un addr;
  if (!make_address(path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int err = r == 0 ? 0 : errno;
  if (r == 0) {
    // A fresh connection's buffer is empty: this never waits.
    ssize_t ignored = ::send(fd, "{\"cmd\":\"status\"}\n", 17, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
  }
  ::close(fd);
  // A full queue refuses with EAGAIN: a service listens there that has not
  // taken its earlier connections (stopped, hung or very busy). It owns the
  // socket as much as one that answers, and waiting for room tells nothing
  // more.
  return r == 0 || err == EAGAIN || err == EINPROGRESS;
}

}  // namespace unix_socket
}  // namespace quorvane
