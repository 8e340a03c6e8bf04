/*
 * Carries notifications from whichever thread posts them to the bridge's own thread and turns them
 * into Qt signals. An observer goes through the shared relay, which queues a call to `dispatch` on
 * the bridge's event loop; `dispatch` then picks the signal from the notification's name and, for
 * desktop events, from the event name and the payload's type. The destructor clears the relay's
 * pointer under the relay's lock, so an observer that runs late finds nothing to call.
 */
#include "desktop_event_bridge.hpp"

#include <QMetaObject>
#include <QPointer>

#include <any>
#include <map>
#include <mutex>
#include <string>

#include "agents/agent_manager.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "protocol/raw_enum.hpp"
#include "lan/pairing_store.hpp"

namespace quorvane::desktop {

// Observers may run on any thread and may race with the bridge's
// destruction; they reach the bridge only through this relay, whose pointer
// is cleared under its lock before the bridge goes away.
struct DesktopEventBridge::Relay {
  std::mutex mu;
  DesktopEventBridge* bridge = nullptr;  // guarded by mu

  // Holding the lock while posting keeps the bridge alive that long, because its destructor needs
  // the same lock. The call is only queued here, so no signal is emitted under the lock. The
  // notification is captured by value, since the queued call runs after this function may have
  // returned.
  void forward(const Notification& n) {
    std::lock_guard<std::mutex> lock(mu);
    if (bridge == nullptr) return;
    QPointer<DesktopEventBridge> target(bridge);
    QMetaObject::invokeMethod(
        bridge,
        [target, n] {
          if (target) target->dispatch(n);
        },
        Qt::QueuedConnection);
  }
};

DesktopEventBridge::DesktopEventBridge(NotificationCenter& center, QObject* parent)
    : QObject(parent), relay_(std::make_shared<Relay>()) {
  relay_->bridge = this;
  // Observers hold the relay weakly, so they do not keep it alive once the bridge has released it.
  std::weak_ptr<Relay> weak = relay_;
  auto observe = [&](const std::string& name) {
    observers_.emplace_back(center, center.add_observer(name, [weak](const Notification& n) {
                              if (auto relay = weak.lock()) relay->forward(n);
                            }));
  };
  observe(std::string(notification_name::desktopEvent));
  observe(std::string(AgentManager::kActiveAgentDidChange));
  observe(PairingStore::kDevicePairedNotification);
}

DesktopEventBridge::~DesktopEventBridge() {
  // The observers go first, outside the lock; taking the lock then waits for a `forward` already
  // under way.
  observers_.clear();
  std::lock_guard<std::mutex> lock(relay_->mu);
  relay_->bridge = nullptr;
}

namespace {

// Null means there is no payload entry at all, which some events accept; a payload of the wrong
// type is found later, by `as`.
const std::any* payloadOf(const Notification& n) {
  auto it = n.user_info.find("payload");
  return it == n.user_info.end() ? nullptr : &it->second;
}

template <typename T>
const T* as(const std::any* value) {
  // The pointer form of any_cast gives null on a mismatch instead of throwing. The match is exact:
  // a stored const char* is not a std::string.
  return value == nullptr ? nullptr : std::any_cast<T>(value);
}

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void DesktopEventBridge::dispatch(const Notification& n) {
  if (n.name == AgentManager::kActiveAgentDidChange) {
    if (const auto* id = n.get<std::string>("agentId")) Q_EMIT activeAgentDidChange(q(*id));
    return;
  }
  if (n.name == PairingStore::kDevicePairedNotification) {
    Q_EMIT devicePaired();
    return;
  }
  if (n.name != notification_name::desktopEvent) return;
  const std::string* name = n.get<std::string>("event");
  if (name == nullptr) return;
  std::optional<DesktopEvent> event = from_raw<DesktopEvent>(*name);
  if (!event) return;
  const std::any* payload = payloadOf(n);
  using TextMap = std::map<std::string, std::string>;
  switch (*event) {
    case DesktopEvent::terminalUpdated: Q_EMIT terminalUpdated(); return;
    case DesktopEvent::runtimeStateChanged: Q_EMIT runtimeStateChanged(); return;
    case DesktopEvent::pairingRevealed: Q_EMIT pairingRevealed(); return;
    case DesktopEvent::refreshAgents: Q_EMIT refreshAgents(); return;
    case DesktopEvent::activeAgentChanged:
      if (const auto* id = as<std::string>(payload)) Q_EMIT activeAgentChanged(q(*id));
      return;
    case DesktopEvent::activeConversationChanged:
      // A missing payload and an unfitting one differ here: the first emits nullopt, the second
      // emits nothing.
      if (payload == nullptr) {
        Q_EMIT activeConversationChanged(std::nullopt);
      } else if (const auto* id = as<std::string>(payload)) {
        Q_EMIT activeConversationChanged(q(*id));
      }
      return;
    case DesktopEvent::conversationsChanged:
      if (payload == nullptr) {
        Q_EMIT conversationsChanged(QString());
      } else if (const auto* map = as<TextMap>(payload)) {
        auto it = map->find("id");
        Q_EMIT conversationsChanged(it == map->end() ? QString() : q(it->second));
      }
      return;
    case DesktopEvent::conversationDelta:
      if (const auto* delta = as<ConversationDelta>(payload)) Q_EMIT conversationDelta(*delta);
      return;
    case DesktopEvent::envSetupLog:
      if (const auto* map = as<TextMap>(payload)) {
        auto task = map->find("task");
        auto line = map->find("line");
        if (task != map->end() && line != map->end()) Q_EMIT envSetupLog(q(task->second), q(line->second));
      }
      return;
    case DesktopEvent::envSetupDone:
      // The values have mixed types, so each is cast on its own; a map of plain strings does not
      // match.
      if (const auto* map = as<std::map<std::string, std::any>>(payload)) {
        auto task = map->find("task");
        auto ok = map->find("ok");
        auto error = map->find("error");
        const std::string* taskText = task == map->end() ? nullptr : std::any_cast<std::string>(&task->second);
        const bool* okFlag = ok == map->end() ? nullptr : std::any_cast<bool>(&ok->second);
        const std::string* errorText = error == map->end() ? nullptr : std::any_cast<std::string>(&error->second);
        // The error is optional: task "x" with ok true and no error emits ("x", true, empty),
        // while a missing task or flag drops the event.
        if (taskText != nullptr && okFlag != nullptr) {
          Q_EMIT envSetupDone(q(*taskText), *okFlag, errorText != nullptr ? q(*errorText) : QString());
        }
      }
      return;
  }
}

}  // namespace quorvane::desktop
