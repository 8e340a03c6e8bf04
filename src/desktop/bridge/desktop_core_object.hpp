// The core object's published values as Qt properties (QML singleton
// `DesktopCore`): runtime state, LAN address and port, device name and id,
// the active agent, the pairing code and why the service is not this
// process's to run. Changes of the core's observable
// values (on any thread) are brought to the GUI thread and announced there.
// Without a core (tests) the values keep their defaults.
// GUI thread only; `core` must outlive this object.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

#include "base/observable.hpp"
#include "inbox.hpp"

namespace quorvane {
class DesktopCore;
}

namespace quorvane::desktop {

class DesktopCoreObject : public QObject {
  Q_OBJECT

  Q_PROPERTY(QString runtimeState READ runtimeState NOTIFY runtimeStateChanged)
  Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
  Q_PROPERTY(QString lanIP READ lanIP NOTIFY endpointChanged)
  Q_PROPERTY(int httpPort READ httpPort NOTIFY endpointChanged)
  Q_PROPERTY(QString deviceName READ deviceName NOTIFY deviceChanged)
  Q_PROPERTY(QString deviceId READ deviceId NOTIFY deviceChanged)
  Q_PROPERTY(QString activeAgentID READ activeAgentID NOTIFY activeAgentIDChanged)
  Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY pairingChanged)
  Q_PROPERTY(QString serviceNote READ serviceNote NOTIFY serviceNoteChanged)
  Q_PROPERTY(int serviceOwnerPid READ serviceOwnerPid NOTIFY serviceNoteChanged)

 public:
  explicit DesktopCoreObject(DesktopCore* core, QObject* parent = nullptr);
  ~DesktopCoreObject() override;

  QString runtimeState() const { return runtimeState_; }
  bool isRunning() const { return isRunning_; }
  QString lanIP() const { return lanIP_; }
  int httpPort() const { return httpPort_; }
  QString deviceName() const { return deviceName_; }
  QString deviceId() const { return deviceId_; }
  QString activeAgentID() const { return activeAgentID_; }
  QString pairingCode() const { return pairingCode_; }
  /// Why the service is not this process's (another one owns the data folder); empty otherwise.
  QString serviceNote() const { return serviceNote_; }
  /// The process id of the data folder's owner while `serviceNote` is shown
  /// and the system told which process it is; 0 otherwise.
  int serviceOwnerPid() const { return serviceOwnerPid_; }

  /// Reads every value from the core and announces the changed ones.
  void reload();

 Q_SIGNALS:
  void runtimeStateChanged();
  void isRunningChanged();
  void endpointChanged();
  void deviceChanged();
  void activeAgentIDChanged();
  void pairingChanged();
  void serviceNoteChanged();

 private:
  struct Relay;
  DesktopCore* core_;
  Inbox inbox_;  // reloads asked for on other threads, on their way to the GUI thread
  std::shared_ptr<Relay> relay_;
  std::vector<Subscription> subscriptions_;
  QString runtimeState_ = QStringLiteral("idle");
  bool isRunning_ = false;
  QString lanIP_;
  int httpPort_ = 0;
  QString deviceName_;
  QString deviceId_;
  QString activeAgentID_;
  QString pairingCode_;
  QString serviceNote_;
  int serviceOwnerPid_ = 0;
};

}  // namespace quorvane::desktop
