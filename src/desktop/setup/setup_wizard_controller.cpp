#include "setup/setup_wizard_controller.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/desktop_services.hpp"
#include "base/timings.hpp"
#include "environment/setup_wizard_model.hpp"
#include "i18n/i18n.hpp"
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
  connect(app, &DesktopAppState::pairingSuccessCountChanged, this, &SetupWizardController::onPairingCountChanged);
  connect(app, &DesktopAppState::pairingChanged, this, &SetupWizardController::pairingChanged);
  connect(app, &DesktopAppState::statusChanged, this, &SetupWizardController::viewChanged);
  connect(services_.i18n, &I18n::languageChanged, this, [this] {
    Q_EMIT viewChanged();
    Q_EMIT pairingChanged();
  });
}

void SetupWizardController::classBegin() {
  DesktopServices* s = servicesFor(this);
  if (s == nullptr) return;
  setServices({s->appState, s->environment, s->desktop, s->calls, s->scheduler, s->i18n});
}

void SetupWizardController::componentComplete() {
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
  if (step_ == Step::models && !checking_) scan();
  onShown();
}

void SetupWizardController::onShown() {
  if (step_ != Step::welcome && !env_ && !checking_) scan();
  stepTask();
}

void SetupWizardController::onPairingCountChanged() {
  if (!services_.app->setupWizardOpen()) return;
  if (services_.app->pairingSuccessCount() >= 1 && step_ == Step::done) markPairedAndEnter();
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
  if (step_ != Step::done) return;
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
  if (!showBack()) return;
  switch (step_) {
    case Step::node:
    case Step::agents:
      setStep(Step::check);
      break;
    case Step::models:
    case Step::done:
      setStep(Step::agents);
      break;
    case Step::welcome:
    case Step::check:
      break;
  }
}

void SetupWizardController::secondary() {
  if (!secondaryEnabled()) return;
  if (step_ == Step::done) {
    setStep(Step::agents);  // "Install an Agent"
    return;
  }
  scan();
}

void SetupWizardController::primary() {
  if (!primaryEnabled()) return;
  switch (step_) {
    case Step::check:
      setStep(SetupWizardModel::evaluate(*env_) == SetupWizardModel::Phase::needNode ? Step::node : Step::agents);
      break;
    case Step::node:
      setStep(Step::agents);
      break;
    case Step::agents:
      setStep(env_ && anyInstalled(*env_) ? Step::models : Step::done);
      break;
    case Step::models:
      setStep(Step::done);
      break;
    case Step::done:
      services_.app->completeSetup();  // "Start Quorvane"
      break;
    case Step::welcome:
      break;
  }
}

void SetupWizardController::switchNode(const QString& version) {
  if (!ready() || switchingVersion_) return;
  const std::string v = version.toStdString();
  switchingVersion_ = v;
  switchFailed_ = false;
  Q_EMIT viewChanged();
  const std::uint64_t ticket = switchSlot_.begin();
  EnvironmentBackend* env = services_.environment;
  offMain(*services_.calls, this, [env, v] { return env->switchNodeDefault(v); }, [this, ticket](bool ok) {
    if (!switchSlot_.isCurrent(ticket)) return;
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
  const std::uint64_t ticket = configureSlot_.begin();
  offMain(
      *services_.calls, this,
      [env, id = agentId.toStdString()] {
        env->setModelTab(id);
        return true;
      },
      [this, ticket](bool) {
        if (!configureSlot_.isCurrent(ticket) || !services_.app->setupWizardOpen()) return;
        services_.app->setSettingsSectionText(QStringLiteral("models"));
        services_.app->setSettingsOpen(true);
      });
}

void SetupWizardController::openPairSettings() {
  if (!ready()) return;
  services_.app->setSettingsSectionText(QStringLiteral("pairing"));
  services_.app->setSettingsOpen(true);
}

// --- Reading ------------------------------------------------------------------------

QString SetupWizardController::stepText() const {
  static const char* const kNames[] = {"welcome", "check", "node", "agents", "models", "done"};
  return QString::fromLatin1(kNames[static_cast<int>(step_)]);
}

QString SetupWizardController::title() const {
  if (!ready()) return {};
  const I18n& tr = *services_.i18n;
  switch (step_) {
    case Step::welcome:
      return tr.t(LKey::SwWelcomeTitle);
    case Step::check:
      return tr.t(LKey::SwStepCheck);
    case Step::node:
      return wizard::nodeStepTitle(env_, tr);
    case Step::agents:
      return tr.t(LKey::SwAgentsStepTitle);
    case Step::models:
      return tr.t(LKey::SwModelsStepTitle);
    case Step::done:
      break;
  }
  return readyPage() ? tr.t(LKey::SwReadyTitle) : tr.t(LKey::SwNoAgentsTitle);
}

QString SetupWizardController::subtitle() const {
  if (!ready()) return {};
  const I18n& tr = *services_.i18n;
  switch (step_) {
    case Step::welcome:
      return tr.t(LKey::SwWelcomeSubtitle);
    case Step::check:
    case Step::node:
      return checking_ ? tr.t(LKey::SwChecking) : QString();
    case Step::agents:
      return checking_ ? tr.t(LKey::SwChecking) : tr.t(LKey::SwAgentsStepHint);
    case Step::models:
      return checking_ ? tr.t(LKey::SwChecking) : tr.t(LKey::SwModelsStepHint);
    case Step::done:
      break;
  }
  return readyPage() ? tr.t(LKey::SwReadySubtitle) : tr.t(LKey::SwNoAgentsSubtitle);
}

bool SetupWizardController::showBack() const {
  switch (step_) {
    case Step::node:
    case Step::agents:
    case Step::models:
      return true;
    case Step::done:
      return readyPage();
    case Step::welcome:
    case Step::check:
      break;
  }
  return false;
}

bool SetupWizardController::showSkip() const {
  if (step_ == Step::welcome) return false;  // the welcome step has its own
  if (step_ == Step::done) return !readyPage();
  return true;
}

QString SetupWizardController::secondaryText() const {
  if (!ready() || step_ == Step::welcome) return {};
  if (step_ == Step::done) return readyPage() ? QString() : services_.i18n->t(LKey::SwInstallAgent);
  return services_.i18n->t(LKey::SwCheckAgain);
}

bool SetupWizardController::secondaryEnabled() const {
  if (secondaryText().isEmpty()) return false;
  return step_ == Step::done || !checking_;
}

QString SetupWizardController::primaryText() const {
  if (!ready()) return {};
  switch (step_) {
    case Step::welcome:
      return {};
    case Step::node:
      return wizard::nodeReady(env_) ? services_.i18n->t(LKey::SwContinue) : QString();
    case Step::done:
      return readyPage() ? services_.i18n->t(LKey::SwStartQuorvane) : QString();
    case Step::check:
    case Step::agents:
    case Step::models:
      break;
  }
  return services_.i18n->t(LKey::SwContinue);
}

bool SetupWizardController::primaryEnabled() const {
  if (primaryText().isEmpty()) return false;
  switch (step_) {
    case Step::check:
    case Step::agents:
      return !checking_ && env_.has_value();
    case Step::node:
      return !checking_;
    case Step::models:
      return !checking_ && wizard::configuredAgentCount(modelStatus_) > 0;
    case Step::done:
      return true;
    case Step::welcome:
      break;
  }
  return false;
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

bool SetupWizardController::readyPage() const {
  return env_ && SetupWizardModel::evaluate(*env_) == SetupWizardModel::Phase::ready;
}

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
