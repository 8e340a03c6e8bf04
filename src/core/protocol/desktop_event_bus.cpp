/*
 * Stamps each event on the posting thread, then hands it to the main executor, which calls the
 * observers registered by then. The observer map sits in shared state that queued deliveries own
 * and subscriptions only watch.
 */
#include "protocol/desktop_event_bus.hpp"

#include <atomic>
#include <utility>
#include <vector>

#include "base/main_executor.hpp"

namespace quorvane {

namespace {
std::atomic<std::uint64_t> g_order{0};
thread_local int t_marks = 0;
}  // namespace

// `fetch_add` returns the old value, so the first call yields 1, and 0 remains the mark of an
// unstamped origin.
std::uint64_t next_desktop_event_order() { return g_order.fetch_add(1, std::memory_order_acq_rel) + 1; }

DesktopCallMark::DesktopCallMark() { ++t_marks; }
DesktopCallMark::~DesktopCallMark() { --t_marks; }
bool DesktopCallMark::active() { return t_marks > 0; }

DesktopEventBus::DesktopEventBus() : state_(std::make_shared<State>()) {}

void DesktopEventBus::post(DesktopEvent event, DesktopEventPayload payload) const {
  // The delivery holds the state, not the bus, so a bus destroyed with
  // deliveries still queued is safe.
  DesktopEventRecord record{event, std::move(payload),
                            DesktopEventOrigin{DesktopCallMark::active(), next_desktop_event_order()}};
  post_to_main([state = state_, record = std::move(record)] {
    // Observers run from a copy because one that subscribes or unsubscribes takes the same
    // non-recursive mutex and changes the map. An observer added during delivery first sees the
    // next event.
    std::vector<std::pair<std::uint64_t, Observer>> targets;
    {
      std::lock_guard<std::mutex> lock(state->mu);
      targets.assign(state->observers.begin(), state->observers.end());
    }
    for (auto& [id, observer] : targets) {
      {
        // Skip observers removed by an earlier observer of this event.
        std::lock_guard<std::mutex> lock(state->mu);
        if (state->observers.find(id) == state->observers.end()) continue;
      }
      observer(record);
    }
  });
}

Subscription DesktopEventBus::subscribe(Observer observer) {
  std::uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    id = state_->next_id++;
    state_->observers.emplace(id, std::move(observer));
  }
  // A weak reference lets a subscription outlive the bus: once the state is gone, ending it does
  // nothing.
  std::weak_ptr<State> weak = state_;
  return Subscription([weak, id] {
    if (auto state = weak.lock()) {
      std::lock_guard<std::mutex> lock(state->mu);
      state->observers.erase(id);
    }
  });
}

}  // namespace quorvane
