// Posting the two environment-setup events on the desktop event bus:
// "env-setup-log" with a std::map<std::string, std::string> {"task", "line"},
// and "env-setup-done" with a std::map<std::string, std::any> holding "task"
// (std::string), "ok" (bool) and "error" (std::string). Callable from any
// thread; delivery happens later on the main executor, in the order posted.
#pragma once

#include <string>

namespace quorvane::EnvironmentSetup {

/// "env-setup-log": one output or status line of a task.
void post_setup_log(const std::string& task_id, const std::string& line);
/// "env-setup-done": a background task has ended; `error` is empty when `ok`.
void post_setup_done(const std::string& task_id, bool ok, const std::string& error);

}  // namespace quorvane::EnvironmentSetup
