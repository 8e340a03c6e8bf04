/*
 * Takes events from up to three sources on whatever thread they call and emits them as signals on
 * the GUI thread. Each observer copies its data into a function, which `Relay::forward` posts to
 * the inbox to be run there with the bridge. Bus records go on through `dispatch`, which checks
 * the payload and records the origin for the time of the emission; the other two sources emit
 * their signals directly. Nothing is merged: each event handed over has a function of its own.
 */
#include "desktop_event_bridge.hpp"

#include <functional>
#include <mutex>
#include <utility>
#include <variant>

#include "lan/pairing_store.hpp"

namespace quorvane::desktop {

// The sources may call on any thread and may race with the bridge's
// destruction; they reach the bridge only through this relay, whose pointer
// is cleared under its lock before the bridge goes away. What they hand over
// goes through the bridge's inbox, which a queued function outlives only
// together with the bridge.
struct DesktopEventBridge::Relay {
  std::mutex mu;
  DesktopEventBridge* bridge = nullptr;  // guarded by mu

  void forward(std::function<void(DesktopEventBridge&)> emit) {
    // The destructor takes this lock to clear `bridge`, so the bridge outlasts the post. The
    // function itself runs later without the lock, so its receivers are free to cause further
    // events.
    std::lock_guard<std::mutex> lock(mu);
    if (bridge == nullptr) return;
    DesktopEventBridge* target = bridge;
    target->inbox_.post([target, emit = std::move(emit)] { emit(*target); });
  }
};

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

DesktopEventBridge::DesktopEventBridge(QObject* parent) : DesktopEventBridge(Sources{}, parent) {}

DesktopEventBridge::DesktopEventBridge(Sources sources, QObject* parent)
    : QObject(parent), relay_(std::make_shared<Relay>()) {
  relay_->bridge = this;
  std::weak_ptr<Relay> weak = relay_;
  if (sources.bus != nullptr) {
    // The record is captured by value because the function runs after this call has returned, when
    // the reference may no longer be valid.
    busSubscription_ = sources.bus->subscribe([weak](const DesktopEventRecord& record) {
      if (auto relay = weak.lock()) relay->forward([record](DesktopEventBridge& b) { b.dispatch(record); });
    });
  }
  if (sources.defaultAgent != nullptr) {
    defaultAgentSubscription_ = sources.defaultAgent->subscribe([weak](const std::string& id) {
      if (auto relay = weak.lock()) {
        relay->forward([id](DesktopEventBridge& b) { Q_EMIT b.activeAgentDidChange(q(id)); });
      }
    });
  }
  if (sources.notifications != nullptr) {
    NotificationCenter& center = *sources.notifications;
    observers_.emplace_back(center, center.add_observer(PairingStore::kDevicePairedNotification,
                                                        [weak](const Notification&) {
                                                          // The notification's contents are not passed on;
                                                          // receivers learn only that a device was paired.
                                                          if (auto relay = weak.lock()) {
                                                            relay->forward([](DesktopEventBridge& b) {
                                                              Q_EMIT b.devicePaired();
                                                            });
                                                          }
                                                        }));
  }
}

DesktopEventBridge::~DesktopEventBridge() {
  // The subscriptions end before the lock is taken, as an observer may be waiting for it in
  // `forward`. One that gets the lock afterwards sees a null bridge and drops its event.
  busSubscription_.reset();
  defaultAgentSubscription_.reset();
  observers_.clear();
  std::lock_guard<std::mutex> lock(relay_->mu);
  relay_->bridge = nullptr;
}

DesktopEventOrigin DesktopEventBridge::origin() const {
  // Meaningful only in directly connected receivers: a queued one runs after `dispatch` has
  // returned and gets a new origin instead. Outside a dispatch each call asks for another order
  // number, so a caller that needs one origin twice should keep it.
  if (dispatching_) return *dispatching_;
  return DesktopEventOrigin{false, next_desktop_event_order()};
}

void DesktopEventBridge::dispatch(const DesktopEventRecord& record) {
  // The `std::get` calls below throw when the payload holds another type, so they rely on this
  // check; a new kind with a payload needs its rule in `payload_fits` as well.
  if (!payload_fits(record.event, record.payload)) return;
  // Kept for the signal's receivers; a receiver may dispatch again.
  struct Scope {
    std::optional<DesktopEventOrigin>& slot;
    std::optional<DesktopEventOrigin> previous;
    // Puts the outer origin back on every way out, exceptions included. If a receiver of event 7
    // dispatches event 9, `origin()` gives 9 during the inner emission, 7 again for the remaining
    // receivers, and is unset after the outer call.
    ~Scope() { slot = previous; }
  } scope{dispatching_, dispatching_};
  // Set only after `scope` has copied the old value; the other way round the new origin would be
  // restored and never cleared.
  dispatching_ = record.origin;
  const DesktopEventPayload& payload = record.payload;
  switch (record.event) {
    case DesktopEvent::terminalUpdated: Q_EMIT terminalUpdated(); return;
    case DesktopEvent::runtimeStateChanged: Q_EMIT runtimeStateChanged(); return;
    case DesktopEvent::pairingRevealed: Q_EMIT pairingRevealed(); return;
    case DesktopEvent::refreshAgents: Q_EMIT refreshAgents(); return;
    case DesktopEvent::activeAgentChanged:
      Q_EMIT activeAgentChanged(q(std::get<ActiveAgentChange>(payload).agentId));
      return;
    case DesktopEvent::activeConversationChanged: {
      // No conversation named: none is active any more.
      const auto* ref = std::get_if<ConversationRef>(&payload);
      Q_EMIT activeConversationChanged(ref != nullptr ? std::optional<QString>(q(ref->id)) : std::nullopt);
      return;
    }
    case DesktopEvent::conversationsChanged: {
      // The payload may name no conversation here too, but this signal reports that as an empty
      // string, where `activeConversationChanged` uses nullopt.
      const auto* ref = std::get_if<ConversationRef>(&payload);
      Q_EMIT conversationsChanged(ref != nullptr ? q(ref->id) : QString());
      return;
    }
    case DesktopEvent::conversationDelta:
      Q_EMIT conversationDelta(std::get<ConversationDelta>(payload));
      return;
    case DesktopEvent::envSetupLog: {
      const auto& log = std::get<EnvSetupLog>(payload);
      Q_EMIT envSetupLog(q(log.task), q(log.line));
      return;
    }
    case DesktopEvent::envSetupDone: {
      const auto& done = std::get<EnvSetupDone>(payload);
      // An absent error text becomes an empty string, so receivers should judge success by `ok`.
      Q_EMIT envSetupDone(q(done.task), done.ok, q(done.error.value_or("")));
      return;
    }
  }
}

}  // namespace quorvane::desktop
