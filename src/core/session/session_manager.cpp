/*
 * Runs the lifecycle of one terminal agent and mirrors it into the session record on disk. Starts
 * and stops go through `lifecycle_queue_`; messages, status queries and interrupts bypass it and
 * work on agent pointers copied under `mu_`. A separate lock, `record_mu_`, spans each
 * read-change-write of the record. After `interrupt`, starts are refused until `resume` is called.
 */
#include "session/session_manager.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "agents/opencode_agent.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kModule = "session";

AgentResponse failure(const std::string& text) { return AgentResponse::failure(text); }

constexpr const char* kStopping = "The agent service is stopping.";

// Whether process `pid` runs: it exists (under another user too) and has
// not ended; a zombie has, and waits only to be reaped.
bool process_runs(pid_t pid) {
  // 0 and negative ids would address process groups, not the recorded process.
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only probes; EPERM means the process exists but belongs to
  // another user.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::optional<std::string> stat = files::read_if_exists("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;  // no process table to ask: it exists
  // "pid (name) S ...": the state follows the name's closing parenthesis.
  const std::size_t close = stat->rfind(')');
  // The last parenthesis counts because a name may hold one: in "42 (a) b) S 1" it is at index 8
  // and the state at 10. Text too short to hold a state counts as running.
  if (close == std::string::npos || close + 2 >= stat->size()) return true;
  const char state = (*stat)[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace

// The default factory copies `directory_`, so that member must be initialized before
// `make_agent_`. It holds `ptys` by reference, so the holder must outlive this manager.
SessionManager::SessionManager(PTYManager& ptys, Options options)
    : directory_(options.directory.empty() ? paths::data_directory() : options.directory),
      make_agent_(options.make_agent ? std::move(options.make_agent) : AgentFactory([&ptys, dir = directory_] {
        OpenCodeAgent::Options o;
        o.data_directory = dir;
        return std::make_shared<OpenCodeAgent>(ptys, std::move(o));
      })) {
  // A folder that cannot be made is only logged; construction goes on.
  if (Status s = files::make_directory(directory_, 0700); !s) log::warning(kModule, s.message());
}

std::shared_ptr<TerminalAgent> SessionManager::active_agent() const {
  std::lock_guard<std::mutex> lock(mu_);
  return active_agent_;
}

void SessionManager::set_active_agent(std::shared_ptr<TerminalAgent> agent) {
  {
    // The lock ends before the listener is notified, since `notify_agent_listener` takes `mu_`
    // again. The agent's `interrupt` runs under it here and must not call back into methods that
    // lock `mu_`.
    std::lock_guard<std::mutex> lock(mu_);
    // An agent that arrives while the service stops gives up its waits too.
    if (interrupted_ && agent) agent->interrupt();
    active_agent_ = std::move(agent);
  }
  notify_agent_listener();
}

void SessionManager::set_agent_listener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(mu_);
  agent_listener_ = std::move(listener);
}

// Calls a copy of the listener with `mu_` released, so the listener may itself ask for
// `active_agent`.
void SessionManager::notify_agent_listener() const {
  std::function<void()> listener;
  {
    std::lock_guard<std::mutex> lock(mu_);
    listener = agent_listener_;
  }
  if (listener) listener();
}

void SessionManager::interrupt() {
  std::shared_ptr<TerminalAgent> active;
  std::shared_ptr<TerminalAgent> starting;
  {
    // Setting the flag and reading both pointers in one step leaves a concurrent start no gap: it
    // either sees the flag or has already published its agent here. Both pointers can be set when
    // an ended agent is being replaced.
    std::lock_guard<std::mutex> lock(mu_);
    interrupted_ = true;
    active = active_agent_;
    starting = starting_agent_;
  }
  if (active) active->interrupt();
  if (starting) starting->interrupt();
}

// Lets new starts through again; agents already interrupted are not touched.
void SessionManager::resume() {
  std::lock_guard<std::mutex> lock(mu_);
  interrupted_ = false;
}

AgentResponse SessionManager::start_session() {
  return lifecycle_queue_.sync_value([this]() -> AgentResponse {
    std::shared_ptr<TerminalAgent> current = active_agent();
    if (current != nullptr && current->is_running()) return failure("OpenCode session is already running.");

    std::shared_ptr<TerminalAgent> agent = make_agent_();
    {
      // The check and the publication share one lock, so an interrupt cannot slip between them and
      // miss the new agent.
      std::lock_guard<std::mutex> lock(mu_);
      if (interrupted_) return failure(kStopping);
      starting_agent_ = agent;
    }
    // Runs without `mu_`, so status queries and `interrupt` are not held up while the agent
    // starts.
    std::optional<AgentError> err = agent->start();
    {
      std::lock_guard<std::mutex> lock(mu_);
      starting_agent_.reset();
    }
    if (err) {
      // A start that failed after the spawn leaves its child in the shared
      // holder, where the active agent now finds it.
      notify_agent_listener();
      return failure(err->description());
    }
    // An interrupt that came after `starting_agent_` was cleared is caught in here by the flag.
    set_active_agent(agent);
    save_session_info(*agent, SessionStatus::running, std::nullopt);

    AgentResponse reply = AgentResponse::success("Session started");
    reply.status = "running";
    reply.pid = agent->pid();
    reply.session_id = agent->session_id();
    reply.cwd = agent->cwd();
    return reply;
  });
}

AgentResponse SessionManager::stop_session() {
  return lifecycle_queue_.sync_value([this]() -> AgentResponse {
    std::shared_ptr<TerminalAgent> agent = active_agent();
    if (agent == nullptr) return failure("No active OpenCode session.");
    // A stopped agent stays active, so a second stop ends here rather than at the check above.
    if (!agent->is_running()) return failure("OpenCode session is unavailable.");
    std::optional<AgentError> err = agent->stop();
    // Recorded before the error is looked at, so the record changes even when the stop reports
    // one.
    save_session_info(*agent, SessionStatus::exited, agent->current_exit_code());
    if (err) return failure(err->description());
    return AgentResponse::success("Session stopped");
  });
}

AgentResponse SessionManager::send_message(const std::string& text,
                                           std::optional<std::chrono::steady_clock::time_point> begin_by) {
  // The text would reach the session cut at its first NUL: refused whole.
  if (text.find('\0') != std::string::npos) return failure(std::string(kTextHoldsNul));
  // The copied pointer keeps the agent alive if it is replaced meanwhile. It may still end after
  // the running check; `deliver` then has to report that.
  std::shared_ptr<TerminalAgent> agent = active_agent();
  if (agent == nullptr) return failure("No active OpenCode session.");
  if (!agent->is_running()) return failure("OpenCode is not running.");
  if (std::optional<AgentError> err = agent->deliver(text, begin_by)) return failure(err->description());
  return AgentResponse::success("Message sent");
}

AgentResponse SessionManager::current_status() {
  std::shared_ptr<TerminalAgent> agent = active_agent();
  if (agent == nullptr) return failure("No active OpenCode session.");
  AgentResponse reply;
  reply.ok = true;
  // Read once, so the status and the pid in the reply cannot disagree.
  std::optional<pid_t> pid = agent->pid();
  reply.status = pid ? "running" : "exited";
  reply.pid = pid;
  reply.session_id = agent->session_id();
  reply.cwd = agent->cwd();
  return reply;
}

// A missing and an unparsable file both give nothing, and a bad file is left as it is. No lock is
// taken; whole contents rely on the atomic write.
std::optional<SessionInfo> SessionManager::load() const {
  std::optional<std::string> text = files::read_if_exists(session_file());
  if (!text) return std::nullopt;
  Result<SessionInfo> info = SessionInfo::parse(*text);
  if (!info) return std::nullopt;
  return *info;
}

// Replaces the whole record without reading it; use `update` to change single fields.
Status SessionManager::save(const SessionInfo& info) const {
  std::lock_guard<std::mutex> lock(record_mu_);
  return save_locked(info);
}

// Requires `record_mu_` held. Failures are logged here, so callers may ignore the status.
Status SessionManager::save_locked(const SessionInfo& info) const {
  files::WriteOptions options;
  options.new_file_mode = 0644;
  // The record says what is now: a newer one that may not survive a power
  // cut is still truer than the one before it.
  options.undo_unsynced = false;
  Status s = files::write_atomically(session_file(), info.encode(), options);
  if (!s) log::warning(kModule, s.message());
  return s;
}

// Requires `record_mu_` held. A failed backup is only logged and does not stop the caller from
// overwriting the file.
std::optional<SessionInfo> SessionManager::load_for_change_locked() const {
  std::optional<std::string> text = files::read_if_exists(session_file());
  if (!text) return std::nullopt;
  Result<SessionInfo> info = SessionInfo::parse(*text);
  if (info) return *info;
  // Keep what could not be read before it is replaced.
  if (auto kept = files::keep_corrupt_copy(session_file()); !kept) log::warning(kModule, kept.error());
  return std::nullopt;
}

// `change` runs under `record_mu_`, so it must not call `save` or `update`, which would lock it
// again. The changed record is returned even if writing it failed.
SessionInfo SessionManager::update(const SessionInfo& fallback, const std::function<void(SessionInfo&)>& change) const {
  std::lock_guard<std::mutex> lock(record_mu_);
  SessionInfo info = load_for_change_locked().value_or(fallback);
  change(info);
  save_locked(info);
  return info;
}

void SessionManager::save_session_info(TerminalAgent& agent, SessionStatus status, std::optional<int> exit_code) {
  std::lock_guard<std::mutex> lock(record_mu_);
  std::optional<SessionInfo> existing = load_for_change_locked();
  SessionInfo info;
  if (existing) {
    // Starting from the old record preserves the HTTP port and address, which are not set here.
    info = *existing;
  } else {
    info.created_at = Date::now();
  }
  info.id = agent.session_id();
  info.pid = agent.pid().value_or(0);
  info.agent_pid = ::getpid();
  info.cwd = agent.cwd();
  info.status = status;
  info.exit_code = exit_code;
  // Only a start renews the time: a session started at 10:00 and stopped at 10:30 keeps 10:00.
  if (status == SessionStatus::running) info.created_at = Date::now();
  save_locked(info);
}

SessionStatus SessionManager::effective_status(const SessionInfo& info, std::optional<pid_t> folder_holder) {
  if (info.status != SessionStatus::starting && info.status != SessionStatus::running) return info.status;
  // A live status counts only while the recorded agent holds the folder: with agent 500 recorded
  // and 700 holding it, the answer is exited, even if the child's pid is in use.
  if (!folder_holder || info.agent_pid <= 0 || *folder_holder != info.agent_pid) return SessionStatus::exited;
  // Answered before the pid check, because a starting record may still have pid 0, which would
  // read as exited.
  if (info.status == SessionStatus::starting) return SessionStatus::starting;
  return process_runs(info.pid) ? SessionStatus::running : SessionStatus::exited;
}

}  // namespace quorvane
