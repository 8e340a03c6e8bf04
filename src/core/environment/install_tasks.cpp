#include "environment/install_tasks.hpp"

#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "agents/system_command.hpp"
#include "base/log.hpp"
#include "base/serial_queue.hpp"
#include "environment/login_shell.hpp"
#include "environment/setup_events.hpp"
#include "environment/streaming_runner.hpp"

namespace quorvane::EnvironmentSetup {

namespace {

constexpr std::string_view kModule = "env-tasks";
constexpr const char* kNodeSwitchTask = "node-switch";

// The ids of the tasks that are running now, process-wide.
class RunningTasks {
 public:
  static RunningTasks& shared() {
    static RunningTasks* tasks = new RunningTasks();  // lives for the process
    return *tasks;
  }
  /// Adds `id`; false when it is already running.
  bool claim(const std::string& id) {
    std::lock_guard<std::mutex> lock(mu_);
    return ids_.insert(id).second;
  }
  void release(const std::string& id) {
    std::lock_guard<std::mutex> lock(mu_);
    ids_.erase(id);
  }
  bool contains(const std::string& id) {
    std::lock_guard<std::mutex> lock(mu_);
    return ids_.count(id) != 0;
  }

 private:
  std::mutex mu_;
  std::set<std::string> ids_;  // guarded by mu_
};

}  // namespace

std::string_view describe(TaskStart start) {
  switch (start) {
    case TaskStart::started:
      return "Task started.";
    case TaskStart::noScript:
      return "No install script for this agent and method.";
    case TaskStart::invalidVersion:
      return "Invalid Node.js version.";
    case TaskStart::alreadyRunning:
      return "This task is already running.";
  }
  return "";
}

bool run_streaming(const std::string& task_id, const TaskScript& script, Millis limit) {
  StreamingCommand command;
  command.argv = login_shell_argv(script.script, script.args);
  command.env = environment_with_appended_path(SystemCommand::conventional_search_paths());
  command.time_limit = limit;
  command.stop_grace = timings().install_stop_grace;
  StreamingOutcome outcome =
      run_streaming_process(command, [&](const std::string& line) { post_setup_log(task_id, line); });
  switch (outcome.kind) {
    case StreamingOutcome::Kind::failed_to_start:
      post_setup_log(task_id, std::string(kFailedToStartLine) + outcome.start_error);
      return false;
    case StreamingOutcome::Kind::timed_out:
      post_setup_log(task_id, std::string(kTimedOutLine));
      return false;
    case StreamingOutcome::Kind::exited:
      break;
  }
  return outcome.ok();
}

TaskStart run_task(const std::string& task_id, TaskScript script) {
  if (!RunningTasks::shared().claim(task_id)) return TaskStart::alreadyRunning;
  try {
    std::thread([task_id, script = std::move(script)] {
      set_current_thread_name("Quorvane env task");
      bool ok = false;
      try {
        ok = run_streaming(task_id, script, timings().install_task);
      } catch (const std::exception& e) {
        log::error(kModule, std::string("task failed: ") + e.what());
      } catch (...) {
        log::error(kModule, "task failed");
      }
      RunningTasks::shared().release(task_id);
      post_setup_done(task_id, ok, ok ? std::string() : std::string(kTaskFailedError));
    }).detach();
  } catch (const std::exception& e) {
    // No thread for the task: report it like a task that could not start.
    RunningTasks::shared().release(task_id);
    post_setup_log(task_id, std::string(kFailedToStartLine) + e.what());
    post_setup_done(task_id, false, std::string(kTaskFailedError));
  }
  return TaskStart::started;
}

TaskStart install_nvm(const std::string& task_id) { return run_task(task_id, nvm_install_script()); }

TaskStart install_node(std::string_view version, const std::string& task_id) {
  auto script = node_install_script(version);
  if (!script) return TaskStart::invalidVersion;
  return run_task(task_id, std::move(*script));
}

TaskStart install_agent_cli(std::string_view agent_id, std::string_view method_id) {
  auto script = install_script(agent_id, method_id);
  if (!script) return TaskStart::noScript;
  return run_task("cli:" + std::string(agent_id), std::move(*script));
}

TaskStart update_agent_cli(std::string_view agent_id) {
  auto script = update_script(agent_id);
  if (!script) return TaskStart::noScript;
  return run_task("cli-upd:" + std::string(agent_id), std::move(*script));
}

bool switch_node_default(std::string_view version) {
  auto script = node_switch_script(version);
  if (!script) return false;
  if (!RunningTasks::shared().claim(kNodeSwitchTask)) return false;
  bool ok = false;
  try {
    ok = run_streaming(kNodeSwitchTask, *script, timings().node_default_switch);
  } catch (const std::exception& e) {
    log::error(kModule, std::string("default switch failed: ") + e.what());
  }
  RunningTasks::shared().release(kNodeSwitchTask);
  return ok;
}

bool is_task_running(const std::string& task_id) { return RunningTasks::shared().contains(task_id); }

}  // namespace quorvane::EnvironmentSetup
