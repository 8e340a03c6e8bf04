// Records the desktop events delivered while it lives; the test thread plays
// the main thread (events arrive when `drain` runs the main queue).
#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/main_executor.hpp"
#include "base/notification_center.hpp"
#include "protocol/desktop_event_bus.hpp"

namespace quorvane::test {

class DesktopEventRecorder {
 public:
  struct Event {
    std::string name;
    std::optional<std::any> payload;
  };

  DesktopEventRecorder() {
    old_ = set_main_executor(executor_);
    handle_ = ObserverHandle(NotificationCenter::default_center(),
                             NotificationCenter::default_center().add_observer(
                                 std::string(notification_name::desktopEvent), [this](const Notification& n) {
                                   const std::string* name = n.get<std::string>("event");
                                   auto it = n.user_info.find("payload");
                                   events_.push_back(Event{name != nullptr ? *name : std::string(),
                                                           it == n.user_info.end()
                                                               ? std::nullopt
                                                               : std::optional<std::any>(it->second)});
                                 }));
  }
  ~DesktopEventRecorder() {
    handle_.reset();
    executor_->drain();
    set_main_executor(old_);
  }
  DesktopEventRecorder(const DesktopEventRecorder&) = delete;
  DesktopEventRecorder& operator=(const DesktopEventRecorder&) = delete;

  /// Delivers what was posted and returns every event so far, then forgets them.
  std::vector<Event> take() {
    executor_->drain();
    return std::exchange(events_, {});
  }
  /// The names of `take()`.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Event& e : take()) out.push_back(e.name);
    return out;
  }

 private:
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  std::shared_ptr<MainExecutor> old_;
  ObserverHandle handle_;
  std::vector<Event> events_;  // main (test) thread only
};

}  // namespace quorvane::test
