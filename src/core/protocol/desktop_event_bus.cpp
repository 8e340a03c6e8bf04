#include "protocol/desktop_event_bus.hpp"

#include <string>

namespace quorvane {

DesktopEventBus& DesktopEventBus::shared() {
  static DesktopEventBus bus;
  return bus;
}

void DesktopEventBus::post(DesktopEvent event, std::optional<std::any> payload) const {
  Notification n;
  n.name = std::string(notification_name::desktopEvent);
  n.user_info.emplace("event", std::string(raw_value(event)));
  if (payload) n.user_info.emplace("payload", std::move(*payload));
  NotificationCenter::default_center().post_on_main(std::move(n));
}

bool desktop_event_matches(const Notification& n, DesktopEvent event) {
  const std::string* raw = n.get<std::string>("event");
  return raw != nullptr && *raw == raw_value(event);
}

}  // namespace quorvane
