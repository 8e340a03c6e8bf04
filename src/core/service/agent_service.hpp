// The agent service: owns the OpenCode session of this machine, brings up the
// LAN side, and answers control requests on "~/.quorvane/agent.sock", one
// connection at a time, until a "stop" request.
//
// Two forms share this loop. The detached form (`quorvane agent`) ends the
// process: status 1 when OpenCode or the socket cannot be started, 0 after
// a stop. A session record that cannot be written (a full disk) ends
// neither form: the service serves without it, and says so. The in-process form (inside the desktop) never ends its host: an
// OpenCode start failure is recorded and reported and the service stands by
// with its socket and LAN side up; a "stop" request ends the loop and asks
// the host to quit through `on_stop_requested`; `request_stop` ends it from
// the host's side.
//
// Only one service owns a data folder: a service started while another one
// serves on the socket, or is still starting, prints "Quorvane agent is
// already running." naming that process ("(process N)") and ends with
// status 1 before it writes any file, starts OpenCode or takes a port. A
// folder the system cannot lock is refused the same way, with its reason.
//
// Idle, the loop sleeps: it wakes when a connection arrives, when the
// OpenCode child ends, when another thread changes the session, or when a
// stop is requested; the timed look (`service_accept_wait`) remains only for
// a child it cannot watch.
//
// Once the data folder is found removed or replaced, the loop ends; a
// request that changes the session ("send", "start") still being read then
// is answered with the folder's refusal, never carried out. A folder that
// goes while the service starts (OpenCode takes seconds) ends the start-up
// before anything more is written at its path (record, LAN side, socket).
// The socket is made through the held folder itself, so a folder put at the
// path while it is made never gets it.
//
// The exit of each session's OpenCode child is recorded and printed once,
// also for a session started and stopped on another thread while the loop
// was busy (it never saw that child alive).
//
// What a caller is told is true: a request whose caller would stop waiting
// before its work could end is refused rather than begun (see `handle`),
// and one whose caller has already gone is dropped unread.
//
// A "stop" request is answered once the socket has gone, so that whoever
// reads the answer finds a service that is ending, not one to talk to.
//
// Stopping: `request_stop` wakes the loop at once and interrupts whatever the
// service waits on (reading a request line, a send waiting for its turn or
// its echo, a session start, OpenCode's start-up), so that `run` returns
// within the stop sequence's own time (the OpenCode shutdown) however busy
// the service was. The attach threads end and are joined before `run`
// returns: no thread of the service outlives it.
//
// Threading: `run` runs on one thread (the detached process's main thread or
// the desktop's "Quorvane Desktop Agent" thread) and owns all loop state.
// `request_stop` may be called from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "protocol/agent_response.hpp"
#include "session/session_info.hpp"
#include "terminal/agent_error.hpp"

namespace quorvane {

/// The answers to a request that reached the service too late for its work
/// to end before its caller stops waiting (the request's "deadline"): the
/// work was not begun.
inline constexpr const char* kSendTooLate = kSendTooLateText;
inline constexpr const char* kRequestTooLate =
    "Request not carried out: it reached the agent service too late to be done within the command's time limit.";

class DataFolderLock;
class SessionManager;
class TerminalAgent;

/// The LAN side of the service (HTTP server, device identity, mDNS). It is
/// brought up once after the OpenCode session runs and before the socket opens.
class ServiceLanSide {
 public:
  virtual ~ServiceLanSide() = default;
  /// May set `record.http_port`/`http_ip` and call `save(record)`. Never fails
  /// the service: problems are printed as a warning.
  virtual void start(SessionInfo& record, const std::function<void(const SessionInfo&)>& save) = 0;
  /// Ends the advertisement (stop sequence, first).
  virtual void stop_advertising() = 0;
  /// Cancels the HTTP listener and drops the server (stop sequence, last; also
  /// when the socket cannot be opened).
  virtual void stop_listener() = 0;
};

/// How a detached service's start-up ended, for the `quorvane start` that
/// launched it (whose log or record may not be able to say it: a full disk).
struct StartReport {
  enum class Outcome {
    /// It serves; `why` says why its session record could not be written,
    /// and is empty when it was.
    serving,
    /// OpenCode could not be started; `why` is the line the service
    /// printed, `printed` whether that line reached its output (the log).
    opencode_failed,
    /// Anything else ended it (no socket, the folder gone); `why` says what.
    failed,
    /// It never began: another process holds the data folder (a service,
    /// or one on its way to it); `why` is the refusal it printed.
    taken,
  };
  Outcome outcome = Outcome::serving;
  std::string why;
  bool printed = true;
};

class AgentService {
 public:
  /// Types a plain message into the OpenCode session (the "send" command).
  using SendFn = std::function<AgentResponse(const std::string& text)>;
  /// Makes the agent the service starts at launch.
  using AgentFactory = std::function<std::shared_ptr<TerminalAgent>()>;

  struct Options {
    /// Required; must outlive the service.
    SessionManager* sessions = nullptr;
    /// Empty means the session manager's `send_message`; the process's
    /// service sends through its command router's `route`.
    SendFn send;
    /// Empty means the session manager's factory.
    AgentFactory make_agent;
    /// The LAN side; null runs without one.
    std::shared_ptr<ServiceLanSide> lan;
    /// The in-process form (see the file comment).
    bool in_process = false;
    /// In-process only: called once when a "stop" request arrives.
    std::function<void()> on_stop_requested;
    /// Where the service prints its lines (standard output when empty).
    std::function<void(const std::string& line)> print;
    /// The process's hold on the data folder (it must outlive the service).
    /// When given, the service runs only if it is held; without one the
    /// service takes a lock of its own for its run.
    const DataFolderLock* folder_lock = nullptr;
    /// Why nothing more is written in the data folder once it was removed or
    /// replaced (the process's refusal); a "send" or "start" that arrives
    /// after that is answered with it. Empty: a text of the service's own.
    std::function<std::string()> folder_refusal;
    /// Detached form: called once, on the service's thread, when the
    /// start-up ends: the service serves, or it ends (see `StartReport`).
    std::function<void(const StartReport& report)> start_reported;
  };

  explicit AgentService(Options options);
  ~AgentService();
  AgentService(const AgentService&) = delete;
  AgentService& operator=(const AgentService&) = delete;

  /// Runs the service to its end and returns the exit status the detached
  /// form ends the process with (1: OpenCode or socket failed; 0: stopped).
  /// In the in-process form an OpenCode failure does not end the run.
  int run();

  /// Asks the service to stop: the loop wakes, a request in progress gives
  /// up its waits, and the stop sequence runs (also when the service is
  /// still starting). Any thread; does not block.
  void request_stop();

  /// Answers one ordinary request line (not "attach"). Sets `stop` for "stop".
  /// A "send", "start" or "stop" whose caller stops waiting (its "deadline")
  /// before the longest that work can take, and its answer, is over is
  /// answered `kSendTooLate` or `kRequestTooLate` and not begun.
  AgentResponse handle(std::string_view request_line, bool& stop);

 private:
  struct State;
  /// Whether the line was written whole.
  bool print(const std::string& line) const;
  /// The refusal of a change once the data folder has gone.
  std::string folder_refusal() const;
  void reap(State& state);
  /// Watches the active agent's child for its end; false when the loop must
  /// look at it now and then instead (no descriptor for it could be had).
  bool watch_child(State& state);
  void stop_sequence(State& state);
  /// Tells `start_reported` how the start-up ended (once).
  void report_start(const StartReport& report);
  /// Ends a start-up whose data folder went while it started: nothing more
  /// is written at its path.
  int folder_lost_at_start(State& state);

  Options options_;
  SessionManager* const sessions_;
  std::atomic<bool> stop_requested_{false};  // any thread sets it; the loop reads it
  class Wake;
  // Wakes the loop: rung by session changes, and for good by request_stop
  // (the request being read polls it too, and gives up).
  std::shared_ptr<Wake> wake_;
};

/// The detached form: runs the service over `data_directory` and ends the
/// process with its status. SIGTERM, SIGINT and SIGHUP stop it like a "stop"
/// request (status 0). A service that already serves or holds the folder
/// refuses this one first ("Quorvane agent is already running. (process N)",
/// status 1),
/// before `make_options` builds anything. Otherwise this process holds the
/// folder's lock from then on: `make_options` gets it, for the service to
/// run under (never let go in between). `make_options` is called once the
/// stop signals are blocked, so that every thread it starts inherits the
/// mask; what the options reference must live until the process ends (it
/// ends inside this call).
/// A refusal because another process holds the folder is also given to
/// `refused` (as `StartReport::Outcome::taken`), when set, before the
/// process ends.
[[noreturn]] void run_detached_agent_service(
    const std::filesystem::path& data_directory,
    const std::function<AgentService::Options(std::shared_ptr<DataFolderLock> held_lock)>& make_options,
    const std::function<void(const StartReport& report)>& refused = nullptr);

}  // namespace quorvane
