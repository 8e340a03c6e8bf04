// What may still hold the data folder after the service that held it has
// ended. A child the service forked has every descriptor of the service
// (the folder's lock, the listening socket) from its fork until it closes
// them or runs its own program, and it lives on in a process group of its
// own when the service's group is killed. All that while the system names
// the ended service as the holder of the lock (its lock table) and as the
// listener of the socket (the peer of a connection). A start that meets such
// a hold waits, within a limit, for it to be let go, and never refuses in
// the name of a process that has ended.
//
// Plain calls on the system's process and lock tables; no shared state, safe
// from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace quorvane::folder_hold {

/// Whether process `pid` has ended: gone, or ended and not yet reaped by its
/// parent. A zombie holds nothing of the folder any more once it is alone:
/// its main thread turns zombie first, while its other threads still end
/// with the process's descriptors (the folder's lock among them) open.
bool process_ended(pid_t pid);

/// Looks, again and again, at the data folder `folder` and its socket
/// `socket` for a hold left by a service that has ended.
class Watch {
 public:
  Watch(std::filesystem::path folder, std::string socket);

  /// Whether the folder's lock or its socket is held now while every
  /// process the system names for them has ended. False when neither is
  /// held, when a live process is named for either, and when something
  /// listens on the socket without the system naming it or the lock naming
  /// an ended process.
  bool held_by_ended_service();

 private:
  std::filesystem::path folder_;
  std::string socket_;
  // The socket file (device, inode) whose listener was named and had ended.
  // Each look connects, and a socket nobody accepts on keeps those
  // connections queued until its queue is full and the system no longer
  // lets one through to name the listener: the file already known to be
  // the ended service's is then only asked whether anything still listens.
  std::optional<std::pair<dev_t, ino_t>> ended_socket_;
};

/// Waits, up to `limit`, looking every `step`, while the folder's lock or
/// socket is held by what a service that has ended left behind. True once
/// no such hold is left (also at once when there was none), false when one
/// still held them at the limit.
bool wait_until_let_go(const std::filesystem::path& folder, const std::string& socket,
                       std::chrono::milliseconds limit, std::chrono::milliseconds step);

/// The refusal of a start whose data folder `folder` is still held by what
/// a service that has ended left behind: names the live processes that
/// have the folder open (as far as the system shows them), never the ended
/// service.
std::string still_held_refusal(const std::filesystem::path& folder);

}  // namespace quorvane::folder_hold
