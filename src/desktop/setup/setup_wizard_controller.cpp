/*
 * Drives the setup wizard: its steps, the environment scan, Node.js switching, command copying and
 * the completion after a pairing. Actions and background answers change plain members, then `sync`
 * computes a fresh `View`, signals the parts that differ and refills the list models. What a step
 * offers and where its buttons lead comes from the flow row that `row()` looks up for the current
 * step and facts. A scan's answers carry a ticket, so that `reset` or a newer scan makes them
 * stale. Services must be set before the controls have any effect.
 */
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

SetupWizardController::SetupWizardController(QObject* parent)
    : QObject(parent),
      checkRows_(this),
      nodeVersionRows_(this),
      agentCards_(this),
      modelRows_(this),
      checklist_(this) {
  // No services are set yet, so this view holds flags but no texts. It gives the first `sync`
  // something to compare with.
  view_ = computeView();
}

SetupWizardController::~SetupWizardController() {
  // The completion belongs to the pairing, not to this view: a wizard torn
  // down during the wait still completes.
  if (completionPending_) finishCompletion();
}

void SetupWizardController::setServices(const Services& services) {
  // The set is taken whole or not at all, so later code can use each pointer without testing it
  // singly.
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
  // The service's runtime state is one of the check rows.
  connect(app, &DesktopAppState::statusChanged, this, &SetupWizardController::sync);
  // The pairing code line is translated when it is read and is not part of `View`, so `sync` alone
  // would not announce its new text.
  connect(services_.i18n, &I18n::languageChanged, this, [this] {
    sync();
    Q_EMIT pairingChanged();
  });
  sync();
}

void SetupWizardController::componentComplete() {
  setServices({givenStore_, givenEnvironment_, givenBackend_, givenCalls_, givenScheduler_, givenI18n_});
  // What the view bound before the services arrived reads them now (the
  // other values were brought up to date with the services).
  Q_EMIT pairingChanged();
  if (ready() && shown()) onShown();
}

bool SetupWizardController::shown() const {
  // The wizard counts as not shown while the settings overlay is open. `services_.app` is used
  // unchecked here, so callers must know that the services are set.
  return services_.app->setupWizardOpen() && !services_.app->settingsOpen();
}

// --- Lifecycle ---------------------------------------------------------------------

void SetupWizardController::onWizardOpenChanged() {
  // A closed wizard keeps nothing: no step, scan, pairing watch or waiting
  // completion carries over to a later opening. The wizard closes only by
  // skipping or by completing, and a skip during the wait after a pairing
  // is the user's last word.
  reset();
  if (services_.app->setupWizardOpen() && shown()) onShown();
}

void SetupWizardController::onSettingsOpenChanged() {
  if (services_.app->settingsOpen() || !services_.app->setupWizardOpen()) return;
  // Back from the settings overlay: the models step looks again for what
  // the user configured there.
  if (row().rescanOnReturn && !checking_) scan();
  // If a scan was just started above, `checking_` is already true and `onShown` does not start a
  // second one.
  onShown();
}

void SetupWizardController::onShown() {
  // The welcome step needs no report. A later step that has none, for instance because its scan
  // threw, gets a new scan when it is shown again.
  if (step_ != Step::welcome && !env_ && !checking_) scan();
  stepTask();
}

void SetupWizardController::onPairingCountChanged() {
  if (!services_.app->setupWizardOpen()) return;
  // A pairing that succeeds on another step is passed over here; `stepTask` reads the count again
  // when the pairing step is entered.
  if (services_.app->pairingSuccessCount() >= 1 && row().awaitsPairing) markPairedAndEnter();
}

void SetupWizardController::reset() {
  cancelCompletion();
  // Answers still on their way from before the reset become stale here. Otherwise an old scan
  // could fill the members cleared below.
  scanSlot_.invalidate();
  switchSlot_.invalidate();
  configureSlot_.invalidate();
  copyTimers_.clear();
  // Changes of step and pairing are noted before the members are cleared and signalled afterwards;
  // the closing `sync` then brings the computed view and the lists into line.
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
  sync();
}

void SetupWizardController::setStep(Step step) {
  if (step_ == step) return;
  step_ = step;
  Q_EMIT stepChanged();
  sync();
  // Under the settings overlay the step's task waits; `onSettingsOpenChanged` runs it through
  // `onShown` when the overlay closes.
  if (shown()) stepTask();
}

void SetupWizardController::setChecking(bool checking) {
  if (checking_ == checking) return;
  checking_ = checking;
  Q_EMIT checkingChanged();
  sync();
}

void SetupWizardController::stepTask() {
  if (!row().awaitsPairing) return;
  // A device may have paired before this step was entered, so the count is tested here as well as
  // in `onPairingCountChanged`.
  if (services_.app->pairingSuccessCount() > 0 && !pairSucceeded_) {
    markPairedAndEnter();
    return;
  }
  const auto& pairing = services_.app->pairing();
  // A pairing that already has its URL is left alone; one without a URL is asked for again, just
  // like a missing one.
  if (!pairing || !pairing->url) services_.app->revealPairing();
}

void SetupWizardController::markPairedAndEnter() {
  // `pairSucceeded_` is cleared only by `reset`, so a second device pairing during the wait
  // neither starts another timer nor delays the completion.
  if (pairSucceeded_) return;
  pairSucceeded_ = true;
  Q_EMIT pairSucceededChanged();
  completionPending_ = true;
  completionTimer_ = services_.scheduler->once(timings().ui_wizard_complete, this, [this] { finishCompletion(); });
}

void SetupWizardController::cancelCompletion() {
  // Not once it has fired: its own timer is then running the completion.
  if (!completionPending_) return;
  completionPending_ = false;
  completionTimer_.reset();
}

void SetupWizardController::finishCompletion() {
  // Both the timer and the destructor come through here, and the flag lets the completion run
  // once.
  if (!completionPending_) return;
  // Cleared before `completeSetup`, because closing the wizard leads back through `reset` to
  // `cancelCompletion`, which must find nothing pending while the timer's callback is still
  // running.
  completionPending_ = false;
  // Marks the flag, sets `setupCompleted` and closes the wizard.
  if (appGuard_) appGuard_->completeSetup();
}

// --- Scan ---------------------------------------------------------------------------

void SetupWizardController::scan() {
  if (!ready()) return;
  // Each stage below checks this ticket. A scan started while another runs takes over, and the
  // older one stops at its next answer.
  const std::uint64_t ticket = scanSlot_.begin();
  setChecking(true);
  // The pointers are copied so that the background lambdas never read the controller's members.
  EnvironmentBackend* env = services_.environment;
  DesktopBackend* desktop = services_.desktop;
  BackgroundCalls* calls = services_.calls;
  // The scan has three stages, each started from the answer to the one before: the environment and
  // OS line, then the Node.js versions, which need the node path found first, then the models of
  // the installed agents. `sync` runs in between, so rows appear as soon as their data is known.
  offMain(
      *calls, this, detail::orNothing([env] { return std::make_pair(env->checkEnvironment(), env->osSummary()); }),
      [this, ticket, env, desktop, calls](
          std::optional<std::pair<EnvironmentSetup::EnvironmentStatus, std::string>> read) {
        // A stale answer leaves `checking_` alone, since that flag now belongs to the newer scan
        // or was cleared by `reset`.
        if (!scanSlot_.isCurrent(ticket)) return;
        // A check that threw ends the scan with what was known before.
        if (!read) {
          setChecking(false);
          return;
        }
        auto& checked = *read;
        env_ = std::move(checked.first);
        osLine_ = QString::fromStdString(checked.second);
        sync();
        std::optional<std::string> nodePath = env_->node.path;
        offMain(
            *calls, this, detail::orNothing([env, nodePath] { return env->installedNodeVersions(nodePath); }),
            [this, ticket, env, desktop, calls](std::optional<std::vector<EnvironmentSetup::NodeInstallOption>> versions) {
              if (!scanSlot_.isCurrent(ticket)) return;
              // Unlike a failed check, a failed listing does not end the scan; it counts as no
              // versions and the models are still looked up.
              nodeVersions_ = std::move(versions).value_or(std::vector<EnvironmentSetup::NodeInstallOption>{});
              sync();
              // The worker gets its own copy, because `env_` can be reset or replaced while the
              // lookups run.
              EnvironmentSetup::EnvironmentStatus report = *env_;
              offMain(
                  *calls, this,
                  detail::orNothing([env, desktop, report] {
                    // One agent after the other; a lookup that fails or throws
                    // counts as no model.
                    std::map<std::string, bool> status;
                    for (const auto& agent : report.agents) {
                      // Agents that are not installed get no entry at all, rather than a false
                      // one.
                      if (!agent.installed) continue;
                      bool hasModel = false;
                      try {
                        auto models = desktop->getAgentModels(agent.id);
                        // A successful answer with an empty provider list still counts as no
                        // model.
                        hasModel = static_cast<bool>(models) && !models.value().providers.empty();
                      } catch (const std::exception&) {
                        hasModel = false;
                      }
                      status[agent.id] = hasModel;
                    }
                    env->saveSetupSnapshot(report);
                    return status;
                  }),
                  [this, ticket](std::optional<std::map<std::string, bool>> status) {
                    if (!scanSlot_.isCurrent(ticket)) return;
                    modelStatus_ = std::move(status).value_or(std::map<std::string, bool>{});
                    setChecking(false);
                    sync();
                  });
            });
      });
}

// --- Controls -----------------------------------------------------------------------

void SetupWizardController::getStarted() {
  if (!ready() || step_ != Step::welcome) return;
  setStep(Step::check);
  // Moving to the check step does not scan by itself, so the scan is started here, even when a
  // report is already held.
  scan();
}

void SetupWizardController::skip() {
  if (!ready()) return;
  // Whatever else reacts to the wizard closing, a completion waiting after
  // a pairing must not run afterwards and mark setup completed.
  cancelCompletion();
  services_.app->skipSetup();
}

void SetupWizardController::back() {
  if (!ready()) return;
  if (std::optional<Step> target = row().back) setStep(*target);
}

void SetupWizardController::secondary() {
  if (!secondaryEnabled()) return;
  // The flow row gives the button its meaning: with a target step it moves there, without one it
  // scans again.
  if (std::optional<Step> target = row().secondaryTo) {
    setStep(*target);
  } else {
    scan();
  }
}

void SetupWizardController::primary() {
  // The same gate that enables the button in the view is tested again, so a call while it is
  // disabled does nothing.
  if (!primaryEnabled()) return;
  const wizard::FlowRow& r = row();
  // `complete` leads out of the wizard and not to a step, so it is handled before `nextStep` is
  // asked. When `nextStep` names no step, the wizard stays where it is.
  if (r.next == wizard::Next::complete) {
    services_.app->completeSetup();
  } else if (std::optional<Step> next = wizard::nextStep(r.next, facts())) {
    setStep(*next);
  }
}

void SetupWizardController::switchNode(const QString& version) {
  // One switch runs at a time; further requests are ignored until the answer clears
  // `switchingVersion_`.
  if (!ready() || switchingVersion_) return;
  const std::string v = version.toStdString();
  switchingVersion_ = v;
  switchFailed_ = false;
  // Shows the version as being switched and removes an earlier failure text before the call goes
  // out.
  sync();
  EnvironmentBackend* env = services_.environment;
  offMainNewest(*services_.calls, this, switchSlot_, [env, v] { return env->switchNodeDefault(v); }, [this](bool ok) {
    switchingVersion_.reset();
    // The failure stays on show until the next attempt or a `reset`.
    if (!ok) switchFailed_ = true;
    sync();
    // A new default changes what the report says about Node.js, so everything is read again. A
    // failed switch keeps the present report.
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
  // Without a recommended command the clipboard and any earlier copied mark stay as they were.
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
        // The value only gives the call a result to deliver; the callback ignores it.
        return true;
      },
      [this](bool) {
        // The wizard may have been closed while the tab was being stored, and the settings must
        // not open after that.
        if (!services_.app->setupWizardOpen()) return;
        // The section is chosen before the overlay opens, so it opens on the right page.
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
  // Without a report the facts drawn from it keep their defaults, and `hasReport` tells the flow
  // table why.
  if (env_) {
    const SetupWizardModel::Phase phase = SetupWizardModel::evaluate(*env_);
    f.needNode = phase == SetupWizardModel::Phase::needNode;
    f.allReady = phase == SetupWizardModel::Phase::ready;
    // Node.js installed but not compatible sets `nodeTooOld` alone; not installed sets neither of
    // the two.
    f.nodeReady = env_->node.installed && env_->node.compatible;
    f.nodeTooOld = env_->node.installed && !env_->node.compatible;
    f.anyInstalled = anyInstalled(*env_);
  }
  f.anyModel = wizard::configuredAgentCount(modelStatus_) > 0;
  return f;
}

const wizard::FlowRow& SetupWizardController::row() const { return wizard::flowRow(step_, facts()); }

SetupWizardController::View SetupWizardController::computeView() const {
  View v;
  // The facts are gathered once, so the chosen row and the button gates below judge the same
  // state.
  const wizard::FlowFacts f = facts();
  const wizard::FlowRow& r = wizard::flowRow(step_, f);
  v.report.hasEnv = env_.has_value();
  v.report.readyPage = f.allReady;
  v.footer.show = r.footer;
  v.footer.back = r.back.has_value();
  v.footer.skip = r.skip;
  v.node.showSwitchIntro = env_.has_value() && wizard::hasSwitchableNewer(nodeVersions_);
  // Everything after this needs the translator. Until the services are set, the view consists of
  // the flags above.
  if (!ready()) return v;
  const I18n& tr = *services_.i18n;
  v.header.title = tr.t(r.title);
  // During a scan the checking text replaces the usual subtitle, but only on rows that ask for it.
  if (checking_ && r.checkingSubtitle) {
    v.header.subtitle = tr.t(LKey::SwChecking);
  } else if (r.subtitle) {
    v.header.subtitle = tr.t(*r.subtitle);
  }
  if (r.secondary) {
    v.footer.secondaryText = tr.t(*r.secondary);
    v.footer.secondaryEnabled = wizard::gateOpen(r.secondaryGate, f);
  }
  if (r.primary) {
    v.footer.primaryText = tr.t(*r.primary);
    v.footer.primaryEnabled = wizard::gateOpen(r.primaryGate, f);
  }
  if (env_) v.node.box = wizardNodeBox(wizard::nodeBox(env_->node, tr), tr);
  if (switchFailed_) v.switchError = tr.t(LKey::SwSwitchFailed);
  return v;
}

void SetupWizardController::sync() {
  View next = computeView();
  // The new view is stored before any signal goes out, so a handler that reads a property gets the
  // new value, while `before` keeps the old one for the comparisons.
  const View before = std::exchange(view_, std::move(next));
  if (!(view_.report == before.report)) Q_EMIT reportChanged();
  if (!(view_.header == before.header)) Q_EMIT headerChanged();
  if (!(view_.footer == before.footer)) Q_EMIT footerChanged();
  if (!(view_.node == before.node)) Q_EMIT nodeChanged();
  if (view_.switchError != before.switchError) Q_EMIT switchErrorChanged();

  // The lists; each model announces only the rows that changed.
  std::vector<wizard::CheckRowItem> checks;
  std::vector<wizard::NodeVersionRow> versions;
  std::vector<wizard::ChecklistRow> done;
  // These three lists contain translated text and so wait for the services; the agent and model
  // rows further down need only the report.
  if (ready()) {
    const I18n& tr = *services_.i18n;
    if (env_) {
      for (const wizard::StatusRow& row :
           wizard::checkRows(*env_, osLine_, services_.app->runtimeStateText().toStdString(), tr)) {
        checks.push_back(wizard::checkRowItem(row, tr));
      }
      done = wizard::doneChecklist(*env_, tr);
    }
    for (const auto& v : nodeVersions_) versions.push_back(wizard::nodeVersionRow(v, switchingVersion_, tr));
  }
  std::vector<wizard::AgentCard> cards;
  std::vector<wizard::ModelRow> models;
  if (env_) {
    for (const auto& a : env_->agents) cards.push_back(wizard::agentCard(a));
    models = wizard::modelRows(*env_, modelStatus_);
  }
  // Each model is handed its complete list. After a `reset` the lists are empty, which clears the
  // rows of the earlier opening.
  checkRows_.setRows(checks);
  nodeVersionRows_.setRows(std::move(versions));
  agentCards_.setRows(std::move(cards));
  modelRows_.setRows(std::move(models));
  checklist_.setRows(done);
}

QString SetupWizardController::nvmGuideUrl() {
  return QStringLiteral("https://github.com/nvm-sh/nvm#installing-and-updating");
}

QString SetupWizardController::nodeDownloadUrl() { return QStringLiteral("https://nodejs.org/en/download"); }

// The pairing readers below rely on this test before they dereference the services or the pairing.
bool SetupWizardController::hasPairing() const { return ready() && services_.app->pairing().has_value(); }

QString SetupWizardController::pairingUrl() const {
  if (!hasPairing()) return {};
  // A pairing that has no URL reads the same as no pairing: an empty text.
  return QString::fromStdString(services_.app->pairing()->url.value_or(""));
}

QString SetupWizardController::pairingAddress() const {
  return hasPairing() ? wizard::pairingAddress(*services_.app->pairing()) : QString();
}

QString SetupWizardController::pairingCodeLine() const {
  return hasPairing() ? wizard::pairingCodeLine(*services_.app->pairing(), *services_.i18n) : QString();
}

}  // namespace quorvane::desktop
