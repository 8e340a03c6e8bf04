// The install and update tasks of the environment setup: install NVM, install
// a Node.js version through NVM, install or update an agent tool, and switch
// NVM's default Node.js version. Each runs a script in the login shell and
// posts every output line as an "env-setup-log" event tagged with its task
// id; a background task ends with one "env-setup-done" event (after all of
// its lines) saying whether the script exited with status 0.
//
// Only one task per task id runs at a time: starting an id that is still
// running is refused. The tasks belong to an `InstallTasks` object, which
// keeps the running ids under its own lock and joins every task thread it
// started before it goes; every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/timings.hpp"
#include "environment/install_scripts.hpp"

namespace quorvane {
class DesktopEventBus;
}

namespace quorvane::EnvironmentSetup {

/// How a request to start a task ended.
enum class TaskStart {
  started,         ///< the task runs; "env-setup-done" follows
  noScript,        ///< no script for that agent and method; nothing started
  invalidVersion,  ///< the Node.js version was refused; nothing started
  alreadyRunning,  ///< a task with this id is still running; nothing started
  stopped,         ///< the tasks' owner is shutting down; nothing started
};

/// A fixed English description of `start`.
std::string_view describe(TaskStart start);

/// The status lines a task can add to its log.
inline constexpr std::string_view kFailedToStartLine = "✗ failed to start: ";
inline constexpr std::string_view kTimedOutLine = "✗ timed out";
/// The "error" of "env-setup-done" when the task failed.
inline constexpr std::string_view kTaskFailedError = "exit code != 0";

/// The install and update tasks one owner started. Each background task
/// runs on a thread of this object; `stop` (and the destructor) ends every
/// running task's script and joins its thread, so no task outlives its
/// owner. Every member may be called from any thread; the running task ids
/// and the threads are guarded by `mu_`.
class InstallTasks {
 public:
  /// Posts the tasks' events on `bus`, which must outlive this object.
  explicit InstallTasks(const DesktopEventBus& bus) : bus_(bus) {}
  /// Stops and joins as `stop`.
  ~InstallTasks();
  InstallTasks(const InstallTasks&) = delete;
  InstallTasks& operator=(const InstallTasks&) = delete;

  /// Starts `script` as a background task with the install-task limit.
  TaskStart run_task(const std::string& task_id, TaskScript script);

  /// Installs NVM (task id normally "nvm").
  TaskStart install_nvm(const std::string& task_id);

  /// Installs a Node.js version through NVM and makes it the default (task
  /// id normally "node"). `version` is "lts", "latest" or one to three
  /// numbers with an optional leading "v"; anything else is refused
  /// (`invalidVersion`).
  TaskStart install_node(std::string_view version, const std::string& task_id);

  /// Installs an agent tool by method as the task "cli:<agent id>";
  /// `noScript` when there is no such method for the agent.
  TaskStart install_agent_cli(std::string_view agent_id, std::string_view method_id);

  /// Updates an agent tool as the task "cli-upd:<agent id>"; `noScript` for
  /// an agent without an update script.
  TaskStart update_agent_cli(std::string_view agent_id);

  /// Makes an installed version NVM's default and switches to it, streaming
  /// its lines under "node-switch" (no "env-setup-done"). Blocks until the
  /// script ends (default-switch limit plus the stop grace). True when it
  /// exited with status 0; false also for a refused version or a switch
  /// already running.
  bool switch_node_default(std::string_view version);

  /// True while a task with `task_id` runs.
  bool is_task_running(const std::string& task_id) const;

  /// Ends every running script (its process group gets SIGTERM, SIGKILL
  /// after the stop grace; each task still posts its "env-setup-done", as
  /// failed) and joins every task thread. Later starts are refused
  /// (`stopped`). Idempotent.
  void stop();

  /// Task threads started and not yet joined.
  std::size_t thread_count() const;

 private:
  /// Joins the threads of tasks that have ended. Requires mu_ not held.
  void reap_finished();

  const DesktopEventBus& bus_;
  mutable std::mutex mu_;
  std::atomic<bool> stop_requested_{false};
  bool stopped_ = false;                          // guarded by mu_
  std::set<std::string> running_;                 // guarded by mu_
  std::uint64_t next_thread_ = 1;                 // guarded by mu_
  std::map<std::uint64_t, std::thread> threads_;  // guarded by mu_
  std::vector<std::uint64_t> finished_;           // guarded by mu_
};

/// Runs one script in the login shell with `limit`, posting its lines under
/// `task_id` on `bus`; true when it ended on its own with exit status 0. Does not
/// consult or change any set of running tasks. `stop`, when given, ends the
/// script early once it becomes true.
bool run_streaming(const DesktopEventBus& bus, const std::string& task_id, const TaskScript& script, Millis limit,
                   const std::atomic<bool>* stop = nullptr);

}  // namespace quorvane::EnvironmentSetup
