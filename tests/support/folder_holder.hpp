// A real process that holds a data folder (its lock, and its socket when
// asked) with two threads, put in one state in which a process runs or one in
// which it is ending, and kept there until the test lets it go: a stand-in
// for a running service, or for a killed one that has not finished ending.
//
// The ending states are the ones a killed service passes through, held for
// as long as the test needs them: its main thread ended while the other
// still runs, or killed (SIGKILL) with a thread held at its exit by this
// process as its tracer (the system keeps a traced thread at that point).
// Tracing is not allowed everywhere: then the fixture says so
// (`unsupported`) and the test skips that state.
//
// Requires: constructed, let go and destroyed on one thread (the tracer's)
// of a process that has one thread when it is constructed (it forks; it
// waits for threads that are ending).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace quorvane::test {

class FolderHolder {
 public:
  enum class State {
    running,            ///< both threads run
    stopped,            ///< stopped by SIGSTOP
    signals_pending,    ///< SIGUSR1 to the process and SIGTERM to its main thread, blocked and pending
    main_thread_ended,  ///< its main thread ended; the other runs until let go
    killed_main_held,   ///< killed; its main thread held at its exit until let go (the other ended)
    killed_other_held,  ///< killed; its main thread ended, the other held at its exit until let go
  };
  /// Whether a process in `state` is ending.
  static bool ending(State state) {
    return state == State::main_thread_ended || state == State::killed_main_held ||
           state == State::killed_other_held;
  }
  /// The state as words, for a test's trace.
  static const char* name(State state);

  /// Starts the process holding `folder`'s lock, and listening on the
  /// socket at `socket` when `listen`, and puts it in `state`. See `ready`
  /// and `unsupported` for how that went.
  FolderHolder(const std::filesystem::path& folder, const std::string& socket, bool listen, State state);
  /// Ends the process (if it runs) and reaps it.
  ~FolderHolder();
  FolderHolder(const FolderHolder&) = delete;
  FolderHolder& operator=(const FolderHolder&) = delete;

  /// The process, in its state, holding what it was asked to.
  bool ready() const { return why_.empty(); }
  /// Why it is not ready (empty when it is).
  const std::string& why() const { return why_; }
  /// Not ready because this system lets no tracer hold a killed thread.
  bool unsupported() const { return unsupported_; }
  pid_t pid() const { return pid_; }

  /// Puts a process made `running` into `state` now (such as killed, with
  /// a thread held at its exit): a service that runs and is then killed.
  /// True once it is there; else see `why` and `unsupported`.
  bool become(State state);

  /// Lets the process end (a held thread goes on with its exit, a running
  /// one ends it) and reaps it; true once it has ended, within minutes.
  bool let_go();

 private:
  void put_in(State state, pid_t thread);

  pid_t pid_ = -1;
  pid_t thread_ = -1;   // its other thread
  pid_t traced_ = -1;   // the thread held at its exit, when one is
  int release_ = -1;    // closed to let the other thread end the process
  bool reaped_ = false;
  bool unsupported_ = false;
  std::string why_;
};

}  // namespace quorvane::test
