// One environment card on screen: its own state (the chosen Node.js version,
// the typed version, whether the log is open) over the process-wide
// `EnvCardStore`, and every value the card's views show, computed in C++.
// A card starts checking with no report and the log closed; when it comes on
// screen (`componentComplete`) it fills itself from the store, which asks
// the core only for what it has not cached. The version choice returns to
// the recommended version each time a card loads the list.
//
// Created by QML (what it uses as required properties) or by a test
// (`setServices`). GUI thread only; the store and i18n must outlive it.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <vector>

#include "setup/env_card_models.hpp"
#include "setup/env_card_store.hpp"

Q_MOC_INCLUDE("i18n/i18n.hpp")

namespace quorvane::desktop {
class I18n;
}

namespace quorvane::desktop {

class EnvCardController : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(quorvane::desktop::EnvCardStore* cardStore MEMBER givenCardStore_ REQUIRED)
  Q_PROPERTY(quorvane::desktop::I18n* i18n MEMBER givenI18n_ REQUIRED)
  QML_ELEMENT
  // Derived values, announced by `changed`.
  Q_PROPERTY(bool hasEnv READ hasEnv NOTIFY changed)
  Q_PROPERTY(bool checking READ checking NOTIFY changed)
  Q_PROPERTY(bool anyRunning READ anyRunning NOTIFY changed)
  Q_PROPERTY(bool nodeInstalled READ nodeInstalled NOTIFY changed)
  Q_PROPERTY(QString nodeVersion READ nodeVersion NOTIFY changed)
  Q_PROPERTY(bool nodeViaNvm READ nodeViaNvm NOTIFY changed)
  Q_PROPERTY(bool nodeCompatible READ nodeCompatible NOTIFY changed)
  Q_PROPERTY(QString npmVersion READ npmVersion NOTIFY changed)
  Q_PROPERTY(QString nvmVersion READ nvmVersion NOTIFY changed)
  Q_PROPERTY(QString pythonVersion READ pythonVersion NOTIFY changed)
  Q_PROPERTY(QString hintText READ hintText NOTIFY changed)
  Q_PROPERTY(bool nvmSectionShown READ nvmSectionShown NOTIFY changed)
  Q_PROPERTY(bool nvmRunning READ nvmRunning NOTIFY changed)
  Q_PROPERTY(bool nodeRunning READ nodeRunning NOTIFY changed)
  Q_PROPERTY(bool customSelected READ customSelected NOTIFY changed)
  Q_PROPERTY(bool installNodeEnabled READ installNodeEnabled NOTIFY changed)
  // The card's own state.
  Q_PROPERTY(QString selection READ selection WRITE setSelection NOTIFY changed)
  Q_PROPERTY(QString customVersion READ customVersion WRITE setCustomVersion NOTIFY changed)
  Q_PROPERTY(bool logOpen READ logOpen WRITE setLogOpen NOTIFY logOpenChanged)
  // Lists.
  Q_PROPERTY(quorvane::desktop::EnvChipsModel* chips READ chips CONSTANT)
  Q_PROPERTY(quorvane::desktop::EnvAgentsModel* agents READ agents CONSTANT)
  Q_PROPERTY(quorvane::desktop::EnvMethodsModel* methods READ methods CONSTANT)
  Q_PROPERTY(quorvane::desktop::EnvLogModel* log READ log NOTIFY storeChanged)

 public:
  explicit EnvCardController(QObject* parent = nullptr);

  /// For tests: the store and texts to use (both must outlive the card).
  void setServices(EnvCardStore& store, const I18n* i18n);
  void classBegin() override {}
  /// The card came on screen: fills it from the store (`loadIfNeeded`).
  void componentComplete() override;
  /// Fills the card from the store and asks the store for what it lacks.
  void load();

  bool hasEnv() const { return store_ != nullptr && store_->hasEnv(); }
  /// A check runs, or the card has no report yet.
  bool checking() const { return store_ == nullptr || store_->checking() || !store_->hasEnv(); }
  bool anyRunning() const { return store_ != nullptr && store_->anyRunning(); }
  bool nodeInstalled() const { return node_.installed; }
  QString nodeVersion() const { return QString::fromStdString(node_.version); }
  bool nodeViaNvm() const { return node_.viaNvm; }
  bool nodeCompatible() const { return node_.compatible; }
  /// A tool's version, empty when "not installed" is shown.
  QString npmVersion() const;
  QString nvmVersion() const;
  QString pythonVersion() const;
  /// The Node.js warning, empty when none.
  QString hintText() const;
  bool nvmSectionShown() const;
  bool nvmRunning() const { return isRunning("nvm"); }
  bool nodeRunning() const { return isRunning("node"); }
  bool customSelected() const { return selection_ == envcard::kCustom; }
  bool installNodeEnabled() const;
  QString selection() const { return QString::fromStdString(selection_); }
  void setSelection(const QString& selection);
  QString customVersion() const { return customVersion_; }
  void setCustomVersion(const QString& text);
  bool logOpen() const { return logOpen_; }
  void setLogOpen(bool open);
  EnvChipsModel* chips() { return &chips_; }
  EnvAgentsModel* agents() { return &agents_; }
  EnvMethodsModel* methods() { return &methods_; }
  EnvLogModel* log() const { return store_ != nullptr ? store_->log() : nullptr; }

  /// The header's Re-check.
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void installNvm();
  /// Installs the chosen version; nothing when the button is disabled (the
  /// custom field's Return calls it too).
  Q_INVOKABLE void installNode();
  Q_INVOKABLE void installAgentCli(const QString& agentId, const QString& methodId);
  Q_INVOKABLE void updateAgentCli(const QString& agentId);

 Q_SIGNALS:
  void changed();
  void logOpenChanged();
  void storeChanged();

 private:
  // What QML set (the required properties), attached in componentComplete.
  EnvCardStore* givenCardStore_ = nullptr;
  I18n* givenI18n_ = nullptr;

  bool isRunning(const std::string& key) const { return store_ != nullptr && store_->isRunning(key); }
  void applyVersions();
  void rebuild();
  QString text(LKey key) const;

  EnvCardStore* store_ = nullptr;
  const I18n* i18n_ = nullptr;
  std::vector<EnvironmentSetup::NodeVersionOption> versions_;
  std::string selection_;
  QString customVersion_;
  bool logOpen_ = false;
  envcard::NodeValue node_;
  EnvChipsModel chips_;
  EnvAgentsModel agents_;
  EnvMethodsModel methods_;
};

}  // namespace quorvane::desktop
