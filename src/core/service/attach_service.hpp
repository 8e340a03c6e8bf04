// The service side of terminal attach: after the "attach" request line, a
// thread of its own ("Quorvane attach stream") replays the session's recent
// output to the connection and then bridges the connection and the
// pseudo-terminal until the child ends, the peer leaves or presses Ctrl+D.
// The thread owns the descriptor and closes it; it is never joined.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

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

/// Starts the attach thread for the accepted descriptor `fd` and returns at
/// once. `agent` may be null (the thread then refuses).
void spawn(int fd, std::shared_ptr<OpenCodeAgent> agent);

/// The attach stream itself, on the calling thread (the body of `spawn`'s thread).
void run(int fd, const std::shared_ptr<OpenCodeAgent>& agent);

}  // namespace attach
}  // namespace quorvane
