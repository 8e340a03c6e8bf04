// The environment card's store and one card over it, on a scripted backend
// whose calls run only when the test drains them: busy keys until the end
// event, the log ring and its following, events that do not fit, events
// while no card is shown, the cached report and version list, and the
// card's version choice reaching the install call.
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <any>
#include <map>

#include "bridge/desktop_event_bridge.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "setup/env_card_controller.hpp"
#include "setup/env_card_store.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/drain.hpp"
#include "support/manual_background_calls.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using EnvironmentSetup::EnvironmentStatus;
using EnvironmentSetup::NodeVersionOption;

namespace {

struct Rig {
  test::FakeEnvironmentBackend backend;
  test::ManualBackgroundCalls calls;
  EnvCardStore store{backend, calls, nullptr};

  /// Runs the queued backend calls and delivers their answers.
  void settle() { quorvane::desktop::test::drain(calls); }
  QStringList lines() {
    QStringList out;
    for (int i = 0; i < store.log()->count(); ++i) out << store.log()->line(i);
    return out;
  }
};

EnvironmentStatus report(bool nvm) {
  EnvironmentStatus s;
  s.nvm.installed = nvm;
  s.node.installed = true;
  s.node.version = "v22.12.0";
  s.node.compatible = true;
  return s;
}

std::vector<NodeVersionOption> versions(int n, int recommendedIndex) {
  std::vector<NodeVersionOption> out;
  for (int i = 0; i < n; ++i) {
    NodeVersionOption o;
    o.version = std::to_string(25 - i) + ".0.0";
    o.major = 25 - i;
    o.recommended = i == recommendedIndex;
    out.push_back(o);
  }
  return out;
}

DesktopEventRecord busEvent(DesktopEvent event, DesktopEventPayload payload) {
  return DesktopEventRecord{event, std::move(payload), {}};
}

}  // namespace

class EnvCardStoreTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void keyStaysBusyUntilItsEnd() {
    Rig rig;
    rig.backend.setReport(report(false));
    rig.store.loadIfNeeded();
    rig.settle();
    QSignalSpy started(&rig.store, &EnvCardStore::taskStarted);

    rig.store.installNvm();
    QVERIFY(rig.store.isRunning("nvm"));
    QVERIFY(rig.store.anyRunning());
    QCOMPARE(started.count(), 1);
    rig.settle();
    // The core started the task: busy until its end arrives.
    QVERIFY(rig.store.isRunning("nvm"));
    QCOMPARE(rig.backend.count("checkEnvironment"), 1);

    // A second start of a busy key does nothing.
    rig.store.installNvm();
    rig.settle();
    QCOMPARE(rig.backend.count("nvm"), 1);
    QCOMPARE(started.count(), 1);

    rig.store.onLog("nvm", "Downloading");
    rig.backend.setReport(report(true));
    rig.store.onDone("nvm", true, "");
    QVERIFY(!rig.store.isRunning("nvm"));
    QVERIFY(!rig.store.anyRunning());
    rig.settle();
    // The report is reloaded once, on the end.
    QCOMPARE(rig.backend.count("checkEnvironment"), 2);
    QVERIFY(rig.store.env()->nvm.installed);
    QCOMPARE(rig.lines(), (QStringList{"[nvm] Downloading", "[nvm] ✓ done"}));

    // A failed end says why.
    rig.store.installNode("22");
    rig.settle();
    rig.store.onDone("node", false, "exit code != 0");
    QCOMPARE(rig.lines().last(), QStringLiteral("[node] ✗ exit code != 0"));
    QCOMPARE(rig.backend.count("node:22"), 1);
  }

  void taskThatNeverStartedIsClearedAtOnce() {
    Rig rig;
    rig.backend.startsTasks = false;
    QSignalSpy tasks(&rig.store, &EnvCardStore::tasksChanged);
    rig.store.installAgentCli("opencode", "native");
    QVERIFY(rig.store.isRunning("cli:opencode"));
    rig.settle();
    QVERIFY(!rig.store.isRunning("cli:opencode"));
    QCOMPARE(tasks.count(), 2);
    // The report is reloaded, and no log line was made up.
    QCOMPARE(rig.backend.count("checkEnvironment"), 1);
    QCOMPARE(rig.store.log()->count(), 0);
  }

  void endOfATaskTheCardNeverStarted() {
    Rig rig;
    rig.store.onLog("node-switch", "Now using node v22.12.0");
    rig.store.onDone("cli-upd:pi", true, "");
    QCOMPARE(rig.lines(), (QStringList{"[node-switch] Now using node v22.12.0", "[cli-upd:pi] ✓ done"}));
    QVERIFY(!rig.store.isRunning("cli-upd:pi"));
    // No report was ever loaded: the end does not start a check.
    QCOMPARE(rig.calls.pending(), 0);
  }

  void logKeepsTheNewest300AndAnnouncesEveryLine() {
    Rig rig;
    QSignalSpy appended(rig.store.log(), &EnvLogModel::appended);
    QSignalSpy counted(rig.store.log(), &EnvLogModel::countChanged);
    for (int i = 1; i <= 300; ++i) rig.store.onLog("node", QString::number(i));
    QCOMPARE(rig.store.log()->count(), 300);
    rig.store.onLog("node", "301");
    QCOMPARE(rig.store.log()->count(), 300);
    QCOMPARE(rig.store.log()->line(0), QStringLiteral("[node] 2"));
    QCOMPARE(rig.store.log()->line(299), QStringLiteral("[node] 301"));
    // Every line is announced, also once the count no longer changes.
    QCOMPARE(appended.count(), 301);
    QCOMPARE(counted.count(), 300);
  }

  void eventsThatDoNotFitAreIgnored_data() {
    QTest::addColumn<int>("row");
    QTest::newRow("log without payload") << 0;
    QTest::newRow("log with a done payload") << 1;
    QTest::newRow("done with a log payload") << 2;
    QTest::newRow("done without payload") << 3;
    QTest::newRow("log with another kind's payload") << 4;
  }
  void eventsThatDoNotFitAreIgnored() {
    QFETCH(int, row);
    using E = DesktopEvent;
    const std::vector<DesktopEventRecord> bad = {
        busEvent(E::envSetupLog, std::monostate{}),
        busEvent(E::envSetupLog, EnvSetupDone{"nvm", true, std::nullopt}),
        busEvent(E::envSetupDone, EnvSetupLog{"nvm", "line"}),
        busEvent(E::envSetupDone, std::monostate{}),
        busEvent(E::envSetupLog, ConversationRef{"conv_1"}),
    };
    DesktopEventBus bus;
    NotificationCenter center;
    DesktopEventBridge bridge(DesktopEventBridge::Sources{&bus, &center, nullptr});
    test::FakeEnvironmentBackend backend;
    test::ManualBackgroundCalls calls;
    EnvCardStore store(backend, calls, &bridge);
    store.installNvm();
    QSignalSpy tasks(&store, &EnvCardStore::tasksChanged);
    bridge.dispatch(bad.at(static_cast<std::size_t>(row)));
    QCOMPARE(store.log()->count(), 0);
    QVERIFY(store.isRunning("nvm"));
    QCOMPARE(tasks.count(), 0);
    // The same event that fits is taken.
    bridge.dispatch(busEvent(E::envSetupLog, EnvSetupLog{"nvm", "ok"}));
    bridge.dispatch(busEvent(E::envSetupDone, EnvSetupDone{"nvm", true, std::nullopt}));
    QCOMPARE(store.log()->count(), 2);
    QVERIFY(!store.isRunning("nvm"));
  }

  void linesWhileNoCardIsShownAppearInTheNextCard() {
    Rig rig;
    rig.backend.setReport(report(true));
    rig.backend.setVersions(versions(3, 1));
    rig.store.onLog("node-switch", "switching");
    rig.store.onDone("node-switch", false, "exit code != 0");

    EnvCardController card;
    card.setServices(rig.store, nullptr);
    QVERIFY(card.checking());
    QVERIFY(!card.hasEnv());
    card.load();
    rig.settle();
    QVERIFY(!card.checking());
    QVERIFY(!card.logOpen());  // a new card starts with its log closed
    const EnvLogModel* log = card.log();
    QVERIFY(log != nullptr);
    QCOMPARE(log->count(), 2);
    QCOMPARE(log->line(0), QStringLiteral("[node-switch] switching"));
    QVERIFY(!rig.store.isRunning("node-switch"));
  }

  void laterCardsUseTheCacheAndResetTheChoice() {
    Rig rig;
    rig.backend.setReport(report(true));
    rig.backend.setVersions(versions(8, 1));
    {
      EnvCardController first;
      first.setServices(rig.store, nullptr);
      first.load();
      rig.settle();
      QCOMPARE(first.selection(), QStringLiteral("24.0.0"));
      QCOMPARE(first.chips()->rowCount(), 6);
      first.setSelection("custom");
    }
    EnvCardController second;
    second.setServices(rig.store, nullptr);
    second.load();
    QVERIFY(!second.checking());
    QVERIFY(second.hasEnv());
    QCOMPARE(second.selection(), QStringLiteral("24.0.0"));
    QCOMPARE(rig.calls.pending(), 0);
    QCOMPARE(rig.backend.count("checkEnvironment"), 1);
    QCOMPARE(rig.backend.count("versions"), 1);
  }

  void cardInstallsTheChosenVersionAndOpensItsLog() {
    Rig rig;
    rig.backend.setReport(report(true));
    rig.backend.setVersions({});
    EnvCardController card;
    card.setServices(rig.store, nullptr);
    card.load();
    rig.settle();
    // An empty list selects the custom version; a blank one installs nothing.
    QVERIFY(card.customSelected());
    card.setCustomVersion(QString::fromUtf8("\u3000 "));
    QVERIFY(!card.installNodeEnabled());
    card.installNode();
    QCOMPARE(rig.calls.pending(), 0);
    card.setCustomVersion(QString::fromUtf8("\u3000v22.1 \t"));
    QVERIFY(card.installNodeEnabled());
    card.installNode();
    QVERIFY(card.logOpen());
    QVERIFY(card.nodeRunning());
    QVERIFY(!card.installNodeEnabled());  // every install button waits while a task runs
    rig.settle();
    QCOMPARE(rig.backend.count("node:v22.1"), 1);
    card.setLogOpen(false);
    rig.store.onDone("node", true, "");
    QVERIFY(card.logOpen());  // the end opens a closed log
    QVERIFY(!card.nodeRunning());
  }

  // A typed version the core refuses starts nothing, frees the button and
  // shows the core's reason as the node task's error line.
  void refusedVersionShowsTheReasonInTheLog() {
    Rig rig;
    rig.backend.setReport(report(true));
    rig.backend.setVersions({});
    EnvCardController card;
    card.setServices(rig.store, nullptr);
    card.load();
    rig.settle();
    QVERIFY(card.customSelected());
    card.setCustomVersion(QStringLiteral("22.1.0.4"));
    QVERIFY(card.installNodeEnabled());
    card.setLogOpen(false);
    card.installNode();
    QVERIFY(card.logOpen());
    rig.settle();
    QCOMPARE(rig.backend.count("node:22.1.0.4"), 1);
    QVERIFY(!card.nodeRunning());
    QVERIFY(card.installNodeEnabled());
    QCOMPARE(rig.lines(), (QStringList{QStringLiteral("[node] ✗ Invalid Node.js version.")}));
    // A version that starts adds no such line.
    card.setCustomVersion(QStringLiteral("22.1"));
    card.installNode();
    rig.settle();
    QVERIFY(card.nodeRunning());
    QCOMPARE(rig.store.log()->count(), 1);
  }

  void cliRowsFollowTheReportAndTheirKeys() {
    Rig rig;
    EnvironmentStatus s = report(true);
    EnvironmentSetup::AgentCliStatus claude;
    claude.id = "claude-code";
    claude.name = "Claude Code";
    EnvironmentSetup::InstallMethod native;
    native.id = "native";
    native.recommended = true;
    native.display = "curl … | bash";
    EnvironmentSetup::InstallMethod npm;
    npm.id = "npm";
    npm.minNodeMajor = 22;
    npm.blocked = "node-version";
    claude.methods = {native, npm};
    EnvironmentSetup::AgentCliStatus pi;
    pi.id = "pi";
    pi.name = "pi";
    pi.installed = true;
    s.agents = {claude, pi};
    rig.backend.setReport(s);
    EnvCardController card;
    card.setServices(rig.store, nullptr);
    card.load();
    rig.settle();
    QCOMPARE(card.agents()->rowCount(), 2);
    const auto& methods = card.methods()->rows();
    QCOMPARE(methods.size(), std::size_t(2));  // the installed tool lists none
    QVERIFY(!methods[0].blocked);
    QCOMPARE(methods[0].tooltip, QStringLiteral("curl … | bash"));
    QVERIFY(methods[1].blocked);

    card.installAgentCli("claude-code", "native");
    QVERIFY(card.agents()->rows()[0].installing);
    QVERIFY(card.methods()->rows()[0].installing && card.methods()->rows()[1].installing);
    rig.settle();
    QCOMPARE(rig.backend.count("cli:claude-code:native"), 1);
    // An update while another task runs is refused.
    card.updateAgentCli("pi");
    QCOMPARE(rig.backend.count("cli-upd:pi"), 0);
  }
};

QUORVANE_DESKTOP_TEST(EnvCardStoreTest, Guiless)
#include "env_card_store_test.moc"
