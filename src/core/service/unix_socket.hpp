// The local control socket's transport: a listening AF_UNIX stream socket,
// newline framing (one message = bytes without a newline, then byte 10) and a
// one-shot client. Calls on descriptors the caller owns, each within a
// limit; no shared state, safe from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unix_socket_error.hpp"

namespace quorvane {

/// Text of the refusal when a live service already owns the socket path.
inline constexpr const char* kAgentAlreadyRunning = "Quorvane agent is already running.";

class UnixSocketServer {
 public:
  /// Creates, binds and listens (backlog 8) at `path`. A stale socket file is
  /// replaced; when a live service answers on `path` the server is refused
  /// with `kAgentAlreadyRunning` and the file is left alone. The socket file
  /// is made 0600 before it accepts connections. A path too long for
  /// `sockaddr_un` is an error, never cut.
  ///
  /// `file_path`, when given, names the same socket file another way (the
  /// folder held open, "/proc/self/fd/N/agent.sock"): the stale file is
  /// looked for and replaced, the socket bound and later removed there, so
  /// that a folder made at `path`'s folder meanwhile is never touched.
  /// `path` stays the address clients connect to.
  static Result<UnixSocketServer> open(const std::string& path, const std::string& file_path = {});

  UnixSocketServer(UnixSocketServer&& other) noexcept
      : path_(std::move(other.path_)), file_path_(std::move(other.file_path_)), fd_(other.fd_) {
    other.fd_ = -1;
  }
  UnixSocketServer& operator=(UnixSocketServer&& other) noexcept;
  UnixSocketServer(const UnixSocketServer&) = delete;
  UnixSocketServer& operator=(const UnixSocketServer&) = delete;
  /// Closes the descriptor (the socket file stays; `close_and_remove` removes it).
  ~UnixSocketServer();

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  /// Removes the socket file (where it was bound) and closes the listening descriptor.
  void close_and_remove();

 private:
  UnixSocketServer(std::string path, std::string file_path, int fd)
      : path_(std::move(path)), file_path_(std::move(file_path)), fd_(fd) {}
  std::string path_;
  std::string file_path_;  // where the socket file was made
  int fd_ = -1;
};

namespace unix_socket {

/// Sends every byte; false when a send fails or returns zero. SIGPIPE is not
/// raised (MSG_NOSIGNAL).
bool send_all(int fd, std::string_view bytes);

/// Reads one line (without its newline) within `limit` for the whole line.
/// Nothing on close, time-out, error, or when more than `max_bytes` arrive
/// without a newline. Bytes that arrived after the first newline go to
/// `rest` when given (a stream that follows the line), else are dropped.
/// When `cancel_fd` (>= 0) becomes readable the read gives up with nothing.
std::optional<std::string> recv_line(int fd, std::chrono::milliseconds limit, std::size_t max_bytes,
                                     std::string* rest = nullptr, int cancel_fd = -1);

/// Connects to `path` within `limit`; the caller owns the descriptor, in
/// blocking mode. Nothing on failure, and nothing when the listener has not
/// taken the connection within `limit` (a stopped or hung service whose
/// queue of waiting connections is full).
std::optional<int> connect(const std::string& path, std::chrono::milliseconds limit);

/// Connects, sends `payload` and a newline, and returns the first reply line
/// (1 MiB at most), all within `limit`: a listener that does not take the
/// connection in time is one that does not answer. Nothing on any failure.
/// When `peer` is given and the connection was made, it receives the
/// process id of the listener (0 when the system does not tell). When
/// `sent` is given it says whether the whole request went out: a listener
/// that took it may have acted on it although no reply came.
std::optional<std::string> request(const std::string& path, std::string_view payload, std::chrono::milliseconds limit,
                                   pid_t* peer = nullptr, bool* sent = nullptr);

/// True when the peer of a connected socket runs as this process's user.
bool peer_is_same_user(int fd);

/// True when the peer of a connected socket has closed its end (or shut it
/// for writing): it reads no reply any more. Never waits.
bool peer_hung_up(int fd);

/// True when a listener is bound to the socket at `path`, without sending it
/// anything and without waiting (a connection it has not accepted yet, or a
/// full backlog, counts as present).
bool listener_present(const std::string& path);

/// The process that listens on the socket at `path`, as the system tells
/// it for a connection (made and closed at once, without sending anything
/// and without waiting); none when nothing accepts a connection there.
std::optional<pid_t> listener_pid(const std::string& path);

/// True when something listens on the socket at `path`: a service that owns
/// it, whether it takes connections or not (a full queue counts). Never
/// waits. A connection that is made gets a harmless status request, so the
/// listener's loop is not left waiting on a silent connection; its reply is
/// not read.
bool service_listens(const std::string& path);

}  // namespace unix_socket
}  // namespace quorvane
