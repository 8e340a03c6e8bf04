/*
 * Wraps a task's output line, or its final result, in the matching event payload and posts it on
 * the bus the caller passes in.
 */
#include "environment/setup_events.hpp"

#include "protocol/desktop_event_bus.hpp"

namespace quorvane::EnvironmentSetup {

void post_setup_log(const DesktopEventBus& bus, const std::string& task_id, const std::string& line) {
  bus.post(DesktopEvent::envSetupLog, EnvSetupLog{task_id, line});
}

void post_setup_done(const DesktopEventBus& bus, const std::string& task_id, bool ok, const std::string& error) {
  bus.post(DesktopEvent::envSetupDone, EnvSetupDone{task_id, ok, error});
}

}  // namespace quorvane::EnvironmentSetup
