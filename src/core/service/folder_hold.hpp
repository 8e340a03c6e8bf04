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
#include <string>

namespace quorvane::folder_hold {

/// Whether process `pid` has ended: gone, or ended and not yet reaped by its
/// parent. A zombie holds nothing of the folder any more once it is alone:
/// its main thread turns zombie first, while its other threads still end
/// with the process's descriptors (the folder's lock among them) open.
bool process_ended(pid_t pid);

/// Whether the data folder `folder` (with its socket `socket`) is held now
/// by what a service that has ended left behind: the folder's lock is held
/// while the process the system names for it has ended, and no live process
/// is named as the socket's listener. A service takes the folder's lock
/// before it makes its socket, and a child it forked has both, so with the
/// lock free or its holder unnamed there is no such hold to wait for (and
/// the socket is not connected to: a busy service's queue is left alone).
bool held_by_ended_service(const std::filesystem::path& folder, const std::string& socket);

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
