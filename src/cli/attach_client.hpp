// The client side of terminal attach (`quorvane attach`): asks the service
// for its status, sends {"cmd":"attach"}, puts the user's terminal into raw
// mode and relays bytes both ways until Ctrl+D or the end of the stream. The
// terminal is restored on every way out, SIGHUP and SIGTERM included.
// Single-threaded; uses process-wide state for the signal handler.
#pragma once

#include <string>

namespace quorvane::attach_client {

/// Runs the attach command; returns the exit status (0 after a detach).
int run();

/// The relay loop on a connected, accepted descriptor, between `in_fd` and
/// `out_fd`; returns the end message ("Detached.", "[OpenCode session exited
/// or agent stopped]", "[attach error: …]").
std::string stream_loop(int fd, int in_fd, int out_fd);

}  // namespace quorvane::attach_client
