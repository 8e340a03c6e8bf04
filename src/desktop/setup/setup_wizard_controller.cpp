#include "setup/setup_wizard_controller.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <exception>
#include <utility>

#include "base/timings.hpp"
#include "environment/setup_wizard_model.hpp"
#include "i18n/i18n.hpp"
#include "setup/wizard_flow.hpp"
#include "setup/wizard_rows.hpp"
#include "state/background_calls.hpp"
#include "state/desktop_app_state.hpp"
#include "state/desktop_backend.hpp"
#include "state/environment_backend.hpp"
#include "state/scheduler.hpp"

namespace quorvane::desktop {

namespace {

bool anyInstalled(const EnvironmentSetup::EnvironmentStatus& env) {
  return std::any_of(env.agents.begin(), env.agents.end(), [](const auto& a) { return a.installed; });
}

}  // namespace

SetupWizardController::SetupWizardController(QObject* parent) : QObject(parent) {}

SetupWizardController::~SetupWizardController() {
  // The completion belongs to the pairing, not to this view: a wizard torn
  // down during the wait still completes.
  if (completionPending_) finishCompletion();
}

void SetupWizardController::setServices(const Services& services) {
  if (services.app == nullptr || services.environment == nullptr || services.desktop == nullptr ||
      services.calls == nullptr || services.scheduler == nullptr || services.i18n == nullptr) {
    return;
  }
  services_ = services;
  appGuard_ = services.app;
  DesktopAppState* app = services_.app;
  connect(app, &DesktopAppState::setupWizardOpenChanged, this, &SetupWizardController::onWizardOpenChanged);
  connect(app, &DesktopAppState::settingsOpenChanged, this, &SetupWizardController::onSettingsOpenChanged);
  connect(app->pairingView(), &StorePairing::successCountChanged, this, &SetupWizardController::onPairingCountChanged);
  connect(app->pairingView(), &StorePairing::changed, this, &SetupWizardController::pairingChanged);
  connect(app, &DesktopAppState::statusChanged, this, &SetupWizardController::viewChanged);
  connect(services_.i18n, &I18n::languageChanged, this, [this] {
    Q_EMIT viewChanged();
    Q_EMIT pairingChanged();
  });
}

void SetupWizardController::componentComplete() {
  setServices({givenStore_, givenEnvironment_, givenBackend_, givenCalls_, givenScheduler_, givenI18n_});
  // What the view bound before the services arrived reads them now.
  Q_EMIT viewChanged();
  Q_EMIT pairingChanged();
  if (ready() && shown()) onShown();
}

bool SetupWizardController::shown() const {
  return services_.app->setupWizardOpen() && !services_.app->settingsOpen();
}

// --- Lifecycle ---------------------------------------------------------------------

void SetupWizardController::onWizardOpenChanged() {
  // A closed wizard keeps nothing: no step, scan or pairing watch carries
  // over to a later opening. A completion already waiting still runs.
  reset();
  if (services_.app->setupWizardOpen() && shown()) onShown();
}

void SetupWizardController::onSettingsOpenChanged() {
  if (services_.app->settingsOpen() || !services_.app->setupWizardOpen()) return;
  // Back from the settings overlay: the models step looks again for what
  // the user configured there.
  if (row().rescanOnReturn && !checking_) scan();
  onShown();
}

void SetupWizardController::onShown() {
  if (step_ != Step::welcome && !env_ && !checking_) scan();
  stepTask();
}

void SetupWizardController::onPairingCountChanged() {
  if (!services_.app->setupWizardOpen()) return;
  if (services_.app->pairingSuccessCount() >= 1 && row().awaitsPairing) markPairedAndEnter();
}

void SetupWizardController::reset() {
  scanSlot_.invalidate();
  switchSlot_.invalidate();
  configureSlot_.invalidate();
  copyTimers_.clear();
  const bool stepMoved = step_ != Step::welcome;
  step_ = Step::welcome;
  env_.reset();
  osLine_.clear();
  checking_ = false;
  copiedAgentId_.reset();
  nodeVersions_.clear();
  modelStatus_.clear();
  switchingVersion_.reset();
  switchFailed_ = false;
  const bool paired = pairSucceeded_;
  pairSucceeded_ = false;
  if (stepMoved) Q_EMIT stepChanged();
  Q_EMIT checkingChanged();
  Q_EMIT copiedChanged();
  if (paired) Q_EMIT pairSucceededChanged();
  Q_EMIT viewChanged();
}

void SetupWizardController::setStep(Step step) {
  if (step_ == step) return;
  step_ = step;
  Q_EMIT stepChanged();
  Q_EMIT viewChanged();
  if (shown()) stepTask();
}

void SetupWizardController::setChecking(bool checking) {
  if (checking_ == checking) return;
  checking_ = checking;
  Q_EMIT checkingChanged();
  Q_EMIT viewChanged();
}

void SetupWizardController::stepTask() {
  if (!row().awaitsPairing) return;
  if (services_.app->pairingSuccessCount() > 0 && !pairSucceeded_) {
    markPairedAndEnter();
    return;
  }
  const auto& pairing = services_.app->pairing();
  if (!pairing || !pairing->url) services_.app->revealPairing();
}

void SetupWizardController::markPairedAndEnter() {
  if (pairSucceeded_) return;
  pairSucceeded_ = true;
  Q_EMIT pairSucceededChanged();
  completionPending_ = true;
  completionTimer_ = services_.scheduler->once(timings().ui_wizard_complete, this, [this] { finishCompletion(); });
}

void SetupWizardController::finishCompletion() {
  if (!completionPending_) return;
  completionPending_ = false;
  // Marks the flag, sets `setupCompleted` and closes the wizard.
  if (appGuard_) appGuard_->completeSetup();
}

// --- Scan ---------------------------------------------------------------------------

void SetupWizardController::scan() {
  if (!ready()) return;
  const std::uint64_t ticket = scanSlot_.begin();
  setChecking(true);
  EnvironmentBackend* env = services_.environment;
  DesktopBackend* desktop = services_.desktop;
  BackgroundCalls* calls = services_.calls;
  offMain(
      *calls, this, [env] { return std::make_pair(env->checkEnvironment(), env->osSummary()); },
      [this, ticket, env, desktop, calls](std::pair<EnvironmentSetup::EnvironmentStatus, std::string> checked) {
        if (!scanSlot_.isCurrent(ticket)) return;
        env_ = std::move(checked.first);
        osLine_ = QString::fromStdString(checked.second);
        Q_EMIT viewChanged();
        std::optional<std::string> nodePath = env_->node.path;
        offMain(
            *calls, this, [env, nodePath] { return env->installedNodeVersions(nodePath); },
            [this, ticket, env, desktop, calls](std::vector<EnvironmentSetup::NodeInstallOption> versions) {
              if (!scanSlot_.isCurrent(ticket)) return;
              nodeVersions_ = std::move(versions);
              Q_EMIT viewChanged();
              EnvironmentSetup::EnvironmentStatus report = *env_;
              offMain(
                  *calls, this,
                  [env, desktop, report] {
                    // One agent after the other; a lookup that fails or throws
                    // counts as no model.
                    std::map<std::string, bool> status;
                    for (const auto& agent : report.agents) {
                      if (!agent.installed) continue;
                      bool hasModel = false;
                      try {
                        auto models = desktop->getAgentModels(agent.id);
                        hasModel = static_cast<bool>(models) && !models.value().providers.empty();
                      } catch (const std::exception&) {
                        hasModel = false;
                      }
                      status[agent.id] = hasModel;
                    }
                    env->saveSetupSnapshot(report);
                    return status;
                  },
                  [this, ticket](std::map<std::string, bool> status) {
                    if (!scanSlot_.isCurrent(ticket)) return;
                    modelStatus_ = std::move(status);
                    setChecking(false);
                    Q_EMIT viewChanged();
                  });
            });
      });
}

// --- Controls -----------------------------------------------------------------------

void SetupWizardController::getStarted() {
  if (!ready() || step_ != Step::welcome) return;
  setStep(Step::check);
  scan();
}

void SetupWizardController::skip() {
  if (!ready()) return;
  services_.app->skipSetup();
}

void SetupWizardController::back() {
  if (!ready()) return;
  if (std::optional<Step> target = row().back) setStep(*target);
}

void SetupWizardController::secondary() {
  if (!secondaryEnabled()) return;
  if (std::optional<Step> target = row().secondaryTo) {
    setStep(*target);
  } else {
    scan();
  }
}

void SetupWizardController::primary() {
  if (!primaryEnabled()) return;
  const wizard::FlowRow& r = row();
  if (r.next == wizard::Next::complete) {
    services_.app->completeSetup();
  } else if (std::optional<Step> next = wizard::nextStep(r.next, facts())) {
    setStep(*next);
  }
}

void SetupWizardController::switchNode(const QString& version) {
  if (!ready() || switchingVersion_) return;
  const std::string v = version.toStdString();
  switchingVersion_ = v;
  switchFailed_ = false;
  Q_EMIT viewChanged();
  EnvironmentBackend* env = services_.environment;
  offMainNewest(*services_.calls, this, switchSlot_, [env, v] { return env->switchNodeDefault(v); }, [this](bool ok) {
    switchingVersion_.reset();
    if (!ok) switchFailed_ = true;
    Q_EMIT viewChanged();
    if (ok) scan();
  });
}

void SetupWizardController::copyCommand(const QString& agentId) {
  if (!ready() || !env_) return;
  const std::string id = agentId.toStdString();
  auto it = std::find_if(env_->agents.begin(), env_->agents.end(), [&](const auto& a) { return a.id == id; });
  // Only a missing tool's install guide has a command to copy.
  if (it == env_->agents.end() || it->installed || !AgentInstallInfo::get(id)) return;
  std::optional<std::string> command = AgentInstallInfo::recommended_command(*it);
  if (!command) return;
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(*command));
  copiedAgentId_ = id;
  Q_EMIT copiedChanged();
  // Each copy clears only its own mark, so a later copy of another tool
  // keeps its full time.
  copyTimers_.push_back(services_.scheduler->once(timings().ui_copied, this, [this, id] {
    if (copiedAgentId_ != id) return;
    copiedAgentId_.reset();
    Q_EMIT copiedChanged();
  }));
}

void SetupWizardController::configure(const QString& agentId) {
  if (!ready()) return;
  // The tab is written off the GUI thread, and the overlay opens once it is
  // stored, so the model-provider page it creates reads the new tab.
  EnvironmentBackend* env = services_.environment;
  offMainNewest(
      *services_.calls, this, configureSlot_,
      [env, id = agentId.toStdString()] {
        env->setModelTab(id);
        return true;
      },
      [this](bool) {
        if (!services_.app->setupWizardOpen()) return;
        services_.app->setSettingsSection(SettingsSection::Models);
        services_.app->setSettingsOpen(true);
      });
}

void SetupWizardController::openPairSettings() {
  if (!ready()) return;
  services_.app->setSettingsSection(SettingsSection::Pairing);
  services_.app->setSettingsOpen(true);
}

// --- Reading ------------------------------------------------------------------------

QString SetupWizardController::stepText() const { return QString::fromLatin1(wizard::stepName(step_).data()); }

wizard::FlowFacts SetupWizardController::facts() const {
  wizard::FlowFacts f;
  f.checking = checking_;
  f.hasReport = env_.has_value();
  if (env_) {
    const SetupWizardModel::Phase phase = SetupWizardModel::evaluate(*env_);
    f.needNode = phase == SetupWizardModel::Phase::needNode;
    f.allReady = phase == SetupWizardModel::Phase::ready;
    f.nodeReady = env_->node.installed && env_->node.compatible;
    f.nodeTooOld = env_->node.installed && !env_->node.compatible;
    f.anyInstalled = anyInstalled(*env_);
  }
  f.anyModel = wizard::configuredAgentCount(modelStatus_) > 0;
  return f;
}

const wizard::FlowRow& SetupWizardController::row() const { return wizard::flowRow(step_, facts()); }

QString SetupWizardController::title() const { return ready() ? services_.i18n->t(row().title) : QString(); }

QString SetupWizardController::subtitle() const {
  if (!ready()) return {};
  const wizard::FlowRow& r = row();
  if (checking_ && r.checkingSubtitle) return services_.i18n->t(LKey::SwChecking);
  return r.subtitle ? services_.i18n->t(*r.subtitle) : QString();
}

bool SetupWizardController::showFooter() const { return row().footer; }
bool SetupWizardController::showBack() const { return row().back.has_value(); }
bool SetupWizardController::showSkip() const { return row().skip; }

QString SetupWizardController::secondaryText() const {
  const wizard::FlowRow& r = row();
  return ready() && r.secondary ? services_.i18n->t(*r.secondary) : QString();
}

bool SetupWizardController::secondaryEnabled() const {
  const wizard::FlowRow& r = row();
  return ready() && r.secondary && wizard::gateOpen(r.secondaryGate, facts());
}

QString SetupWizardController::primaryText() const {
  const wizard::FlowRow& r = row();
  return ready() && r.primary ? services_.i18n->t(*r.primary) : QString();
}

bool SetupWizardController::primaryEnabled() const {
  const wizard::FlowRow& r = row();
  return ready() && r.primary && wizard::gateOpen(r.primaryGate, facts());
}

QVariantList SetupWizardController::checkRows() const {
  if (!ready() || !env_) return {};
  QVariantList out;
  for (const auto& row : wizard::checkRows(*env_, osLine_, services_.app->runtimeStateText().toStdString(),
                                           *services_.i18n)) {
    out << wizard::toVariant(row, *services_.i18n);
  }
  return out;
}

QVariantMap SetupWizardController::nodeBox() const {
  if (!ready() || !env_) return {};
  return wizard::toVariant(wizard::nodeBox(env_->node, *services_.i18n), *services_.i18n);
}

bool SetupWizardController::showSwitchIntro() const {
  return env_.has_value() && wizard::hasSwitchableNewer(nodeVersions_);
}

QVariantList SetupWizardController::nodeVersionRows() const {
  if (!ready()) return {};
  QVariantList out;
  for (const auto& v : nodeVersions_) out << wizard::toVariant(wizard::nodeVersionRow(v, switchingVersion_, *services_.i18n));
  return out;
}

QString SetupWizardController::switchError() const {
  return ready() && switchFailed_ ? services_.i18n->t(LKey::SwSwitchFailed) : QString();
}

QString SetupWizardController::nvmGuideUrl() {
  return QStringLiteral("https://github.com/nvm-sh/nvm#installing-and-updating");
}

QString SetupWizardController::nodeDownloadUrl() { return QStringLiteral("https://nodejs.org/en/download"); }

QVariantList SetupWizardController::agentCards() const {
  if (!env_) return {};
  QVariantList out;
  for (const auto& a : env_->agents) out << wizard::toVariant(wizard::agentCard(a));
  return out;
}

QVariantList SetupWizardController::modelRows() const {
  if (!env_) return {};
  QVariantList out;
  for (const auto& r : wizard::modelRows(*env_, modelStatus_)) {
    out << QVariantMap{{QStringLiteral("id"), r.id}, {QStringLiteral("name"), r.name},
                       {QStringLiteral("configured"), r.configured}};
  }
  return out;
}

bool SetupWizardController::readyPage() const { return facts().allReady; }

QVariantList SetupWizardController::checklist() const {
  if (!ready() || !env_) return {};
  QVariantList out;
  for (const auto& r : wizard::doneChecklist(*env_, *services_.i18n)) {
    out << QVariantMap{{QStringLiteral("title"), r.title}, {QStringLiteral("detail"), r.detail}};
  }
  return out;
}

bool SetupWizardController::hasPairing() const { return ready() && services_.app->pairing().has_value(); }

QString SetupWizardController::pairingUrl() const {
  if (!hasPairing()) return {};
  return QString::fromStdString(services_.app->pairing()->url.value_or(""));
}

QString SetupWizardController::pairingAddress() const {
  return hasPairing() ? wizard::pairingAddress(*services_.app->pairing()) : QString();
}

QString SetupWizardController::pairingCodeLine() const {
  return hasPairing() ? wizard::pairingCodeLine(*services_.app->pairing(), *services_.i18n) : QString();
}

}  // namespace quorvane::desktop
