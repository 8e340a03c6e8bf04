// The setup wizard's controller over scripted backends: the navigation
// table, the scan (report, Node.js versions, models status, snapshot), the
// Node.js switch, the copy marks on virtual time, the settings shortcuts,
// and the done step's reveal and one-shot completion.
#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include "bridge/desktop_event_bridge.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "i18n/i18n.hpp"
#include "setup/setup_wizard_controller.hpp"
#include "state/desktop_app_state.hpp"
#include "support/desktop_test_env.hpp"
#include "support/fake_desktop_backend.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/drain.hpp"
#include "support/manual_background_calls.hpp"
#include "support/manual_scheduler.hpp"
#include "support/wizard_env.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using namespace std::chrono_literals;
using Step = SetupWizardController::Step;

namespace {

// Drives a SetupWizardController over fake desktop and environment backends, with background calls
// and timers held until a test releases them. A test builds a Rig, walks it with action words such
// as "start" and "continue", then checks the wizard, the app state and what the fakes recorded.
// Work the wizard starts is queued, so a test can look at the state in between before it drains
// the rig. Timed steps, the copy mark and the wait after a pairing, move when the test advances
// the scheduler.
AgentModelsInfo withProvider(const std::string& agent) {
  AgentModelsInfo info;
  info.agentId = agent;
  // One provider entry is enough for the scan to report a model for the agent; an answer with no
  // providers gives false.
  info.providers = {ProviderInfo{"p1", "Provider", {}, std::nullopt}};
  return info;
}

// Member order matters: app takes references to the fakes and a pointer to the bridge, so they are
// declared before it and destroyed after it. The view comes last and is destroyed first, while the
// services it was given still exist.
struct Rig {
  quorvane::test::DesktopTestServices services;
  desktop::test::FakeDesktopBackend backend;
  desktop::test::FakeEnvironmentBackend env;
  desktop::test::ManualScheduler scheduler;
  desktop::test::ManualBackgroundCalls calls;
  DesktopEventBridge bridge;
  DesktopAppState app{backend, env, calls, scheduler, &bridge};
  // Held by pointer so that a test can destroy the wizard alone while the app state lives on.
  std::unique_ptr<SetupWizardController> view = std::make_unique<SetupWizardController>();
  // Refers into view, so it must not be used after view.reset().
  SetupWizardController& wizard = *view;

  // The fakes are filled and the wizard has its services before app.start(), so the launch load
  // already meets this machine and an attached wizard. Tests that need other backend data set it
  // after construction but before the action that reads it.
  explicit Rig(const EnvironmentSetup::EnvironmentStatus& status = desktop::test::readyEnv()) {
    // The language is fixed because tests compare visible texts such as "Set up Node.js".
    services.i18n().setLangMode(I18n::LangMode::En);
    env.status = status;
    backend.status.runtimeState = "online";
    backend.pairing.host = "192.168.1.20";
    backend.pairing.port = 8787;
    wizard.setServices({&app, &env, &backend, &calls, &scheduler, &services.i18n()});
    app.start();
    drain();  // the launch load opens the wizard: no flags are set
  }
  // A destructor body runs before the members are destroyed, so the backend is released while app
  // and calls still exist.
  ~Rig() { backend.releaseAll(); }

  /// Runs queued background work and delivers its results until idle.
  void drain() { quorvane::desktop::test::drain(calls); }
  // Turns one word of a test table into a button press. Except for "press", each known action
  // drains, so the next one meets settled state. On an unknown word QFAIL returns from this
  // function alone: the calling test is marked failed but runs on.
  void act(const QString& action) {
    if (action == "start") {
      wizard.getStarted();
      drain();
    } else if (action == "continue") {
      wizard.primary();
      drain();
    } else if (action == "again") {
      wizard.secondary();
      drain();
    } else if (action == "back") {
      wizard.back();
      drain();
    } else if (action == "press") {
      wizard.getStarted();  // no drain: the scan is still running
    } else {
      QFAIL(qPrintable("unknown action " + action));
    }
  }
  // Emits the bridge's signal, then lets the event loop run so that queued connections are
  // delivered too. Background calls stay queued and virtual time stands still, so a completion
  // that waits on the pairing is still pending afterwards.
  void pair() {
    Q_EMIT bridge.devicePaired();
    QCoreApplication::processEvents();
  }
  /// Walks from the welcome step to the done step of a ready machine.
  void toDone() {
    // The provider must be in place before "start", because that scan collects the model status
    // and the models step does not continue without a model. The walk is then check, agents,
    // models, done.
    backend.models["opencode"] = withProvider("opencode");
    for (const char* a : {"start", "continue", "continue", "continue"}) act(QString::fromLatin1(a));
    QCOMPARE(wizard.step(), Step::done);
  }
};

/// Every announcement of the wizard's properties and lists, in order: a
/// signal's name, or a list's name with the rows it touched.
struct Announcements {
  QStringList seen;
  // Records from the moment of construction, so a test creates it after its set-up actions to
  // leave their signals out.
  explicit Announcements(SetupWizardController& w) {
    using W = SetupWizardController;
    const std::pair<const char*, void (W::*)()> groups[] = {
        {"step", &W::stepChanged},     {"checking", &W::checkingChanged},       {"report", &W::reportChanged},
        {"header", &W::headerChanged}, {"footer", &W::footerChanged},           {"node", &W::nodeChanged},
        {"switchError", &W::switchErrorChanged}, {"copied", &W::copiedChanged}, {"pairing", &W::pairingChanged},
        {"pairSucceeded", &W::pairSucceededChanged}};
    // The name is copied into each lambda, since the lambda runs long after this loop has ended.
    for (const auto& [name, signal] : groups) {
      QObject::connect(&w, signal, &w, [this, n = QString::fromLatin1(name)] { seen << n; });
    }
    const std::pair<const char*, QAbstractItemModel*> lists[] = {
        {"checkRows", w.checkRows()}, {"nodeVersionRows", w.nodeVersionRows()}, {"agentCards", w.agentCards()},
        {"modelRows", w.modelRows()}, {"checklist", w.checklist()}};
    for (const auto& [name, model] : lists) {
      const QString n = QString::fromLatin1(name);
      // Both rows are inclusive and count from zero: "checkRows changed 4-4" means the fifth row
      // alone.
      QObject::connect(model, &QAbstractItemModel::dataChanged, &w, [this, n](const QModelIndex& a, const QModelIndex& b) {
        seen << QStringLiteral("%1 changed %2-%3").arg(n).arg(a.row()).arg(b.row());
      });
      QObject::connect(model, &QAbstractItemModel::rowsInserted, &w, [this, n] { seen << n + " inserted"; });
      QObject::connect(model, &QAbstractItemModel::rowsRemoved, &w, [this, n] { seen << n + " removed"; });
      // Resets and inserts get their own entries, so a list that is rebuilt as a whole fails a
      // test that expects a single changed row.
      QObject::connect(model, &QAbstractItemModel::modelReset, &w, [this, n] { seen << n + " reset"; });
    }
  }
};

// Any name not listed here, "ready" included, gives the ready machine.
EnvironmentSetup::EnvironmentStatus envNamed(const QString& name) {
  if (name == "noNode") return desktop::test::noNodeEnv();
  if (name == "oldNode") return desktop::test::oldNodeEnv();
  if (name == "noAgents") return desktop::test::noAgentsEnv();
  return desktop::test::readyEnv();
}

}  // namespace

// Lets a Step be stored in a QVariant, which the test table needs for its Step column and QFETCH
// needs to read it back.
Q_DECLARE_METATYPE(quorvane::desktop::SetupWizardController::Step)

class SetupWizardControllerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The actions column is a comma-separated walk that begins on the welcome step; expected is the
  // step where it ends.
  void navigation_data() {
    QTest::addColumn<QString>("envName");
    QTest::addColumn<bool>("opencodeHasModel");
    QTest::addColumn<QString>("actions");
    QTest::addColumn<Step>("expected");
    QTest::newRow("get started shows the check step") << "ready" << false << "start" << Step::check;
    // "press" leaves the scan queued, so "continue" reaches the wizard before there is a report to
    // choose the next step from. The drain after it then finishes the scan, and the wizard is
    // still on check.
    QTest::newRow("continue before the first report stays") << "ready" << false << "press,continue" << Step::check;
    QTest::newRow("check: no Node.js leads to node") << "noNode" << false << "start,continue" << Step::node;
    QTest::newRow("check: old Node.js leads to node") << "oldNode" << false << "start,continue" << Step::node;
    QTest::newRow("check: no agent leads to agents") << "noAgents" << false << "start,continue" << Step::agents;
    QTest::newRow("check: ready leads to agents") << "ready" << false << "start,continue" << Step::agents;
    QTest::newRow("node: back to check") << "oldNode" << false << "start,continue,back" << Step::check;
    // The second "continue" is pressed on the node step itself, where an old Node.js version
    // blocks the way on.
    QTest::newRow("node: no continue while not ready") << "oldNode" << false << "start,continue,continue" << Step::node;
    QTest::newRow("agents: back to check") << "ready" << false << "start,continue,back" << Step::check;
    // The walk is check, agents, done: with no agent installed there is nothing to show a model
    // for.
    QTest::newRow("agents: none installed skips models") << "noAgents" << false << "start,continue,continue" << Step::done;
    QTest::newRow("agents: installed leads to models") << "ready" << false << "start,continue,continue" << Step::models;
    QTest::newRow("models: back to agents") << "ready" << true << "start,continue,continue,back" << Step::agents;
    QTest::newRow("models: continue with a model") << "ready" << true << "start,continue,continue,continue" << Step::done;
    // Here opencode is installed but the fake holds no provider for it, so the last "continue" has
    // no effect.
    QTest::newRow("models: no continue without a model") << "ready" << false << "start,continue,continue,continue"
                                                         << Step::models;
    // The way forward passes through models, yet one step back from done lands on agents.
    QTest::newRow("done: back goes to agents, not models") << "ready" << true
                                                           << "start,continue,continue,continue,back" << Step::agents;
    // "again" presses the secondary button, which on this form of the done step leads back to
    // agents.
    QTest::newRow("done: install an agent") << "noAgents" << false << "start,continue,continue,again" << Step::agents;
  }
  void navigation() {
    QFETCH(QString, envName);
    QFETCH(bool, opencodeHasModel);
    QFETCH(QString, actions);
    QFETCH(Step, expected);
    Rig rig(envName == "ready" ? desktop::test::readyEnv() : envNamed(envName));
    // Set before the walk, because the scan behind "start" is what reads it.
    if (opencodeHasModel) rig.backend.models["opencode"] = withProvider("opencode");
    QVERIFY(rig.app.setupWizardOpen());
    for (const QString& a : actions.split(',')) rig.act(a);
    QCOMPARE(rig.wizard.step(), expected);
    // Moving between steps never scans by itself: one scan per Get Started.
    QCOMPARE(rig.env.count("checkEnvironment"), 1);
  }

  // Each part of the wizard announces only itself, and only when it
  // changed: a binding on another part is not evaluated again.
  void changesAnnounceOnlyTheirPart_data() {
    // The expected list is compared whole and in order, so an extra signal, a missing one or a
    // swapped pair fails the row.
    QTest::addColumn<QString>("envName");
    QTest::addColumn<QString>("setUp");  // actions up to the step
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("the service starts: its check row only")
        << "ready" << "start" << "service" << QStringList{"checkRows changed 4-4"};
    QTest::newRow("a status poll that changes nothing")
        << "ready" << "start" << "poll" << QStringList{};
    QTest::newRow("a copied command: the copy mark only")
        << "ready" << "start,continue" << "copy" << QStringList{"copied"};
    QTest::newRow("a switch starts: its version row only")
        << "oldNode" << "start,continue" << "switch" << QStringList{"nodeVersionRows changed 0-0"};
    // The walk is agents, check, agents. Each of the two moves announces step, header and footer,
    // which makes six entries.
    QTest::newRow("back and forth: the step, header and footer only")
        << "ready" << "start,continue" << "back,continue"
        << QStringList{"step", "header", "footer", "step", "header", "footer"};
    // "again" on the check step starts a scan. The checking flag goes on and off, with header and
    // footer following each time; the equal report and the lists built from it stay silent.
    QTest::newRow("a scan with the same report: the scan state only")
        << "ready" << "start" << "again"
        << QStringList{"checking", "header", "footer", "checking", "header", "footer"};
  }
  void changesAnnounceOnlyTheirPart() {
    QFETCH(QString, envName);
    QFETCH(QString, setUp);
    QFETCH(QString, change);
    QFETCH(QStringList, expected);
    Rig rig(envNamed(envName));
    // The scan in the set-up actions asks for these versions, so they must be present first.
    // 22.11.0 is listed first and becomes row 0, the row the switch case expects to change.
    rig.env.installedVersions = {desktop::test::nodeOption("22.11.0", 22, "nvm", false, false),
                                 desktop::test::nodeOption("18.20.0", 18, "nvm", true, true)};
    for (const QString& a : setUp.split(',')) rig.act(a);
    // Created only now, so that the signals of the walk so far are not counted.
    Announcements announced(rig.wizard);
    if (change == "service" || change == "poll") {
      if (change == "service") rig.backend.status.runtimeState = "starting";
      // Both cases make the same refresh; they differ in whether the fake's runtime state has
      // moved from "online" to "starting".
      rig.app.refreshStatus();
      rig.drain();
    } else if (change == "copy") {
      rig.wizard.copyCommand(QStringLiteral("claude-code"));
    } else if (change == "switch") {
      // Not drained, so only the start of the switch is recorded, not its result or the scan that
      // follows a success.
      rig.wizard.switchNode(QStringLiteral("22.11.0"));
    } else {
      for (const QString& a : change.split(',')) rig.act(a);
    }
    QCOMPARE(announced.seen, expected);
  }

  void welcomeRunsNothingUntilGetStarted() {
    Rig rig;
    QCOMPARE(rig.wizard.step(), Step::welcome);
    // Opening the wizard at launch leaves no call on the environment fake; the first one comes
    // from Get Started.
    QVERIFY(rig.env.callLines().empty());
    rig.wizard.getStarted();
    QCOMPARE(rig.wizard.step(), Step::check);
    // The step and the checking flag change within the press itself, before any background work
    // has run. Both buttons stay disabled until the result arrives.
    QVERIFY(rig.wizard.checking());
    QVERIFY(!rig.wizard.primaryEnabled());
    QVERIFY(!rig.wizard.secondaryEnabled());
    rig.drain();
    QVERIFY(!rig.wizard.checking());
    QVERIFY(rig.wizard.primaryEnabled());
  }

  void scanBuildsModelStatusAndSavesSnapshot() {
    auto status = desktop::test::readyEnv();
    status.agents[1].installed = true;  // claude-code: its lookup throws
    status.agents[3].installed = true;  // pi: unknown to the backend
    Rig rig(status);
    rig.backend.models["opencode"] = withProvider("opencode");
    // No provider means false. The three false entries below arise in different ways: a lookup
    // that throws, an empty answer, and an agent the backend has no entry for.
    rig.backend.models["codex"] = AgentModelsInfo{"codex", {}, {}, {}, {}};
    // A throwing lookup costs only its own agent's model; the scan still finishes and saves its
    // snapshot.
    rig.backend.modelsThrow = {"claude-code"};
    rig.act("start");
    const std::map<std::string, bool> expected{
        {"opencode", true}, {"claude-code", false}, {"codex", false}, {"pi", false}};
    QCOMPARE(rig.wizard.modelStatus(), expected);
    QCOMPARE(rig.env.snapshots.size(), std::size_t{1});
    QCOMPARE(rig.env.snapshots.front(), status);
    // Compares the complete call list in order: the check, then the version lookup with a node
    // path, and the snapshot last. Model lookups go to the desktop backend and so do not appear
    // here.
    QCOMPARE(rig.env.callLines(),
             (std::vector<std::string>{"checkEnvironment",
                                       "installedNodeVersions /home/ada/.nvm/versions/node/v22.11.0/bin/node",
                                       "saveSetupSnapshot"}));
  }

  void scanWithoutInstalledAgentsLeavesModelStatusEmpty() {
    Rig rig(desktop::test::noAgentsEnv());
    rig.act("start");
    QVERIFY(rig.wizard.modelStatus().empty());
    QCOMPARE(rig.env.snapshots.size(), std::size_t{1});
    // With no agent installed the lookup is not made at all, while the snapshot is still saved.
    QCOMPARE(rig.backend.count("getAgentModels opencode"), 0);
  }

  void newerScanReplacesOlderOne() {
    Rig rig;
    rig.wizard.getStarted();        // first scan queued
    rig.env.status = desktop::test::oldNodeEnv();
    // Two scans have now been requested before either ran. One drain must bring the checking flag
    // back to false and leave a single report, that of the old Node.js machine.
    rig.wizard.scan();              // a second one before the first ran
    rig.drain();
    QVERIFY(!rig.wizard.checking());
    QCOMPARE(rig.wizard.env()->node.version, std::optional<std::string>("v18.19.0"));
  }

  void skipStoresFlagAndCloses() {
    // Skips from the welcome, check and agents steps in turn.
    for (const char* actions : {"", "start", "start,continue"}) {
      Rig rig;
      // Splitting the empty string would otherwise give one empty action, which act reports as
      // unknown. With SkipEmptyParts it gives none, and the skip happens on welcome.
      for (const QString& a : QString::fromLatin1(actions).split(',', Qt::SkipEmptyParts)) rig.act(a);
      rig.wizard.skip();
      rig.drain();
      QVERIFY(rig.env.skipped);
      // Skipped and completed are separate flags; leaving early must not count as a finished
      // setup.
      QVERIFY(!rig.env.completed);
      QVERIFY(!rig.app.setupWizardOpen());
    }
  }

  void reopeningStartsFresh() {
    Rig rig;
    rig.act("start");
    rig.act("continue");
    rig.app.setSetupWizardOpen(false);
    // Nothing is drained between closing and reopening, so the step, the report and the model
    // status must be dropped without waiting for background work.
    rig.app.runSetupAgain();
    QCOMPARE(rig.wizard.step(), Step::welcome);
    QVERIFY(!rig.wizard.hasEnv());
    QVERIFY(rig.wizard.modelStatus().empty());
  }

  // --- Node.js step ---------------------------------------------------------------

  void nodeSwitchOneAtATime() {
    Rig rig(desktop::test::oldNodeEnv());
    rig.env.installedVersions = {desktop::test::nodeOption("22.11.0", 22, "nvm", false, false),
                            desktop::test::nodeOption("18.20.0", 18, "nvm", true, true)};
    rig.act("start");
    rig.act("continue");
    QCOMPARE(rig.wizard.step(), Step::node);
    QVERIFY(rig.wizard.showSwitchIntro());
    QCOMPARE(rig.wizard.title(), QStringLiteral("Update Node.js"));

    rig.wizard.switchNode(QStringLiteral("22.11.0"));
    rig.wizard.switchNode(QStringLiteral("18.20.0"));  // refused: one at a time
    const auto& rows = rig.wizard.nodeVersionRows()->rows();
    // Read while the switch is still queued: row 0 shows it in progress, and row 1 keeps its
    // in-use mark because the second request was refused.
    QCOMPARE(rows[0].trailing, wizard::NodeVersionRow::Trailing::switching);
    QCOMPARE(rows[1].trailing, wizard::NodeVersionRow::Trailing::inUse);

    // Changed before the drain, so that the scan after the switch finds a ready machine.
    rig.env.status = desktop::test::readyEnv();
    rig.drain();
    QCOMPARE(rig.env.count("switchNodeDefault 22.11.0"), 1);
    QCOMPARE(rig.env.count("switchNodeDefault 18.20.0"), 0);
    QVERIFY(!rig.wizard.switchingVersion());
    // A successful switch scans again.
    QCOMPARE(rig.env.count("checkEnvironment"), 2);
    QVERIFY(rig.wizard.primaryEnabled());
    // The title follows the report: "Update Node.js" for a version that is too old, this one once
    // the new scan finds it ready.
    QCOMPARE(rig.wizard.title(), QStringLiteral("Set up Node.js"));
  }

  void nodeSwitchFailureShowsText() {
    Rig rig(desktop::test::oldNodeEnv());
    rig.env.installedVersions = {desktop::test::nodeOption("22.11.0", 22, "nvm", false, false)};
    rig.env.switchSucceeds = false;
    rig.act("start");
    rig.act("continue");
    rig.wizard.switchNode(QStringLiteral("22.11.0"));
    rig.drain();
    QCOMPARE(rig.wizard.switchError(), QStringLiteral("Switch failed — see Settings → Environment for the log."));
    QCOMPARE(rig.env.count("checkEnvironment"), 1);  // no re-scan after a failure
    // Node.js is still too old, so the step offers no primary button text.
    QVERIFY(rig.wizard.primaryText().isEmpty());
    // The next switch clears the text.
    rig.env.switchSucceeds = true;
    rig.wizard.switchNode(QStringLiteral("22.11.0"));
    // Checked before the drain: the press itself clears the old error, not the success that
    // follows.
    QVERIFY(rig.wizard.switchError().isEmpty());
    rig.drain();
  }

  // --- Agents step ----------------------------------------------------------------

  void copyMarksFollowEachPress() {
    Rig rig;
    rig.act("start");
    rig.act("continue");
    QSignalSpy copied(&rig.wizard, &SetupWizardController::copiedChanged);
    rig.wizard.copyCommand(QStringLiteral("claude-code"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("curl -fsSL https://claude.ai/install.sh | bash"));
    QCOMPARE(rig.wizard.copiedAgentId(), QStringLiteral("claude-code"));
    rig.scheduler.advance(1000ms);
    rig.wizard.copyCommand(QStringLiteral("pi"));  // B within 1.5 s of A
    QCOMPARE(rig.wizard.copiedAgentId(), QStringLiteral("pi"));
    // Counting from the first press, this is 1600 ms and that press's reset was due at 1500. It
    // finds the mark on another tool and leaves it.
    rig.scheduler.advance(600ms);  // A's reset falls due and leaves B alone
    QCOMPARE(rig.wizard.copiedAgentId(), QStringLiteral("pi"));
    // Now at 2500 ms, which is the second press at 1000 plus 1500.
    rig.scheduler.advance(900ms);  // 1.5 s after B
    QCOMPARE(rig.wizard.copiedAgentId(), QString());

    // The same tool twice 1 s apart: cleared 0.5 s after the second press.
    rig.wizard.copyCommand(QStringLiteral("pi"));
    rig.scheduler.advance(1000ms);
    rig.wizard.copyCommand(QStringLiteral("pi"));
    // At 1499 ms after the first press the mark still stands.
    rig.scheduler.advance(499ms);
    QCOMPARE(rig.wizard.copiedAgentId(), QStringLiteral("pi"));
    // At 1500 ms the first press's reset runs and finds its own tool still marked, so it clears
    // it. A reset compares the tool, not the press; a second press on the same tool does not
    // extend the mark to 2500.
    rig.scheduler.advance(1ms);
    QCOMPARE(rig.wizard.copiedAgentId(), QString());
    // An installed tool has no command to copy.
    rig.wizard.copyCommand(QStringLiteral("opencode"));
    QCOMPARE(rig.wizard.copiedAgentId(), QString());
  }

  // --- Models step ----------------------------------------------------------------

  void configureOpensSettingsAndClosingRescans() {
    Rig rig;
    rig.act("start");
    rig.act("continue");
    rig.act("continue");
    QCOMPARE(rig.wizard.step(), Step::models);
    rig.wizard.configure(QStringLiteral("codex"));
    // The tab is written in the background; the overlay opens once it is stored.
    QVERIFY(rig.env.modelTabs.empty());
    QVERIFY(!rig.app.settingsOpen());
    rig.drain();
    QCOMPARE(rig.env.modelTabs, std::vector<std::string>{"codex"});
    QVERIFY(rig.app.settingsOpen());
    QCOMPARE(rig.app.settingsSectionText(), QStringLiteral("models"));
    // The settings open over the wizard, which stays open below and does not scan yet.
    QVERIFY(rig.app.setupWizardOpen());
    QCOMPARE(rig.env.count("checkEnvironment"), 1);

    // Added while the settings are open, as if configured there, so that the scan on closing can
    // find it.
    rig.backend.models["codex"] = withProvider("codex");
    rig.app.setSettingsOpen(false);
    // Closing the settings starts the scan at once; its result comes with the drain, and the
    // wizard stays on the models step.
    QVERIFY(rig.wizard.checking());
    rig.drain();
    QCOMPARE(rig.wizard.step(), Step::models);
    QCOMPARE(rig.env.count("checkEnvironment"), 2);
    QVERIFY(rig.wizard.modelStatus().at("codex"));
    // One agent with a model is enough to continue, and codex now has one.
    QVERIFY(rig.wizard.primaryEnabled());
  }

  // --- Done step ------------------------------------------------------------------

  void pairingCompletesOnce() {
    Rig rig;
    rig.toDone();
    QVERIFY(rig.wizard.readyPage());
    rig.pair();
    rig.pair();  // a second pairing within the wait
    QVERIFY(rig.wizard.pairSucceeded());
    QVERIFY(rig.app.setupWizardOpen());
    // The wait after a pairing is 1400 ms: at 1399 the wizard must still be open, and the next
    // millisecond ends it.
    rig.scheduler.advance(1399ms);
    QVERIFY(rig.app.setupWizardOpen());
    QSignalSpy closed(&rig.app, &DesktopAppState::setupWizardOpenChanged);
    rig.scheduler.advance(1ms);
    rig.drain();
    QVERIFY(!rig.app.setupWizardOpen());
    QVERIFY(rig.app.setupCompleted());
    QVERIFY(rig.env.completed);
    // Two pairings within one wait leave one recorded change and one close signal.
    QCOMPARE(rig.env.changes.load(), 1);
    QCOMPARE(closed.count(), 1);
  }

  void earlierPairingCompletesOnArrival() {
    Rig rig;
    rig.pair();  // paired while the wizard was still on welcome
    // A pairing made before the done step is remembered but not shown; success appears on arrival
    // there.
    QVERIFY(!rig.wizard.pairSucceeded());
    rig.toDone();
    QVERIFY(rig.wizard.pairSucceeded());
    // The wait is counted from the arrival on the done step, as virtual time has not moved before
    // this.
    rig.scheduler.advance(1400ms);
    rig.drain();
    QVERIFY(rig.env.completed);
    QVERIFY(!rig.app.setupWizardOpen());
  }

  void noAgentsPageCompletesOnPairingToo() {
    Rig rig(desktop::test::noAgentsEnv());
    for (const char* a : {"start", "continue", "continue"}) rig.act(QString::fromLatin1(a));
    QCOMPARE(rig.wizard.step(), Step::done);
    // Without an installed agent the done step shows its other page, with a skip button and no
    // back button, yet a pairing completes it in the same way.
    QVERIFY(!rig.wizard.readyPage());
    QVERIFY(rig.wizard.showSkip());
    QVERIFY(!rig.wizard.showBack());
    rig.pair();
    rig.scheduler.advance(1400ms);
    rig.drain();
    QVERIFY(rig.env.completed);
  }

  // Skip during the wait after a pairing is the user's last word: the
  // waiting completion neither marks setup completed nor closes a wizard
  // opened again meanwhile.
  void skipCancelsAWaitingCompletion_data() {
    QTest::addColumn<bool>("reopen");
    QTest::newRow("reopened") << true;
    QTest::newRow("left closed") << false;
  }
  void skipCancelsAWaitingCompletion() {
    QFETCH(bool, reopen);
    Rig rig(desktop::test::noAgentsEnv());
    for (const char* a : {"start", "continue", "continue"}) rig.act(QString::fromLatin1(a));
    QCOMPARE(rig.wizard.step(), Step::done);
    rig.pair();
    QVERIFY(rig.wizard.pairSucceeded());
    // Half of the 1400 ms wait, so the completion is still pending when the skip comes.
    rig.scheduler.advance(700ms);
    rig.wizard.skip();
    rig.drain();
    QVERIFY(!rig.app.setupWizardOpen());
    QVERIFY(rig.env.skipped);
    if (reopen) {
      rig.app.runSetupAgain();
      QVERIFY(rig.app.setupWizardOpen());
      QCOMPARE(rig.wizard.step(), Step::welcome);
    }
    // Brings the time since the pairing to 2100 ms, well past the 1400 at which the cancelled
    // completion was due.
    rig.scheduler.advance(1400ms);
    rig.drain();
    // The wizard must be as the user left it: open if it was reopened, closed if not.
    QCOMPARE(rig.app.setupWizardOpen(), reopen);
    QVERIFY(!rig.app.setupCompleted());
    QVERIFY(!rig.env.completed);
    QVERIFY(!rig.wizard.pairSucceeded());
    if (reopen) QCOMPARE(rig.wizard.step(), Step::welcome);
  }

  void revealOncePerArrivalWithoutUrl() {
    Rig rig;  // the fake's pairing record has no code and no URL
    rig.toDone();
    QCOMPARE(rig.backend.count("revealPairingCode"), 1);
    rig.act("back");
    QCOMPARE(rig.wizard.step(), Step::agents);
    // From agents the way is models, then done. This second arrival reveals again because there is
    // still no URL.
    rig.act("continue");
    rig.act("continue");
    QCOMPARE(rig.backend.count("revealPairingCode"), 2);
    QVERIFY(!rig.wizard.hasPairing() || rig.wizard.pairingUrl().isEmpty());
    // The address is built from host and port, so it can be shown even without a pairing URL.
    QCOMPARE(rig.wizard.pairingAddress(), QStringLiteral("http://192.168.1.20:8787"));
  }

  void noRevealWhenUrlPresent() {
    Rig rig;
    rig.backend.edit([](desktop::test::FakeDesktopBackend& b) {
      b.pairing.code = "123456";
      b.pairing.url = "quorvane://pair?host=192.168.1.20&port=8787&code=123456";
    });
    // Gives the app the record with its URL before the wizard gets to the done step. The calls
    // made here are cleared next, so that the count below covers the arrival alone.
    rig.app.revealPairing();
    rig.drain();
    rig.backend.clearCalls();
    rig.toDone();
    QCOMPARE(rig.backend.count("revealPairingCode"), 0);
    QCOMPARE(rig.wizard.pairingUrl(), QStringLiteral("quorvane://pair?host=192.168.1.20&port=8787&code=123456"));
    QCOMPARE(rig.wizard.pairingCodeLine(), QStringLiteral("Or enter pairing code: 123456"));
  }

  void startQuorvaneCompletesAtOnce() {
    Rig rig;
    rig.toDone();
    QCOMPARE(rig.wizard.primaryText(), QStringLiteral("Start Quorvane"));
    // The scheduler is not advanced: this button completes without the wait that follows a
    // pairing.
    rig.wizard.primary();
    rig.drain();
    QVERIFY(!rig.app.setupWizardOpen());
    QVERIFY(rig.env.completed);
  }

  void pairSettingsKeepsWizard() {
    Rig rig;
    rig.toDone();
    rig.wizard.openPairSettings();
    QVERIFY(rig.app.settingsOpen());
    QCOMPARE(rig.app.settingsSectionText(), QStringLiteral("pairing"));
    // Closing the settings from here must leave the wizard on the done step.
    rig.app.setSettingsOpen(false);
    rig.drain();
    QCOMPARE(rig.wizard.step(), Step::done);
  }

  // A closed wizard keeps no pairing watch: skipping on the done step and
  // pairing later (from Settings) does not mark setup completed, and the
  // next opening starts on the welcome step.
  void closedWizardIgnoresLaterPairings() {
    for (const char* close : {"skip", "closed"}) {
      Rig rig(desktop::test::noAgentsEnv());
      for (const char* a : {"start", "continue", "continue"}) rig.act(QString::fromLatin1(a));
      QCOMPARE(rig.wizard.step(), Step::done);
      // Wrapped in QByteArray to compare the text; two plain char pointers would compare
      // addresses.
      if (QByteArray(close) == "skip") {
        rig.wizard.skip();
      } else {
        rig.app.setSetupWizardOpen(false);
      }
      rig.drain();
      // The reset comes with the closing, not with the next opening.
      QCOMPARE(rig.wizard.step(), Step::welcome);
      QVERIFY(!rig.wizard.hasEnv());

      rig.app.setSettingsOpen(true);
      rig.pair();
      rig.app.setSettingsOpen(false);
      // Far beyond the 1400 ms wait, so a completion wrongly started by this pairing would have
      // run by now.
      rig.scheduler.advance(5000ms);
      rig.drain();
      QVERIFY(!rig.wizard.pairSucceeded());
      QVERIFY(!rig.env.completed);
      QVERIFY(!rig.app.setupCompleted());
      QVERIFY(!rig.app.setupWizardOpen());
    }
  }

  // Configuring a model and then leaving the wizard before the tab is
  // stored does not open the settings over a closed wizard.
  void configureOfAClosedWizardOpensNothing() {
    Rig rig;
    rig.act("start");
    rig.act("continue");
    rig.act("continue");
    QCOMPARE(rig.wizard.step(), Step::models);
    rig.wizard.configure(QStringLiteral("codex"));
    // The skip comes while the tab write is still queued.
    rig.wizard.skip();
    rig.drain();
    // The write itself is not cancelled; what is dropped is the opening of the settings
    // afterwards.
    QCOMPARE(rig.env.modelTabs, std::vector<std::string>{"codex"});
    QVERIFY(!rig.app.settingsOpen());
  }

  void completionSurvivesTheView() {
    Rig rig;
    rig.toDone();
    rig.pair();
    // The scheduler is not advanced after this, so the 1400 ms have not passed. The drain alone
    // must finish the completion, which means that destroying the wizard does not lose it. From
    // here on rig.wizard refers to a destroyed object, so the checks use env and app.
    rig.view.reset();  // the wizard goes away during the wait
    rig.drain();
    QVERIFY(rig.env.completed);
    QVERIFY(rig.app.setupCompleted());
    QVERIFY(!rig.app.setupWizardOpen());
  }
};

// Runs as a GUI test because the copy test reads the clipboard, which belongs to QGuiApplication.
QUORVANE_DESKTOP_TEST(SetupWizardControllerTest, Gui)
#include "setup_wizard_controller_test.moc"
