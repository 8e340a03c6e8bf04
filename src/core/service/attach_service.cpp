#include "service/attach_service.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <thread>

#include "base/log.hpp"
#include "base/serial_queue.hpp"
#include "base/timings.hpp"
#include "service/unix_socket.hpp"
#include "agents/opencode_agent.hpp"

namespace quorvane::attach {

namespace {
constexpr std::size_t kInputBuffer = 8192;

// A peer may type and detach while output is still on its way to it: the
// send then fails, but its keys are already in the socket's buffer. They go
// to the terminal before the stream ends (a chunk with Ctrl+D ends it, as in
// the stream itself).
void forward_remaining_input(int fd, PTYSession& session) {
  char buf[kInputBuffer];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    if (chunk.find('\x04') != std::string_view::npos) return;
    if (!session.write(chunk, std::chrono::steady_clock::now() + timings().paste_write)) return;
  }
}

}  // namespace

std::string error_line(const std::string& message) {
  // The message is one of our own fixed texts, so it needs no escaping.
  return "{\"ok\":false,\"error\":\"" + message + "\"}\n";
}

void spawn(int fd, std::shared_ptr<OpenCodeAgent> agent) {
  std::thread([fd, agent = std::move(agent)] {
    set_current_thread_name("Quorvane attach stream");
    try {
      run(fd, agent);
    } catch (const std::exception& e) {
      log::error("attach", std::string("attach stream failed: ") + e.what());
      ::close(fd);
    } catch (...) {
      log::error("attach", "attach stream failed");
      ::close(fd);
    }
  }).detach();
}

void run(int fd, const std::shared_ptr<OpenCodeAgent>& agent) {
  std::shared_ptr<PTYSession> session = agent ? agent->manager().session() : nullptr;
  if (!session || !session->is_child_alive() || !session->is_open()) {
    unix_socket::send_all(fd, error_line(kUnavailable));
    ::close(fd);
    return;
  }
  std::string accepted = "{\"ok\":true,\"sessionId\":\"" + agent->session_id() + "\",\"message\":\"attached\"}\n";
  if (!unix_socket::send_all(fd, accepted)) {
    ::close(fd);
    return;
  }
  std::size_t total = session->byte_count();
  std::size_t offset = total > kReplayWindow ? total - kReplayWindow : 0;
  // One copy from the offset to the end of the buffer: nothing is sent twice
  // and nothing skipped while the child keeps writing.
  PTYSession::Output pending = session->read(offset);
  if (!pending.data.empty()) {
    if (!unix_socket::send_all(fd, pending.data)) {
      forward_remaining_input(fd, *session);
      ::close(fd);
      return;
    }
  }
  offset = pending.start + pending.data.size();

  char buf[kInputBuffer];
  for (;;) {
    session = agent->manager().session();
    if (!session || !session->is_child_alive()) break;
    // A peer that fell behind the kept output goes on from what remains.
    PTYSession::Output fresh = session->read(offset);
    if (!fresh.data.empty()) {
      if (!unix_socket::send_all(fd, fresh.data)) {
        forward_remaining_input(fd, *session);
        ::close(fd);
        return;
      }
      offset = fresh.start + fresh.data.size();
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(timings().attach_poll.count()));
    if (r < 0) continue;
    if (r == 0) continue;
    if ((p.revents & (POLLERR | POLLNVAL)) != 0 || ((p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0)) {
      ::close(fd);
      return;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    if (chunk.find('\x04') != std::string_view::npos) {
      unix_socket::send_all(fd, "\r\n");
      ::close(fd);
      return;
    }
    if (!session->write(chunk, std::chrono::steady_clock::now() + timings().paste_write)) {
      ::close(fd);
      return;
    }
  }
  // Whatever the child wrote last still reaches the peer before the note.
  if (session) {
    std::string rest = session->bytes(offset);
    if (!rest.empty()) unix_socket::send_all(fd, rest);
  }
  unix_socket::send_all(fd, kExitedNote);
  ::close(fd);
}

}  // namespace quorvane::attach
