#include "environment/setup_events.hpp"

#include "protocol/desktop_event_bus.hpp"

namespace quorvane::EnvironmentSetup {

void post_setup_log(const std::string& task_id, const std::string& line) {
  DesktopEventBus::shared().post(DesktopEvent::envSetupLog, EnvSetupLog{task_id, line});
}

void post_setup_done(const std::string& task_id, bool ok, const std::string& error) {
  DesktopEventBus::shared().post(DesktopEvent::envSetupDone, EnvSetupDone{task_id, ok, error});
}

}  // namespace quorvane::EnvironmentSetup
