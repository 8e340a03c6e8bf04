/*
 * Joins the user's terminal to a running session over the service's Unix socket. `run` checks the
 * status, then sends one request line and reads one JSON reply line; once that is accepted, the
 * same socket carries plain terminal bytes, which `stream_loop` relays. The saved terminal
 * settings and their two flags are shared between `run` and the signal handler, so that either can
 * undo raw mode. The message `stream_loop` returns is both shown to the user and turned into the
 * exit status.
 */
#include "cli/attach_client.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/json.hpp"
#include "base/timings.hpp"
#include "cli/cli_front_end.hpp"
#include "service/unix_socket.hpp"

namespace quorvane::attach_client {

namespace {

// Process-wide state for the signal handler: written before the handler is
// installed, read by it.
termios g_original_termios;
volatile sig_atomic_t g_have_original = 0;
volatile sig_atomic_t g_terminal_is_raw = 0;

// Calls only `tcsetattr` and `_exit`, which POSIX allows in a signal handler; `_exit` also skips
// stdio flushing and exit handlers.
extern "C" void attach_signal_handler(int) {
  if (g_terminal_is_raw != 0 && g_have_original != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_original_termios);
    g_terminal_is_raw = 0;
  }
  ::_exit(1);
}

// Flushed at once because the banner and the session's bytes bypass stdio with `write`; buffered
// text could come out after them.
void say(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// A write may take only part of the data: if 3000 of 8192 bytes go out, the next pass starts at
// byte 3000 with 5192 left. A result of zero counts as failure, which avoids spinning.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string stream_loop(int fd, int in_fd, int out_fd) {
  char buf[8192];
  for (;;) {
    // Waits without a time limit. `poll` reports POLLERR and POLLHUP unasked, and the read that
    // follows turns them into an end message.
    pollfd fds[2] = {{in_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return "[attach error: poll failed]";
    }
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      ssize_t n = ::read(in_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // End of input or a read error counts as a detach, so `run` returns 0 for it.
      if (n <= 0) return "Detached.";
      std::string_view chunk(buf, static_cast<std::size_t>(n));
      auto ctrl_d = chunk.find('\x04');
      if (ctrl_d != std::string_view::npos) {
        // Input typed before Ctrl+D still reaches the session and the rest is dropped: "ab",
        // Ctrl+D, "cd" sends only "ab".
        if (ctrl_d > 0) unix_socket::send_all(fd, chunk.substr(0, ctrl_d));
        return "Detached.";
      }
      if (!unix_socket::send_all(fd, chunk)) return "[attach error: connection to agent lost]";
    }
    if ((fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return "[OpenCode session exited or agent stopped]";
      if (!write_all(out_fd, buf, static_cast<std::size_t>(n))) return "[attach error: stdout write failed]";
    }
  }
}

int run() {
  ::signal(SIGPIPE, SIG_IGN);
  auto status = cli::request_status();
  if (!status || !status->ok || status->status != "running") {
    if (cli::service_starting()) {
      say("OpenCode session is starting. Try again shortly.");
    } else {
      say("No active OpenCode session.");
    }
    return 1;
  }
  // The attach request's limit holds from the connect on: a service that
  // does not take the connection in time is one that does not answer.
  const auto deadline = std::chrono::steady_clock::now() + timings().attach_reply;
  auto connected = unix_socket::connect(cli::socket_path(), timings().attach_reply);
  if (!connected) {
    say("No active OpenCode session.");
    return 1;
  }
  int fd = *connected;
  if (!unix_socket::send_all(fd, "{\"cmd\":\"attach\"}\n")) {
    say("ERROR: failed to send attach request");
    ::close(fd);
    return 1;
  }
  // The replayed screen follows the reply at once; what came with it is kept.
  std::string replay_start;
  // Only what the connect left of the limit remains for the reply: of 5000 ms, a connect of 1200
  // ms leaves 3800. The wait is kept to at least 1 ms, even past the deadline.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  auto reply = unix_socket::recv_line(fd, std::max(left, std::chrono::milliseconds(1)), 1048576, &replay_start);
  std::optional<Json> object = reply ? json::parse(*reply) : std::nullopt;
  // The type checks come before `get`, so a reply with a missing or non-boolean "ok" is a
  // rejection.
  bool accepted = object && object->is_object() && object->contains("ok") && (*object)["ok"].is_boolean() &&
                  (*object)["ok"].get<bool>();
  if (!accepted) {
    if (object && object->is_object() && object->contains("error") && (*object)["error"].is_string()) {
      say("ERROR: " + (*object)["error"].get<std::string>());
    } else {
      say("ERROR: attach request rejected");
    }
    ::close(fd);
    return 1;
  }
  std::string session = "?";
  if (object->contains("sessionId") && (*object)["sessionId"].is_string()) {
    session = (*object)["sessionId"].get<std::string>();
  }

  // With input from a pipe or file there are no terminal settings to change, and the relay runs
  // without raw mode or these handlers.
  if (::isatty(STDIN_FILENO) == 1) {
    if (::tcgetattr(STDIN_FILENO, &g_original_termios) != 0) {
      say("ERROR: failed to read terminal attributes");
      ::close(fd);
      return 1;
    }
    g_have_original = 1;
    termios raw = g_original_termios;
    ::cfmakeraw(&raw);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    // Set only after the original settings are saved, since a restore needs both flags.
    g_terminal_is_raw = 1;
    struct sigaction sa {};
    sa.sa_handler = attach_signal_handler;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGHUP, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGINT, SIG_IGN);
  }
  // Raw mode turns off output processing, so the carriage return must be written explicitly. An id
  // shorter than eight characters is shown whole.
  std::string banner = "Attached to session " + session.substr(0, 8) + " (Ctrl+D to detach)\r\n";
  write_all(STDOUT_FILENO, banner.data(), banner.size());
  // Must go out before the relay starts, or later screen bytes would overtake it.
  write_all(STDOUT_FILENO, replay_start.data(), replay_start.size());

  std::string message = stream_loop(fd, STDIN_FILENO, STDOUT_FILENO);

  // Restored before the closing lines, whose bare line feeds need normal output processing.
  if (g_terminal_is_raw != 0 && g_have_original != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_original_termios);
    g_terminal_is_raw = 0;
  }
  say("");
  say(message);
  ::close(fd);
  // Compares the exact text, so rewording the detach message in `stream_loop` would change the
  // exit status.
  return message == "Detached." ? 0 : 1;
}

}  // namespace quorvane::attach_client
