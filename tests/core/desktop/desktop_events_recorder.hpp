// Records the desktop events posted on its own bus (`bus()`, given to the code
// under test) while it lives; the test thread plays the main thread (events
// arrive when `drain` runs the main queue).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/main_executor.hpp"
#include "protocol/desktop_event_bus.hpp"

namespace quorvane::test {

class DesktopEventRecorder {
 public:
  struct Event {
    std::string name;
    DesktopEventPayload payload;
  };

  DesktopEventRecorder() {
    old_ = set_main_executor(executor_);
    subscription_ = bus_.subscribe([this](const DesktopEventRecord& e) {
      events_.push_back(Event{std::string(raw_value(e.event)), e.payload});
    });
  }
  ~DesktopEventRecorder() {
    subscription_.reset();
    executor_->drain();
    set_main_executor(old_);
  }
  DesktopEventRecorder(const DesktopEventRecorder&) = delete;
  DesktopEventRecorder& operator=(const DesktopEventRecorder&) = delete;

  /// The bus whose events are recorded.
  DesktopEventBus& bus() { return bus_; }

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
  DesktopEventBus bus_;
  Subscription subscription_;
  std::vector<Event> events_;  // main (test) thread only
};

}  // namespace quorvane::test
