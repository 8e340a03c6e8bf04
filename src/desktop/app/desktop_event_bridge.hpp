// Where the core's desktop events and notifications meet Qt. The bridge
// observes "Quorvane.desktopEvent", "Quorvane.activeAgentDidChange" and
// "quorvane.device.paired" on a notification centre (observers may be
// called on any thread), moves each to the GUI thread and re-emits it as a
// typed signal. An event whose payload does not fit its kind is dropped, as
// is an event with an unknown name.
//
// Payloads that fit: "active-agent-changed" a text; "active-conversation-
// changed" a text or none (none closes the conversation);
// "conversations-changed" none or a text map (its "id" when present);
// "conversation-delta" a ConversationDelta; "env-setup-log" a text map with
// "task" and "line"; "env-setup-done" a map with text "task", flag "ok" and
// text "error". The other events carry nothing and ignore a payload.
//
// Construct, use and destroy on the GUI thread; `center` must outlive it.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include "base/notification_center.hpp"
#include "desktop/desktop_records.hpp"

namespace quorvane::desktop {

class DesktopEventBridge : public QObject {
  Q_OBJECT

 public:
  explicit DesktopEventBridge(NotificationCenter& center = NotificationCenter::default_center(),
                              QObject* parent = nullptr);
  ~DesktopEventBridge() override;

  /// Emits the signal for `n` (GUI thread). Test seam and the observers' target.
  void dispatch(const Notification& n);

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
  void activeAgentDidChange(const QString& agentId);
  void devicePaired();

 private:
  struct Relay;
  std::shared_ptr<Relay> relay_;
  std::vector<ObserverHandle> observers_;
};

}  // namespace quorvane::desktop
