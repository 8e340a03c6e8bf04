// Where the core's desktop events and notifications meet Qt. The bridge
// subscribes to the desktop event bus, follows the agent registry's
// published default agent and observes "quorvane.device.paired" on a
// notification centre (each may call it on any thread), moves each to the
// GUI thread and re-emits it as a typed signal.
//
// Events arrive as typed records; each kind maps to its signal with the
// fields of its payload record. An event whose payload does not fit its
// kind (`payload_fits`) is dropped. While a bus event's signal is emitted,
// `origin()` tells where it came from (the window's own call or elsewhere,
// and its place in the process's order of events).
//
// Construct, use and destroy on the GUI thread; the sources must outlive it.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/notification_center.hpp"
#include "inbox.hpp"
#include "base/observable.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "protocol/desktop_event_payloads.hpp"

namespace quorvane::desktop {

class DesktopEventBridge : public QObject {
  Q_OBJECT

 public:
  struct Sources {
    /// The desktop event bus; null: no bus followed.
    DesktopEventBus* bus = nullptr;
    /// Where "quorvane.device.paired" is posted.
    NotificationCenter* notifications = &NotificationCenter::default_center();
    /// The registry's published default agent; null: not followed.
    Observable<std::string>* defaultAgent = nullptr;
  };

  /// Over the default notification centre only, without a bus or the
  /// default agent.
  explicit DesktopEventBridge(QObject* parent = nullptr);
  explicit DesktopEventBridge(Sources sources, QObject* parent = nullptr);
  ~DesktopEventBridge() override;

  /// Emits the signal for `record`, or nothing when its payload does not fit
  /// its kind (GUI thread). Test seam and the bus subscription's target.
  void dispatch(const DesktopEventRecord& record);
  /// The origin of the bus event whose signal is being emitted; outside
  /// one (and for the signals that do not come from the bus) an origin
  /// that is not the window's own, numbered now.
  DesktopEventOrigin origin() const;

 Q_SIGNALS:
  void terminalUpdated();
  void activeAgentChanged(const QString& agentId);
  void runtimeStateChanged();
  void pairingRevealed();
  void refreshAgents();
  /// `id` is empty when the event named none.
  void conversationsChanged(const QString& id);
  void conversationDelta(const quorvane::ConversationDelta& delta);
  void activeConversationChanged(const std::optional<QString>& id);
  void envSetupLog(const QString& task, const QString& line);
  void envSetupDone(const QString& task, bool ok, const QString& error);
  /// The registry's default agent changed.
  void activeAgentDidChange(const QString& agentId);
  void devicePaired();

 private:
  struct Relay;
  std::optional<DesktopEventOrigin> dispatching_;  // set while a bus event's signal is emitted
  Inbox inbox_;  // what the sources hand over, on its way to the GUI thread
  std::shared_ptr<Relay> relay_;
  Subscription busSubscription_;
  Subscription defaultAgentSubscription_;
  std::vector<ObserverHandle> observers_;
};

}  // namespace quorvane::desktop
