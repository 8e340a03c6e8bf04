// The service side of terminal attach: after the "attach" request line, a
// thread of its own ("Quorvane attach stream") replays the session's recent
// output to the connection and then bridges the connection and the
// pseudo-terminal until the child ends, the peer leaves or presses Ctrl+D.
// Keys from the peer go into the terminal under the session's input turn, so
// they never land inside another sender's message (between its paste and
// its Enter).
//
// The threads belong to a `Streams` object (one per agent service), which
// ends and joins them when the service stops: no attach thread outlives it.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorvane {

class OpenCodeAgent;

namespace attach {

/// How much recent output a new attach replays.
inline constexpr std::size_t kReplayWindow = 131072;
/// The refusal text (sent as {"ok":false,"error":"…"}).
inline constexpr const char* kUnavailable = "OpenCode session is unavailable.";
/// The note sent when the child has ended.
inline constexpr const char* kExitedNote = "\r\n[OpenCode session exited]\r\n";

/// The refusal line, newline included.
std::string error_line(const std::string& message);

/// The attach stream itself, on the calling thread; closes `fd` when it
/// ends. `agent` may be null (the stream then refuses). It also ends, soon,
/// once `stopping` (when given) is true.
void run(int fd, const std::shared_ptr<OpenCodeAgent>& agent, const std::atomic<bool>* stopping = nullptr);

/// The attach threads of one service. Thread-safe.
class Streams {
 public:
  Streams() = default;
  /// Ends and joins the threads still running (as `stop_all`).
  ~Streams();
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

  /// Starts a thread that runs the stream for the accepted descriptor `fd`
  /// (which it then owns) and returns at once. After `stop_all` the
  /// connection is closed at once instead.
  void spawn(int fd, std::shared_ptr<OpenCodeAgent> agent);

  /// Ends every stream: each is told to stop and its connection is shut
  /// down (which also ends a send to a peer that does not read); then joins
  /// the threads. Later `spawn`s close their connection at once.
  void stop_all();

 private:
  struct Stream {
    // A duplicate of the stream's descriptor for `stop_all`; the stream's
    // thread closes it (under mu_) when it ends, so the peer sees the close.
    int shutdown_fd = -1;  // guarded by mu_
    bool done = false;     // guarded by mu_
    std::thread thread;
  };
  /// Joins the threads that have ended. Requires: mu_ held.
  void reap_locked();

  std::mutex mu_;
  std::list<Stream> streams_;  // guarded by mu_ (the list; each thread is joined outside it)
  bool stopped_ = false;       // guarded by mu_
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace attach
}  // namespace quorvane
