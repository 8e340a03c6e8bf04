#include "service/attach_service.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <string_view>

#include "base/log.hpp"
#include "base/serial_queue.hpp"
#include "base/timings.hpp"
#include "service/unix_socket.hpp"
#include "agents/opencode_agent.hpp"

namespace quorvane::attach {

namespace {
constexpr std::size_t kInputBuffer = 8192;

bool stop_asked(const std::atomic<bool>* stopping) { return stopping != nullptr && stopping->load(); }

// The input turn, waited for in short steps; not owned when the stream is
// stopping or the child has ended meanwhile.
PTYSession::InputTurn wait_for_turn(PTYSession& session, const std::atomic<bool>* stopping) {
  const std::chrono::milliseconds step = timings().attach_poll;
  PTYSession::InputTurn turn = session.try_take_input_turn(step);
  while (!turn.owns_lock() && !stop_asked(stopping) && session.is_child_alive()) {
    turn = session.try_take_input_turn(step);
  }
  return turn;
}

bool type_keys(PTYSession& session, std::string_view keys) {
  return session.write(keys, std::chrono::steady_clock::now() + timings().paste_write);
}

// A peer may type and detach while output is still on its way to it: the
// send then fails, but its keys are already in the socket's buffer. They go
// to the terminal before the stream ends (a chunk with Ctrl+D ends it, as in
// the stream itself).
void forward_remaining_input(int fd, PTYSession& session, const std::atomic<bool>* stopping) {
  char buf[kInputBuffer];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    if (chunk.find('\x04') != std::string_view::npos) return;
    PTYSession::InputTurn turn = wait_for_turn(session, stopping);
    if (!turn.owns_lock() || !type_keys(session, chunk)) return;
  }
}

}  // namespace

std::string error_line(const std::string& message) {
  // The message is one of our own fixed texts, so it needs no escaping.
  return "{\"ok\":false,\"error\":\"" + message + "\"}\n";
}

Streams::~Streams() { stop_all(); }

void Streams::reap_locked() {
  for (auto it = streams_.begin(); it != streams_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();  // it has closed its descriptors and is returning
    it = streams_.erase(it);
  }
}

void Streams::spawn(int fd, std::shared_ptr<OpenCodeAgent> agent) {
  std::lock_guard<std::mutex> lock(mu_);
  reap_locked();
  // The duplicate lets `stop_all` shut the connection down while the thread
  // may be closing its own descriptor: it never touches a reused number.
  int shutdown_fd = stopped_ ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (shutdown_fd < 0) {
    ::close(fd);
    return;
  }
  Stream& stream = streams_.emplace_back();
  stream.shutdown_fd = shutdown_fd;
  Stream* entry = &stream;  // list elements stay put
  try {
    stream.thread = std::thread([this, entry, fd, agent = std::move(agent), stopping = stopping_] {
      set_current_thread_name("Quorvane attach stream");
      try {
        run(fd, agent, stopping.get());
      } catch (const std::exception& e) {
        log::error("attach", std::string("attach stream failed: ") + e.what());
        ::close(fd);
      } catch (...) {
        log::error("attach", "attach stream failed");
        ::close(fd);
      }
      std::lock_guard<std::mutex> done_lock(mu_);
      ::close(entry->shutdown_fd);
      entry->shutdown_fd = -1;
      entry->done = true;
    });
  } catch (...) {
    ::close(shutdown_fd);
    streams_.pop_back();
    ::close(fd);
    log::error("attach", "no thread for an attach stream");
  }
}

void Streams::stop_all() {
  std::list<Stream> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    stopping_->store(true);
    for (Stream& s : streams_) {
      if (s.shutdown_fd >= 0) ::shutdown(s.shutdown_fd, SHUT_RDWR);
    }
    all.splice(all.end(), streams_);
  }
  // Spliced elements keep their addresses, so the threads still reach them.
  for (Stream& s : all) s.thread.join();
}

void run(int fd, const std::shared_ptr<OpenCodeAgent>& agent, const std::atomic<bool>* stopping) {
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
      forward_remaining_input(fd, *session, stopping);
      ::close(fd);
      return;
    }
  }
  offset = pending.start + pending.data.size();

  char buf[kInputBuffer];
  std::string keys;  // read from the peer, waiting for the input turn
  for (;;) {
    session = agent->manager().session();
    if (!session || !session->is_child_alive() || stop_asked(stopping)) break;
    // A peer that fell behind the kept output goes on from what remains.
    PTYSession::Output fresh = session->read(offset);
    if (!fresh.data.empty()) {
      if (!unix_socket::send_all(fd, fresh.data)) {
        if (!keys.empty()) {
          PTYSession::InputTurn turn = wait_for_turn(*session, stopping);
          if (turn.owns_lock()) type_keys(*session, keys);
        }
        forward_remaining_input(fd, *session, stopping);
        ::close(fd);
        return;
      }
      offset = fresh.start + fresh.data.size();
    }
    if (!keys.empty()) {
      // Another sender's message is on its way: the keys wait for its end
      // (output keeps flowing meanwhile), then go in as one write.
      PTYSession::InputTurn turn = session->try_take_input_turn(timings().attach_poll);
      if (!turn.owns_lock()) continue;
      bool typed = type_keys(*session, keys);
      keys.clear();
      if (!typed) {
        ::close(fd);
        return;
      }
      continue;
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
    keys.assign(chunk);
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
