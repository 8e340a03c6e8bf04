// The in-process broadcast of desktop events to the desktop user interface.
// Each post is delivered later through the main executor, never inside the
// poster's call, to every subscriber as one typed `DesktopEventRecord`.
// Post from any thread; events from one thread arrive in the order they were
// posted. Subscribers are called on the main executor's thread, without the
// bus's lock held, so they may subscribe and unsubscribe.
//
// Every record carries its origin: whether it was posted on a thread marked
// by a `DesktopCallMark` (a call the desktop window made into the core, so
// the event is the window's own doing), and its number in one process-wide
// order that `next_desktop_event_order` also hands out, so a reader can tell
// whether an answer it stamped is older or newer than an event.
//
// The process's one bus belongs to its `ProcessCore` and is given to whoever
// posts: the agent service, the LAN API, the environment tasks and the
// desktop surface post into it from their own threads, and the desktop
// subscribes to it once. Tests build their own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "base/observable.hpp"
#include "protocol/desktop_event.hpp"
#include "protocol/desktop_event_payloads.hpp"

namespace quorvane {

/// The next number of the process-wide order of events and stamps; each call
/// returns a larger number than every call before it, on any thread.
std::uint64_t next_desktop_event_order();

/// While one lives, the calling thread runs a call of the desktop window
/// into the core, and every event posted on it is stamped as the window's
/// own. Marks nest; each lives on the thread that made it.
class DesktopCallMark {
 public:
  DesktopCallMark();
  ~DesktopCallMark();
  DesktopCallMark(const DesktopCallMark&) = delete;
  DesktopCallMark& operator=(const DesktopCallMark&) = delete;
  /// True while the calling thread holds a mark.
  static bool active();
};

class DesktopEventBus {
 public:
  using Observer = std::function<void(const DesktopEventRecord&)>;

  DesktopEventBus();
  DesktopEventBus(const DesktopEventBus&) = delete;
  DesktopEventBus& operator=(const DesktopEventBus&) = delete;

  /// Schedules delivery of {event, payload} to the subscribers of the moment
  /// of delivery, with its origin stamped now. Returns at once; never fails.
  void post(DesktopEvent event, DesktopEventPayload payload = {}) const;

  /// Calls `observer` with every event delivered until the subscription ends.
  [[nodiscard]] Subscription subscribe(Observer observer);

 private:
  struct State {
    std::mutex mu;
    std::uint64_t next_id = 1;                    // guarded by mu
    std::map<std::uint64_t, Observer> observers;  // guarded by mu
  };
  std::shared_ptr<State> state_;
};

}  // namespace quorvane
