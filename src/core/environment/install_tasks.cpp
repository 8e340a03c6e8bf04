/*
 * Runs the setup scripts in a login shell and streams their output as events, on a background
 * thread or, for the default switch, on the caller's own thread. A request first obtains its
 * script, and ends there if it gets none; run_task then claims the task id in running_ and starts
 * a thread that hands the script to run_streaming. When the script ends, that thread releases the
 * id, queues its number in finished_ and posts the done event. Queued threads are joined by the
 * next run_task, while stop raises a shared flag that ends the scripts and then joins what is
 * left.
 */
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
    case TaskStart::stopped:
      return "The tasks are shutting down.";
  }
  return "";
}

bool run_streaming(const DesktopEventBus& bus, const std::string& task_id, const TaskScript& script, Millis limit,
                   const std::atomic<bool>* stop) {
  StreamingCommand command;
  command.argv = login_shell_argv(script.script, script.args);
  command.env = environment_with_appended_path(SystemCommand::conventional_search_paths());
  command.time_limit = limit;
  command.stop_grace = timings().install_stop_grace;
  command.stop = stop;
  StreamingOutcome outcome =
      run_streaming_process(command, [&](const std::string& line) { post_setup_log(bus, task_id, line); });
  switch (outcome.kind) {
    case StreamingOutcome::Kind::failed_to_start:
      post_setup_log(bus, task_id, std::string(kFailedToStartLine) + outcome.start_error);
      return false;
    case StreamingOutcome::Kind::timed_out:
      post_setup_log(bus, task_id, std::string(kTimedOutLine));
      return false;
    // A stopped or exited script adds no status line of its own; outcome.ok() below decides
    // between success and failure.
    case StreamingOutcome::Kind::stopped:
    case StreamingOutcome::Kind::exited:
      break;
  }
  return outcome.ok();
}

InstallTasks::~InstallTasks() { stop(); }

TaskStart InstallTasks::run_task(const std::string& task_id, TaskScript script) {
  // Must come before the lock, because reap_finished takes mu_ itself and the mutex is not
  // recursive. Reaping at each start keeps ended threads from piling up in threads_.
  reap_finished();
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_) return TaskStart::stopped;
  // The insert tests and claims the id in one step under the lock, so of two simultaneous starts
  // with the same id exactly one goes on.
  if (!running_.insert(task_id).second) return TaskStart::alreadyRunning;
  const std::uint64_t id = next_thread_++;
  try {
    threads_.emplace(id, std::thread([this, id, task_id, script = std::move(script)] {
      set_current_thread_name("Quorvane env task");
      bool ok = false;
      try {
        ok = run_streaming(bus_, task_id, script, timings().install_task, &stop_requested_);
      } catch (const std::exception& e) {
        log::error(kModule, std::string("task failed: ") + e.what());
      } catch (...) {
        log::error(kModule, "task failed");
      }
      {
        // run_task holds mu_ until the thread is stored in threads_, so even a script that ends at
        // once cannot queue its number before the map entry exists. The id is released before the
        // done event goes out, so a listener that reacts by starting the same id again is not
        // refused because of this run.
        std::lock_guard<std::mutex> done(mu_);
        running_.erase(task_id);
        finished_.push_back(id);
      }
      post_setup_done(bus_, task_id, ok, ok ? std::string() : std::string(kTaskFailedError));
    }));
  } catch (const std::exception& e) {
    // No thread for the task: report it like a task that could not start.
    running_.erase(task_id);
    post_setup_log(bus_, task_id, std::string(kFailedToStartLine) + e.what());
    post_setup_done(bus_, task_id, false, std::string(kTaskFailedError));
  }
  // Also returned when no thread could be created: the failure has then already been posted as a
  // log line and a done event, so a caller waiting for that event still gets it.
  return TaskStart::started;
}

void InstallTasks::reap_finished() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (std::uint64_t id : finished_) {
      auto it = threads_.find(id);
      if (it == threads_.end()) continue;
      // Threads are moved out under the lock but joined after it is released, so a slow last event
      // does not block other members.
      ended.push_back(std::move(it->second));
      threads_.erase(it);
    }
    finished_.clear();
  }
  // Each has only its "env-setup-done" left to post.
  for (std::thread& t : ended) t.join();
}

void InstallTasks::stop() {
  std::map<std::uint64_t, std::thread> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    stop_requested_.store(true);
    // Taking the whole map leaves nothing for a second call to join. The joins have to happen
    // outside the lock, since each running task needs mu_ to release its id before it can end.
    all.swap(threads_);
    finished_.clear();
  }
  for (auto& [id, t] : all) t.join();
}

std::size_t InstallTasks::thread_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_.size();
}

TaskStart InstallTasks::install_nvm(const std::string& task_id) { return run_task(task_id, nvm_install_script()); }

TaskStart InstallTasks::install_node(std::string_view version, const std::string& task_id) {
  auto script = node_install_script(version);
  if (!script) return TaskStart::invalidVersion;
  return run_task(task_id, std::move(*script));
}

TaskStart InstallTasks::install_agent_cli(std::string_view agent_id, std::string_view method_id) {
  auto script = install_script(agent_id, method_id);
  if (!script) return TaskStart::noScript;
  // The method is not part of the id, so two install methods of one agent exclude each other,
  // while an install and an update of it use different ids and may overlap.
  return run_task("cli:" + std::string(agent_id), std::move(*script));
}

TaskStart InstallTasks::update_agent_cli(std::string_view agent_id) {
  auto script = update_script(agent_id);
  if (!script) return TaskStart::noScript;
  return run_task("cli-upd:" + std::string(agent_id), std::move(*script));
}

bool InstallTasks::switch_node_default(std::string_view version) {
  auto script = node_switch_script(version);
  if (!script) return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The claim uses the same set as background tasks, but the script runs on the calling thread
    // and gets no entry in threads_.
    if (stopped_ || !running_.insert(kNodeSwitchTask).second) return false;
  }
  bool ok = false;
  try {
    ok = run_streaming(bus_, kNodeSwitchTask, *script, timings().node_default_switch, &stop_requested_);
  } catch (const std::exception& e) {
    log::error(kModule, std::string("default switch failed: ") + e.what());
  }
  std::lock_guard<std::mutex> lock(mu_);
  running_.erase(kNodeSwitchTask);
  return ok;
}

bool InstallTasks::is_task_running(const std::string& task_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_.count(task_id) != 0;
}

}  // namespace quorvane::EnvironmentSetup
