// The in-process broadcast of `DesktopEvent`s to the desktop user interface.
// Each post becomes the notification "Quorvane.desktopEvent" on the default
// `NotificationCenter`, delivered later through the main executor, never
// inside the poster's call. Stateless and lock-free: post from any thread;
// events from one thread arrive in the order they were posted.
#pragma once

#include <any>
#include <optional>
#include <string_view>

#include "base/notification_center.hpp"
#include "protocol/desktop_event.hpp"

namespace quorvane {

namespace notification_name {
/// The name of every desktop-event notification.
inline constexpr std::string_view desktopEvent = "Quorvane.desktopEvent";
}  // namespace notification_name

class DesktopEventBus {
 public:
  /// The process-wide instance.
  static DesktopEventBus& shared();

  /// Schedules the notification with user info "event" (the raw value, a
  /// std::string) and, only when `payload` is given, "payload" (the value
  /// unchanged, as a std::any). Returns at once.
  void post(DesktopEvent event, std::optional<std::any> payload = std::nullopt) const;
};

/// True exactly when `n` has the user-info key "event" holding a std::string
/// equal to `event`'s raw value.
bool desktop_event_matches(const Notification& n, DesktopEvent event);

}  // namespace quorvane
