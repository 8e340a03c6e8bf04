// The state store's faces for the views, grouped by what they show: the
// runtime status, the pairing code, the open conversation and the composer.
// Each holds the values it shows, recomputed by the store after a change of
// its snapshot, and announces only the values that really changed, so a
// terminal line or a sidebar refresh does not wake the composer's bindings.
// QML reaches them as `DesktopAppState.status`, `.pairing`, `.activeConv`
// and `.composer`. GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>

#include "derived_values.hpp"

namespace quorvane::desktop {

/// The core's runtime status as the views show it.
class StoreStatus : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("part of DesktopAppState")
  Q_PROPERTY(bool present READ present NOTIFY changed)
  Q_PROPERTY(QString runtimeState READ runtimeState NOTIFY changed)

 public:
  using QObject::QObject;
  bool present() const { return present_; }
  QString runtimeState() const { return runtimeState_; }
  void update(const StoreSnapshot& s);

 Q_SIGNALS:
  void changed();

 private:
  bool present_ = false;
  QString runtimeState_ = QStringLiteral("idle");
};

/// The pairing code on show, the number of phones paired since start, and
/// the short-lived "copied" mark.
class StorePairing : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("part of DesktopAppState")
  Q_PROPERTY(bool present READ present NOTIFY changed)
  Q_PROPERTY(QString code READ code NOTIFY changed)
  Q_PROPERTY(qint64 successCount READ successCount NOTIFY successCountChanged)
  Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)

 public:
  using QObject::QObject;
  bool present() const { return info_.has_value(); }
  QString code() const;
  qint64 successCount() const { return successCount_; }
  bool copied() const { return copied_; }
  const std::optional<PairingInfo>& info() const { return info_; }

  void setInfo(std::optional<PairingInfo> v);
  void countSuccess();
  void setCopied(bool v);

 Q_SIGNALS:
  void changed();
  void successCountChanged();
  void copiedChanged();

 private:
  std::optional<PairingInfo> info_;
  qint64 successCount_ = 0;
  bool copied_ = false;
};

/// The open conversation: its id as soon as it is chosen, its title once loaded.
class StoreActiveConv : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("part of DesktopAppState")
  Q_PROPERTY(bool hasId READ hasId NOTIFY idChanged)
  Q_PROPERTY(QString id READ id NOTIFY idChanged)
  Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
  Q_PROPERTY(QString title READ title NOTIFY loadedChanged)

 public:
  using QObject::QObject;
  bool hasId() const { return hasId_; }
  QString id() const { return id_; }
  bool loaded() const { return loaded_; }
  QString title() const { return title_; }
  void update(const StoreSnapshot& s);

 Q_SIGNALS:
  void idChanged();
  void loadedChanged();

 private:
  bool hasId_ = false;
  QString id_;
  bool loaded_ = false;
  QString title_;
};

/// What the composer, the chat column and the toolbar show: the agent the
/// chat talks to, whether it is busy, the draft, the model, approval mode
/// and working folder in force, and the chat column's two flags.
class StoreComposer : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("part of DesktopAppState")
  Q_PROPERTY(QString agentId READ agentId NOTIFY agentChanged)
  Q_PROPERTY(QString agentName READ agentName NOTIFY agentChanged)
  Q_PROPERTY(bool isBusy READ isBusy NOTIFY busyChanged)
  Q_PROPERTY(QString draftText READ draftText NOTIFY draftTextChanged)
  Q_PROPERTY(QString modelKey READ modelKey NOTIFY modelKeyChanged)
  Q_PROPERTY(QString approvalMode READ approvalMode NOTIFY approvalModeChanged)
  Q_PROPERTY(bool hasWorkdir READ hasWorkdir NOTIFY workdirChanged)
  Q_PROPERTY(QString workdir READ workdir NOTIFY workdirChanged)
  Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY chatFlagsChanged)
  Q_PROPERTY(bool showThinking READ showThinking NOTIFY chatFlagsChanged)

 public:
  using QObject::QObject;
  QString agentId() const { return agentId_; }
  QString agentName() const { return agentName_; }
  bool isBusy() const { return busy_; }
  QString draftText() const { return draftText_; }
  QString modelKey() const { return modelKey_; }
  QString approvalMode() const { return approvalMode_; }
  bool hasWorkdir() const { return workdir_.has_value(); }
  QString workdir() const { return workdir_.value_or(QString()); }
  bool isStreaming() const { return flags_.isStreaming; }
  bool showThinking() const { return flags_.showThinking; }
  /// Recomputes every value from `s` and the chat's last row role.
  void update(const StoreSnapshot& s, const std::optional<std::string>& lastRole);

 Q_SIGNALS:
  void agentChanged();
  void busyChanged();
  void draftTextChanged();
  void modelKeyChanged();
  void approvalModeChanged();
  void workdirChanged();
  void chatFlagsChanged();

 private:
  QString agentId_;
  QString agentName_;
  bool busy_ = false;
  QString draftText_;
  QString modelKey_;
  QString approvalMode_;
  std::optional<QString> workdir_;
  ChatFlags flags_;
};

}  // namespace quorvane::desktop
