// The first-run setup wizard's state and decisions: which of the six steps
// shows (welcome, check, node, agents, models, done), the environment scan
// that feeds them, the footer of each step and where its buttons lead, the
// Node.js default switch (one at a time), the copied-command mark, the
// settings shortcuts, and the one-shot completion after a phone pairs.
//
// The wizard shows while the store's `setupWizardOpen` is true and
// `settingsOpen` is false. Each opening starts fresh on the welcome step;
// while the settings overlay covers it, everything is kept; closing it drops
// its state, so a closed wizard watches no pairing. On being shown
// it scans when a step past welcome has no report yet, and on the done step
// it completes at once when a phone paired earlier in this run, else reveals
// a pairing code when the store has no pairing URL. A pairing seen on the
// done step shows the success block and closes the wizard after the
// completion delay (once per opening).
//
// Every backend call runs off the GUI thread; a scan's stages apply only
// while it is the newest scan of this opening. QML creates it as
// `SetupWizardController {}` with what it uses as required properties; tests call
// `setServices`. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "environment/environment_status.hpp"
#include "environment/node_versions.hpp"
#include "setup/wizard_flow.hpp"
#include "setup/wizard_models.hpp"
#include "state/request_generation.hpp"

Q_MOC_INCLUDE("state/desktop_app_state.hpp")
Q_MOC_INCLUDE("state/environment_backend.hpp")
Q_MOC_INCLUDE("state/desktop_backend.hpp")
Q_MOC_INCLUDE("state/background_calls.hpp")
Q_MOC_INCLUDE("state/scheduler.hpp")
Q_MOC_INCLUDE("i18n/i18n.hpp")

namespace quorvane::desktop {
class I18n;
}

namespace quorvane::desktop {

class BackgroundCalls;
class DesktopAppState;
class DesktopBackend;
class EnvironmentBackend;
class Scheduler;
class TimerHandle;

class SetupWizardController : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(quorvane::desktop::DesktopAppState* store MEMBER givenStore_ REQUIRED)
  Q_PROPERTY(quorvane::desktop::EnvironmentBackend* environment MEMBER givenEnvironment_ REQUIRED)
  Q_PROPERTY(quorvane::desktop::DesktopBackend* backend MEMBER givenBackend_ REQUIRED)
  Q_PROPERTY(quorvane::desktop::BackgroundCalls* calls MEMBER givenCalls_ REQUIRED)
  Q_PROPERTY(quorvane::desktop::Scheduler* scheduler MEMBER givenScheduler_ REQUIRED)
  Q_PROPERTY(quorvane::desktop::I18n* i18n MEMBER givenI18n_ REQUIRED)
  QML_ELEMENT

  // Each group of properties has its own signal, sent only when one of its
  // values changed; the lists are models updated row by row.
  Q_PROPERTY(QString step READ stepText NOTIFY stepChanged)
  Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
  // Whether a report is there and whether it meets every requirement.
  Q_PROPERTY(bool hasEnv READ hasEnv NOTIFY reportChanged)
  Q_PROPERTY(bool readyPage READ readyPage NOTIFY reportChanged)
  // The step header.
  Q_PROPERTY(QString title READ title NOTIFY headerChanged)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY headerChanged)
  // The footer: which buttons show, their texts and whether they work.
  Q_PROPERTY(bool showFooter READ showFooter NOTIFY footerChanged)
  Q_PROPERTY(bool showBack READ showBack NOTIFY footerChanged)
  Q_PROPERTY(bool showSkip READ showSkip NOTIFY footerChanged)
  Q_PROPERTY(QString secondaryText READ secondaryText NOTIFY footerChanged)
  Q_PROPERTY(bool secondaryEnabled READ secondaryEnabled NOTIFY footerChanged)
  Q_PROPERTY(QString primaryText READ primaryText NOTIFY footerChanged)
  Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY footerChanged)
  // Check step.
  Q_PROPERTY(quorvane::desktop::WizardCheckRowsModel* checkRows READ checkRows CONSTANT)
  // Node.js step.
  Q_PROPERTY(quorvane::desktop::WizardNodeBox nodeBox READ nodeBox NOTIFY nodeChanged)
  Q_PROPERTY(bool showSwitchIntro READ showSwitchIntro NOTIFY nodeChanged)
  Q_PROPERTY(quorvane::desktop::WizardNodeVersionsModel* nodeVersionRows READ nodeVersionRows CONSTANT)
  Q_PROPERTY(QString switchError READ switchError NOTIFY switchErrorChanged)
  Q_PROPERTY(QString nvmGuideUrl READ nvmGuideUrl CONSTANT)
  Q_PROPERTY(QString nodeDownloadUrl READ nodeDownloadUrl CONSTANT)
  // Agents step.
  Q_PROPERTY(quorvane::desktop::WizardAgentCardsModel* agentCards READ agentCards CONSTANT)
  Q_PROPERTY(QString copiedAgentId READ copiedAgentId NOTIFY copiedChanged)
  // Models step.
  Q_PROPERTY(quorvane::desktop::WizardModelRowsModel* modelRows READ modelRows CONSTANT)
  // Done step.
  Q_PROPERTY(quorvane::desktop::WizardChecklistModel* checklist READ checklist CONSTANT)
  Q_PROPERTY(bool pairSucceeded READ pairSucceeded NOTIFY pairSucceededChanged)
  Q_PROPERTY(bool hasPairing READ hasPairing NOTIFY pairingChanged)
  Q_PROPERTY(QString pairingUrl READ pairingUrl NOTIFY pairingChanged)
  Q_PROPERTY(QString pairingAddress READ pairingAddress NOTIFY pairingChanged)
  Q_PROPERTY(QString pairingCodeLine READ pairingCodeLine NOTIFY pairingChanged)

 public:
  using Step = wizard::Step;

  struct Services {
    DesktopAppState* app = nullptr;
    EnvironmentBackend* environment = nullptr;
    DesktopBackend* desktop = nullptr;
    BackgroundCalls* calls = nullptr;
    Scheduler* scheduler = nullptr;
    const I18n* i18n = nullptr;
  };

  explicit SetupWizardController(QObject* parent = nullptr);
  ~SetupWizardController() override;

  /// Attaches the services (all required) and follows the store from now on.
  void setServices(const Services& services);

  void classBegin() override {}
  void componentComplete() override;

  // --- Controls -----------------------------------------------------------------
  /// Welcome: to the check step, then a scan.
  Q_INVOKABLE void getStarted();
  /// Stores the skip flag and closes the wizard.
  Q_INVOKABLE void skip();
  /// The footer's buttons of the step shown.
  Q_INVOKABLE void back();
  Q_INVOKABLE void secondary();
  Q_INVOKABLE void primary();
  /// Refreshes the report, the Node.js versions and the models status, and
  /// saves the setup snapshot.
  Q_INVOKABLE void scan();
  /// Makes an NVM version the default; nothing while another switch runs.
  Q_INVOKABLE void switchNode(const QString& version);
  /// Puts the agent's install command on the clipboard and marks it copied.
  Q_INVOKABLE void copyCommand(const QString& agentId);
  /// Stores the agent as the model tab (off the GUI thread), then opens the
  /// settings overlay on the models section.
  Q_INVOKABLE void configure(const QString& agentId);
  /// Opens the settings overlay on its pairing section.
  Q_INVOKABLE void openPairSettings();

  // --- Reading ------------------------------------------------------------------
  Step step() const { return step_; }
  QString stepText() const;
  bool checking() const { return checking_; }
  bool hasEnv() const { return view_.report.hasEnv; }
  const std::optional<EnvironmentSetup::EnvironmentStatus>& env() const { return env_; }
  const std::map<std::string, bool>& modelStatus() const { return modelStatus_; }
  const std::vector<EnvironmentSetup::NodeInstallOption>& nodeVersions() const { return nodeVersions_; }
  const std::optional<std::string>& switchingVersion() const { return switchingVersion_; }

  bool readyPage() const { return view_.report.readyPage; }
  QString title() const { return view_.header.title; }
  QString subtitle() const { return view_.header.subtitle; }
  bool showFooter() const { return view_.footer.show; }
  bool showBack() const { return view_.footer.back; }
  bool showSkip() const { return view_.footer.skip; }
  QString secondaryText() const { return view_.footer.secondaryText; }
  bool secondaryEnabled() const { return view_.footer.secondaryEnabled; }
  QString primaryText() const { return view_.footer.primaryText; }
  bool primaryEnabled() const { return view_.footer.primaryEnabled; }
  WizardCheckRowsModel* checkRows() { return &checkRows_; }
  WizardNodeBox nodeBox() const { return view_.node.box; }
  bool showSwitchIntro() const { return view_.node.showSwitchIntro; }
  WizardNodeVersionsModel* nodeVersionRows() { return &nodeVersionRows_; }
  QString switchError() const { return view_.switchError; }
  static QString nvmGuideUrl();
  static QString nodeDownloadUrl();
  WizardAgentCardsModel* agentCards() { return &agentCards_; }
  QString copiedAgentId() const { return QString::fromStdString(copiedAgentId_.value_or("")); }
  WizardModelRowsModel* modelRows() { return &modelRows_; }
  WizardChecklistModel* checklist() { return &checklist_; }
  bool pairSucceeded() const { return pairSucceeded_; }
  bool hasPairing() const;
  QString pairingUrl() const;
  QString pairingAddress() const;
  QString pairingCodeLine() const;

 Q_SIGNALS:
  void stepChanged();
  void checkingChanged();
  void reportChanged();
  void headerChanged();
  void footerChanged();
  void nodeChanged();
  void switchErrorChanged();
  void copiedChanged();
  void pairSucceededChanged();
  void pairingChanged();

 private:
  // What QML set (the required properties), attached in componentComplete.
  DesktopAppState* givenStore_ = nullptr;
  EnvironmentBackend* givenEnvironment_ = nullptr;
  DesktopBackend* givenBackend_ = nullptr;
  BackgroundCalls* givenCalls_ = nullptr;
  Scheduler* givenScheduler_ = nullptr;
  I18n* givenI18n_ = nullptr;

  // The values the properties read, grouped as they are announced.
  struct View {
    struct Report {
      bool hasEnv = false;
      bool readyPage = false;
      bool operator==(const Report&) const = default;
    } report;
    struct Header {
      QString title;
      QString subtitle;
      bool operator==(const Header&) const = default;
    } header;
    struct Footer {
      bool show = false;
      bool back = false;
      bool skip = false;
      QString secondaryText;
      bool secondaryEnabled = false;
      QString primaryText;
      bool primaryEnabled = false;
      bool operator==(const Footer&) const = default;
    } footer;
    struct Node {
      WizardNodeBox box;
      bool showSwitchIntro = false;
      bool operator==(const Node&) const = default;
    } node;
    QString switchError;
  };

  bool ready() const { return services_.app != nullptr; }
  /// The property values for the current state.
  View computeView() const;
  /// Brings the properties and lists up to the current state, announcing
  /// each group that changed. Runs after every change of state.
  void sync();
  /// What the flow table reads, from the last report and the scan state.
  wizard::FlowFacts facts() const;
  /// The flow table's row for the step shown.
  const wizard::FlowRow& row() const;
  bool shown() const;
  void setStep(Step step);
  void setChecking(bool checking);
  /// Back to the initial state of a new opening.
  void reset();
  /// The wizard came on screen (opened, or the settings overlay closed).
  void onShown();
  /// Runs on every change of step and on being shown: acts on the done step.
  void stepTask();
  void markPairedAndEnter();
  void finishCompletion();
  /// Drops a completion still waiting after a pairing.
  void cancelCompletion();
  void onSettingsOpenChanged();
  void onWizardOpenChanged();
  void onPairingCountChanged();

  Services services_;
  QPointer<DesktopAppState> appGuard_;  // the completion may outlive a torn-down store
  Step step_ = Step::welcome;
  std::optional<EnvironmentSetup::EnvironmentStatus> env_;
  QString osLine_;
  bool checking_ = false;
  std::optional<std::string> copiedAgentId_;
  std::vector<EnvironmentSetup::NodeInstallOption> nodeVersions_;
  std::map<std::string, bool> modelStatus_;
  std::optional<std::string> switchingVersion_;
  bool switchFailed_ = false;
  bool pairSucceeded_ = false;

  View view_;
  WizardCheckRowsModel checkRows_;
  WizardNodeVersionsModel nodeVersionRows_;
  WizardAgentCardsModel agentCards_;
  WizardModelRowsModel modelRows_;
  WizardChecklistModel checklist_;

  bool wasShown_ = false;
  ResultSlot scanSlot_;
  ResultSlot switchSlot_;
  ResultSlot configureSlot_;
  std::vector<std::unique_ptr<TimerHandle>> copyTimers_;
  std::unique_ptr<TimerHandle> completionTimer_;
  bool completionPending_ = false;
};

}  // namespace quorvane::desktop
