// The owner of the data folder "~/.quorvane" (every store of the system keeps
// its files in `directory()`) and of the one interactive OpenCode session:
// the active terminal agent, the serial queue "Quorvane session lifecycle" on
// which it is started and stopped, and its record in "session.json". Every
// session operation answers an `AgentResponse` instead of failing.
//
// Threading: `start_session` and `stop_session` run one at a time on the
// lifecycle queue and block their caller until done; the other members may
// be called from any thread. The active agent pointer is guarded by `mu_`.
// The process's one manager belongs to its `ProcessCore`; tests construct
// their own instances.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/serial_queue.hpp"
#include "base/expected.hpp"
#include "protocol/agent_response.hpp"
#include "session/session_info.hpp"
#include "agents/terminal_agent.hpp"
#include "terminal/pty_manager.hpp"

namespace quorvane {

class SessionManager {
 public:
  /// Makes the agent for a new session (called on the lifecycle queue).
  using AgentFactory = std::function<std::shared_ptr<TerminalAgent>()>;

  struct Options {
    /// The data folder; empty means "~/.quorvane" of the current HOME.
    std::filesystem::path directory;
    /// Empty means an `OpenCodeAgent` on the session holder given to the
    /// constructor that logs into `directory`.
    AgentFactory make_agent;
  };

  /// Creates the data folder (and missing parents) with mode 0700, tightening
  /// an existing one; a failure is only logged. `ptys` is the session holder
  /// of the default agents; it must outlive the manager.
  explicit SessionManager(PTYManager& ptys, Options options = {});
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  /// The data folder.
  const std::filesystem::path& directory() const { return directory_; }
  /// "session.json" in the data folder.
  std::filesystem::path session_file() const { return directory_ / "session.json"; }

  std::shared_ptr<TerminalAgent> active_agent() const;
  /// Used by the agent service for the agent it starts at launch.
  void set_active_agent(std::shared_ptr<TerminalAgent> agent);
  /// Called (on the changing thread, without locks held) after the active
  /// agent was replaced and after every start attempt, so a waiting agent
  /// service looks at the session again. Empty to stop.
  void set_agent_listener(std::function<void()> listener);

  /// Starts a new session with a new agent (on the lifecycle queue).
  /// Failures: "OpenCode session is already running." (nothing touched);
  /// the start error's description (the active agent and the record stay).
  /// Success: the agent becomes active, the record says "running" with a
  /// fresh createdAt, and the reply carries status "running", pid,
  /// sessionID, cwd and "Session started".
  AgentResponse start_session();

  /// Stops the active agent (on the lifecycle queue).
  /// Failures: "No active OpenCode session."; "OpenCode session is
  /// unavailable." when its child is not running (record untouched); the
  /// stop error's description. After a stop, failed or not, the record says
  /// "exited" with the agent's exit code. Success: "Session stopped".
  AgentResponse stop_session();

  /// Why a text holding NUL is refused by every send path.
  static constexpr std::string_view kTextHoldsNul = "text holds a NUL character, which no agent can receive";

  /// Types `text` into the active session (on the caller's thread).
  /// Failures: `kTextHoldsNul` (checked first, nothing typed);
  /// "No active OpenCode session."; "OpenCode is not running.";
  /// the send error's description. Success: "Message sent". With
  /// `begin_by`, a message whose turn to be typed comes later is refused
  /// untyped.
  AgentResponse send_message(const std::string& text,
                             std::optional<std::chrono::steady_clock::time_point> begin_by = std::nullopt);

  /// "running" (with pid) or "exited" for the active agent, with its
  /// sessionID and cwd; "No active OpenCode session." without one.
  AgentResponse current_status();

  /// The record in "session.json", or nothing when it is missing or cannot
  /// be decoded.
  std::optional<SessionInfo> load() const;
  /// Replaces "session.json" with `info` atomically; an error is logged and
  /// returned (most callers go on without the record).
  Status save(const SessionInfo& info) const;
  /// Reads "session.json" back (or takes `fallback` when it cannot be read,
  /// keeping an undecodable file's bytes beside it first), applies `change`
  /// and writes the result, as one step against every other
  /// write of the record by this manager; returns what was written (a failed
  /// write is logged).
  SessionInfo update(const SessionInfo& fallback, const std::function<void(SessionInfo&)>& change) const;

  /// The record judged by the process that holds the data folder's lock
  /// (`folder_holder`, none when no process does), for a reader in another
  /// process: a "starting" or "running" record counts only while the
  /// process it names as its service (`agentPID`) holds the folder, since
  /// after a crash or a reboot its ids may name any process; otherwise it is
  /// "exited". A "running" record of the holder is "exited" once its OpenCode
  /// child (`pid`) has ended, a zombie included, or is no process id at all.
  /// "exited" and "failed" are returned as they are.
  static SessionStatus effective_status(const SessionInfo& info, std::optional<pid_t> folder_holder);

  /// Makes the active agent and one being started give up their waits (see
  /// `TerminalAgent::interrupt`) and refuses new starts with "The agent
  /// service is stopping." until `resume`. The agent service calls it when it
  /// is asked to stop, so that nothing it waits on outlasts its stop limit.
  /// Any thread; does not block.
  void interrupt();
  /// Accepts starts again (a service starting up).
  void resume();

  /// A new agent from the factory (not made active).
  std::shared_ptr<TerminalAgent> make_agent() const { return make_agent_(); }

  /// The queue on which starts and stops run.
  SerialQueue& lifecycle_queue() { return lifecycle_queue_; }

 private:
  void save_session_info(TerminalAgent& agent, SessionStatus status, std::optional<int> exit_code);
  Status save_locked(const SessionInfo& info) const;
  /// The record about to be changed; one that cannot be decoded is kept
  /// beside it (`.corrupt-<ms>`) first, and nothing is returned for it.
  std::optional<SessionInfo> load_for_change_locked() const;
  void notify_agent_listener() const;

  const std::filesystem::path directory_;
  const AgentFactory make_agent_;
  mutable std::mutex mu_;
  std::shared_ptr<TerminalAgent> active_agent_;  // guarded by mu_
  std::shared_ptr<TerminalAgent> starting_agent_;  // guarded by mu_: the agent a start is bringing up
  bool interrupted_ = false;                      // guarded by mu_
  std::function<void()> agent_listener_;         // guarded by mu_
  SerialQueue lifecycle_queue_{"Quorvane session lifecycle"};
  // Serialises the writers of "session.json" (the service's thread records
  // an exit while the lifecycle queue records a stop): each read, change
  // and write of the record happens whole under it.
  mutable std::mutex record_mu_;
};

}  // namespace quorvane
