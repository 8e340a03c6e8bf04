// The settings overlay's view state over the store and the language object:
// the navigation rows and header title, the language rows, the machine
// card's values and the pairing card's values, plus the overlay's actions
// (close, choose a section, choose a language, run the setup again).
// Values follow the store's status, pairing and section and the language
// in force; the overlay keeps no state of its own beyond the language card's
// error line. A language choice is written off the GUI thread and takes
// effect once it is on disk; one that cannot be written is refused, with
// the error line saying so, and the language in force stays.
//
// Created by QML (what it uses as required properties) or by a test
// (`setServices`). GUI thread only; the store and i18n must outlive it.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <string>

#include "settings/settings_logic.hpp"
#include "settings/settings_rows_model.hpp"

Q_MOC_INCLUDE("state/desktop_app_state.hpp")
Q_MOC_INCLUDE("i18n/i18n.hpp")
Q_MOC_INCLUDE("state/background_calls.hpp")

namespace quorvane::desktop {

class BackgroundCalls;
class DesktopAppState;

class SettingsController : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(quorvane::desktop::DesktopAppState* store MEMBER givenStore_ REQUIRED)
  Q_PROPERTY(quorvane::desktop::I18n* i18n MEMBER givenI18n_ REQUIRED)
  Q_PROPERTY(quorvane::desktop::BackgroundCalls* calls MEMBER givenCalls_ REQUIRED)
  QML_ELEMENT
  Q_PROPERTY(quorvane::desktop::SettingsRowsModel* sections READ sections CONSTANT)
  Q_PROPERTY(quorvane::desktop::SettingsRowsModel* languages READ languages CONSTANT)
  Q_PROPERTY(quorvane::desktop::settings_section::SettingsSection section READ section NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  // Language card: why the last choice was refused; empty otherwise.
  Q_PROPERTY(QString languageError READ languageError NOTIFY languageErrorChanged)
  // Machine card.
  Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
  Q_PROPERTY(QString deviceId READ deviceId NOTIFY changed)
  Q_PROPERTY(QString platform READ platform NOTIFY changed)
  Q_PROPERTY(QString serviceState READ serviceState NOTIFY changed)
  Q_PROPERTY(QString runtimeState READ runtimeState NOTIFY changed)
  Q_PROPERTY(QString address READ address NOTIFY changed)
  Q_PROPERTY(QString mdnsLine READ mdnsLine NOTIFY changed)
  // Pairing card.
  Q_PROPERTY(bool hasCode READ hasCode NOTIFY changed)
  Q_PROPERTY(QString code READ code NOTIFY changed)
  Q_PROPERTY(QString pairingUrl READ pairingUrl NOTIFY changed)
  Q_PROPERTY(QString expiryLine READ expiryLine NOTIFY changed)

 public:
  explicit SettingsController(QObject* parent = nullptr);

  /// For tests: the store, texts, background calls and OS name to use (all
  /// must outlive the controller).
  void setServices(DesktopAppState& app, I18n& i18n, BackgroundCalls& calls, std::string osName);
  void classBegin() override {}
  /// Attaches what QML gave it (its required properties).
  void componentComplete() override;

  SettingsRowsModel* sections() { return &sections_; }
  SettingsRowsModel* languages() { return &languages_; }
  SettingsSection section() const;
  QString title() const;
  QString languageError() const { return languageError_; }
  QString deviceName() const { return QString::fromStdString(machine_.deviceName); }
  QString deviceId() const { return QString::fromStdString(machine_.deviceId); }
  QString platform() const { return QString::fromStdString(machine_.platform); }
  QString serviceState() const;
  QString runtimeState() const;
  QString address() const { return QString::fromStdString(machine_.address); }
  /// "mDNS: " and whether the advertisement runs.
  QString mdnsLine() const;
  bool hasCode() const;
  QString code() const;
  /// The pairing URL; empty without one (waiting for the network).
  QString pairingUrl() const;
  /// "Expires at …"; empty when the expiry is missing or unreadable.
  QString expiryLine() const;

  /// Closes the overlay (backdrop, Escape, close button).
  Q_INVOKABLE void close();
  Q_INVOKABLE void selectSection(const QString& raw);
  /// `mode` is a language row's key: "system", "zh" or "en". Clears the
  /// error line; the language changes once the choice is written.
  Q_INVOKABLE void chooseLanguage(const QString& mode);
  /// Closes the overlay and opens the setup wizard; the stored setup flags
  /// stay as they are.
  Q_INVOKABLE void runSetupAgain();

 Q_SIGNALS:
  void changed();
  void languageErrorChanged();

 private:
  // What QML set (the required properties), attached in componentComplete.
  DesktopAppState* givenStore_ = nullptr;
  I18n* givenI18n_ = nullptr;
  BackgroundCalls* givenCalls_ = nullptr;

  void rebuild();
  void setLanguageError(const QString& error);

  DesktopAppState* app_ = nullptr;
  I18n* i18n_ = nullptr;
  BackgroundCalls* calls_ = nullptr;
  std::string osName_;
  QString languageError_;
  // The newest language choice made here: only its refusal is shown.
  std::uint64_t languageChoice_ = 0;
  settings::MachineValues machine_;
  SettingsRowsModel sections_;
  SettingsRowsModel languages_;
};

}  // namespace quorvane::desktop
