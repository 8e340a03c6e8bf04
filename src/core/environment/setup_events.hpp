// Posting the two environment-setup events on the desktop event bus:
// "env-setup-log" with an `EnvSetupLog` and "env-setup-done" with an
// `EnvSetupDone` ("error" is "" when ok). Callable from any thread; delivery
// happens later on the main executor, in the order posted.
#pragma once

#include <string>

namespace quorvane {
class DesktopEventBus;
}

namespace quorvane::EnvironmentSetup {

/// "env-setup-log" on `bus`: one output or status line of a task.
void post_setup_log(const DesktopEventBus& bus, const std::string& task_id, const std::string& line);
/// "env-setup-done" on `bus`: a background task has ended; `error` is empty when `ok`.
void post_setup_done(const DesktopEventBus& bus, const std::string& task_id, bool ok, const std::string& error);

}  // namespace quorvane::EnvironmentSetup
