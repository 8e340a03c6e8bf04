// What may still hold the data folder after the service that held it has
// ended, or while it ends. A child the service forked has every descriptor
// of the service (the folder's lock, the listening socket) from its fork
// until it closes them or runs its own program, and it lives on in a
// process group of its own when the service's group is killed. A killed
// service itself keeps them until its last thread has ended, which comes
// after its main thread. All that while the system names the ended service
// as the holder of the lock (its lock table) and as the listener of the
// socket (the peer of a connection). A start that meets such a hold waits,
// within a limit, for it to be let go, and never refuses in the name of a
// process that has ended or is ending.
//
// Plain calls on the system's process and lock tables; no shared state, safe
// from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::folder_hold {

/// What the system's line for a process's main thread (/proc/<pid>/stat:
/// "pid (name) S ppid pgrp session tty_nr tpgid flags ...") tells of it.
struct MainThread {
  char state = 0;        ///< its state letter ('R', 'S', 'Z' for ended, ...)
  bool exiting = false;  ///< it has begun to exit (its flags say so)
  /// It has ended or has begun to exit: the process's other threads only
  /// finish (this system's processes end their main thread only with the
  /// whole process).
  bool ending() const { return state == 'Z' || state == 'X' || exiting; }
};
/// `line` read as such a line, none when it is not one. The name may hold
/// any bytes (blanks, parentheses, newlines): the fields follow its last
/// closing parenthesis. Flags that cannot be read say the thread is not
/// exiting.
std::optional<MainThread> read_main_thread(std::string_view line);

/// Whether process `pid` has ended: gone, or ended and not yet reaped by its
/// parent. A zombie holds nothing of the folder any more once it is alone:
/// its main thread turns zombie first, while its other threads still end
/// with the process's descriptors (the folder's lock among them) open.
bool process_ended(pid_t pid);

/// Whether process `pid` has ended or is ending: `process_ended`, or about
/// to be, with nothing left of it that can still serve. Ending are a
/// process with a kill pending (SIGKILL in its shared or its main thread's
/// pending signals: once sent it cannot be caught, and it stays there until
/// the process is reaped), one whose main thread has begun to exit, and one
/// whose main thread has ended while its other threads finish. This
/// system's processes end their main thread only with the whole process, so
/// none of them serves without it. An ending process may still hold its
/// descriptors (the folder's lock, a listening socket) for a while: until
/// its last thread has ended, which a thread held in the kernel (a slow
/// disk, a tracer) can put off.
bool process_ending(pid_t pid);

/// Whether the data folder `folder` (with its socket `socket`) is held now
/// by what a service that has ended, or is ending, left behind: the
/// folder's lock is held while the process the system names for it is
/// ending (`process_ending`), and no live process is named as the socket's
/// listener; or the lock is free (an ending service lets go of it a moment
/// before its socket) and the socket's listener is named and ending. A
/// live process that holds the lock is never waited for (and its socket is
/// not connected to: a busy service's queue is left alone).
bool held_by_ended_service(const std::filesystem::path& folder, const std::string& socket);

/// Whether process `pid`, which holds the data folder `folder`'s lock, is
/// the service that holds it: it listens on the folder's socket `socket`,
/// or the folder's session record names it as its service. A process that
/// holds the lock without either is one that is about to hand the folder to
/// a service it launches (a `start` command), or a service that has not
/// written its record yet; a refusal names neither before it had its time.
bool holder_is_service(pid_t pid, const std::filesystem::path& folder, const std::string& socket);

/// A `start` command's mark on the data folder while it may hand the
/// folder to a service it launches: from before it takes the folder's lock
/// until the command ends (its service then answers, or it has said why it
/// does not). The hand-over leaves moments in which the folder's lock names
/// the command, or no process at all (the command has let go and its
/// service has not taken it yet), or a service that has not recorded itself
/// yet; the mark spans them all, so that `stop` and the desktop take such a
/// folder for one whose service is starting. It is a shared lock of its own
/// kind on the folder itself (an open-file-description read lock on its
/// second byte), which the folder's own lock (a whole-file lock of another
/// kind) never meets, and which leaves nothing in the folder. Released with
/// the object, or with the process.
class HandOverMark {
 public:
  /// Marks `folder` when it exists and can be locked; see `held`.
  explicit HandOverMark(const std::filesystem::path& folder);
  ~HandOverMark();
  HandOverMark(const HandOverMark&) = delete;
  HandOverMark& operator=(const HandOverMark&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

/// Whether a process holds a hand-over mark on `folder` now: a `start`
/// command may be handing it to its service.
bool handing_over(const std::filesystem::path& folder);

/// Whether the process that holds `folder`'s lock is a `start` command
/// handing it to its service, or that service before it has recorded
/// itself: the holder runs (it is not ending), it is not the service that
/// holds the folder (`holder_is_service`), and a hand-over mark is held.
/// Such a holder is waited for and never named. Without a mark nothing
/// else is looked at (no connection is made to the folder's socket).
bool held_for_hand_over(const std::filesystem::path& folder, const std::string& socket);

/// Waits, up to `limit`, looking every `step`, while the folder's lock or
/// socket is held by what a service that has ended, or is ending, left
/// behind (`held_by_ended_service`). True once no such hold is left (also
/// at once when there was none), false when one still held them at the
/// limit.
bool wait_until_let_go(const std::filesystem::path& folder, const std::string& socket,
                       std::chrono::milliseconds limit, std::chrono::milliseconds step);

/// The refusal of a start whose data folder `folder` is still held by what
/// a service that has ended left behind: names the live processes that
/// have the folder open (as far as the system shows them), never the ended
/// or ending service.
std::string still_held_refusal(const std::filesystem::path& folder);

}  // namespace quorvane::folder_hold
