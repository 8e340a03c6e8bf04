#include "environment/setup_events.hpp"

#include <any>
#include <map>

#include "protocol/desktop_event_bus.hpp"

namespace quorvane::EnvironmentSetup {

void post_setup_log(const std::string& task_id, const std::string& line) {
  std::map<std::string, std::string> payload{{"task", task_id}, {"line", line}};
  DesktopEventBus::shared().post(DesktopEvent::envSetupLog, std::any(std::move(payload)));
}

void post_setup_done(const std::string& task_id, bool ok, const std::string& error) {
  std::map<std::string, std::any> payload{{"task", task_id}, {"ok", ok}, {"error", error}};
  DesktopEventBus::shared().post(DesktopEvent::envSetupDone, std::any(std::move(payload)));
}

}  // namespace quorvane::EnvironmentSetup
