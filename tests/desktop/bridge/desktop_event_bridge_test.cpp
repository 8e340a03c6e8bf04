// The bridge maps each core event and notification to its typed signal and
// drops an event whose payload does not fit its kind; the main-thread
// executor runs core callbacks on the GUI thread, in order, until closed.
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>
#include <thread>

#include "bridge/desktop_event_bridge.hpp"
#include "bridge/qt_main_executor.hpp"
#include "base/main_executor.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "lan/pairing_store.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

namespace {

/// Runs the core's main-executor posts (the bus's deliveries) when drained.
struct ManualMain {
  // Stands before previous because members are initialised in declaration order, and previous's
  // initialiser installs this executor.
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  std::shared_ptr<MainExecutor> previous = set_main_executor(executor);
  // Runs whatever is still queued, then puts the earlier executor back so that the next test does
  // not inherit this one.
  ~ManualMain() {
    executor->drain();
    set_main_executor(previous);
  }
};

}  // namespace

// Checks the bridge and the executor with real objects on the test's own thread. A post passes two
// queues before its signal shows: the manual executor holds the bus's deliveries until drained,
// and Qt's event queue holds the bridge's emission until events are dispatched. Tests must empty
// them in that order. The slots share no state, as each builds its own sources.
class DesktopEventBridgeTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Posts each row on its own and compares the complete list of recorded signals, so an extra
  // signal fails the row just as a missing one does. Changes of the default agent and the pairing
  // notification then go through the same check.
  void eachEventBecomesItsSignal() {
    struct Row {
      const char* name;
      DesktopEvent event;
      DesktopEventPayload payload;
      const char* signal;  // null: dropped
      QString args;        // the signal's arguments, joined with "|"
    };
    using E = DesktopEvent;
    // An empty payload is not treated alike everywhere: the conversation list and the active
    // conversation accept it, while activeAgentChanged is dropped without one. The terminal row is
    // the reverse, dropped because it carries a payload.
    const Row rows[] = {
        {"terminal", E::terminalUpdated, {}, "terminalUpdated", ""},
        {"terminal with a payload", E::terminalUpdated, ConversationRef{"conv_1"}, nullptr, ""},
        {"agent", E::activeAgentChanged, ActiveAgentChange{"codex"}, "activeAgentChanged", "codex"},
        {"agent with another payload", E::activeAgentChanged, ConversationRef{"codex"}, nullptr, ""},
        {"agent without payload", E::activeAgentChanged, {}, nullptr, ""},
        {"runtime", E::runtimeStateChanged, {}, "runtimeStateChanged", ""},
        {"pairing", E::pairingRevealed, {}, "pairingRevealed", ""},
        {"refresh", E::refreshAgents, {}, "refreshAgents", ""},
        {"list, no payload", E::conversationsChanged, {}, "conversationsChanged", ""},
        {"list with id", E::conversationsChanged, ConversationRef{"conv_1"}, "conversationsChanged", "conv_1"},
        {"list, wrong payload", E::conversationsChanged, ActiveAgentChange{"conv_1"}, nullptr, ""},
        {"delta", E::conversationDelta, ConversationDelta{"conv_1", "cmd_1", "hi", true}, "conversationDelta",
         "conv_1|cmd_1|hi|1"},
        {"delta, wrong payload", E::conversationDelta, EnvSetupLog{"nvm", "hi"}, nullptr, ""},
        {"active conversation", E::activeConversationChanged, ConversationRef{"conv_2"}, "activeConversationChanged",
         "conv_2"},
        {"active conversation, none", E::activeConversationChanged, {}, "activeConversationChanged", "<none>"},
        {"active conversation, wrong payload", E::activeConversationChanged, ActiveAgentChange{"conv_2"}, nullptr, ""},
        {"setup log", E::envSetupLog, EnvSetupLog{"nvm", "ok"}, "envSetupLog", "nvm|ok"},
        {"setup log, wrong payload", E::envSetupLog, EnvSetupDone{"nvm", true, std::nullopt}, nullptr, ""},
        {"setup done", E::envSetupDone, EnvSetupDone{"node", false, "exit 1"}, "envSetupDone", "node|0|exit 1"},
        {"setup done without error", E::envSetupDone, EnvSetupDone{"node", true, std::nullopt}, "envSetupDone",
         "node|1|"},
        {"setup done, wrong payload", E::envSetupDone, EnvSetupLog{"node", "yes"}, nullptr, ""},
    };

    // Must be in place before the first post, since a bus delivery has to wait here until check
    // drains it.
    ManualMain main;
    DesktopEventBus bus;
    NotificationCenter center;
    Observable<std::string> defaultAgent{"opencode"};
    DesktopEventBridge bridge(DesktopEventBridge::Sources{&bus, &center, &defaultAgent});
    QStringList seen;
    // The colon is written even without arguments, so a bare signal reads "terminalUpdated:". The
    // expected strings below are built the same way.
    auto note = [&seen](const char* name, QString args = {}) { seen << QString::fromLatin1(name) + ":" + args; };
    connect(&bridge, &DesktopEventBridge::terminalUpdated, this, [&] { note("terminalUpdated"); });
    connect(&bridge, &DesktopEventBridge::activeAgentChanged, this, [&](const QString& id) { note("activeAgentChanged", id); });
    connect(&bridge, &DesktopEventBridge::runtimeStateChanged, this, [&] { note("runtimeStateChanged"); });
    connect(&bridge, &DesktopEventBridge::pairingRevealed, this, [&] { note("pairingRevealed"); });
    connect(&bridge, &DesktopEventBridge::refreshAgents, this, [&] { note("refreshAgents"); });
    // A post without a payload still signals, with an empty id, and is recorded as
    // "conversationsChanged:".
    connect(&bridge, &DesktopEventBridge::conversationsChanged, this, [&](const QString& id) { note("conversationsChanged", id); });
    connect(&bridge, &DesktopEventBridge::conversationDelta, this, [&](const ConversationDelta& d) {
      note("conversationDelta", QString::fromStdString(d.conversationId + "|" + d.commandId + "|" + d.text + "|" +
                                                       (d.done ? "1" : "0")));
    });
    connect(&bridge, &DesktopEventBridge::activeConversationChanged, this, [&](const std::optional<QString>& id) {
      note("activeConversationChanged", id ? *id : QStringLiteral("<none>"));
    });
    connect(&bridge, &DesktopEventBridge::envSetupLog, this,
            [&](const QString& task, const QString& line) { note("envSetupLog", task + "|" + line); });
    // A missing error arrives as an empty string, so a success for "node" is recorded as "node|1|"
    // with nothing after the last bar.
    connect(&bridge, &DesktopEventBridge::envSetupDone, this, [&](const QString& task, bool ok, const QString& error) {
      note("envSetupDone", task + "|" + (ok ? "1" : "0") + "|" + error);
    });
    // Comes from the defaultAgent observable, whereas the similarly named activeAgentChanged above
    // comes from a bus event.
    connect(&bridge, &DesktopEventBridge::activeAgentDidChange, this, [&](const QString& id) { note("activeAgentDidChange", id); });
    connect(&bridge, &DesktopEventBridge::devicePaired, this, [&] { note("devicePaired"); });

    // Takes one post through both queues and looks at seen after each. A failed QVERIFY2 returns
    // from this lambda only, so the remaining rows still run and report under their own names.
    auto check = [&](const char* name, const std::function<void()>& post, const QStringList& expected) {
      seen.clear();
      post();
      main.executor->drain();
      QVERIFY2(seen.isEmpty(), name);  // delivered through the event loop, never inside the post
      // Dispatches everything already queued for this thread without waiting, so a dropped event
      // can be told at once by an empty list instead of by a timeout.
      QCoreApplication::sendPostedEvents();
      QVERIFY2(seen == expected, qPrintable(QString::fromLatin1(name) + " got " + seen.join(",")));
    };
    for (const Row& row : rows) {
      QStringList expected;
      // A row with a null signal leaves expected empty, which demands that nothing at all was
      // emitted.
      if (row.signal != nullptr) expected << QString::fromLatin1(row.signal) + ":" + row.args;
      check(row.name, [&] { bus.post(row.event, row.payload); }, expected);
    }
    check("default agent", [&] { defaultAgent.set("pi"); }, {"activeAgentDidChange:pi"});
    // Relies on the line before having set "pi": setting an equal value must not signal again.
    check("default agent unchanged", [&] { defaultAgent.set("pi"); }, {});
    check("paired", [&] { center.post(Notification{PairingStore::kDevicePairedNotification}); }, {"devicePaired:"});
  }

  // Triggers all three sources from a second thread while the bridge belongs to the test's thread,
  // then lets the event loop bring the signals over.
  void observersOnOtherThreadsReachTheGuiThread() {
    ManualMain main;
    DesktopEventBus bus;
    NotificationCenter center;
    Observable<std::string> defaultAgent{"opencode"};
    DesktopEventBridge bridge(DesktopEventBridge::Sources{&bus, &center, &defaultAgent});
    // The spies are attached before the thread starts, so no emission can come too early to be
    // counted.
    QSignalSpy paired(&bridge, &DesktopEventBridge::devicePaired);
    QSignalSpy agent(&bridge, &DesktopEventBridge::activeAgentDidChange);
    QSignalSpy terminal(&bridge, &DesktopEventBridge::terminalUpdated);
    QThread* emittedOn = nullptr;
    connect(&bridge, &DesktopEventBridge::devicePaired, this, [&] { emittedOn = QThread::currentThread(); });
    // The lambda holds references to locals of this test, so the thread must be joined before they
    // go out of scope.
    std::thread poster([&] {
      center.post(Notification{PairingStore::kDevicePairedNotification});
      defaultAgent.set("codex");
      bus.post(DesktopEvent::terminalUpdated);
      main.executor->drain();  // the bus delivers on this thread
    });
    poster.join();
    // wait counts only signals emitted after it is called. Joining ran no event loop, so the
    // queued emission is still to come here.
    QVERIFY(paired.wait(waitLimitMs()));
    QCOMPARE(emittedOn, QThread::currentThread());
    // Waiting for devicePaired does not promise that the other two have arrived, so they are
    // polled for rather than compared at once.
    QUORVANE_TRY_COMPARE(agent.size(), 1);
    QCOMPARE(agent[0][0].toString(), QStringLiteral("codex"));
    QUORVANE_TRY_COMPARE(terminal.size(), 1);
  }

  // Has no assertion: it passes by reaching its end without a delivery touching the deleted
  // bridge.
  void aDestroyedBridgeHearsNothing() {
    ManualMain main;
    DesktopEventBus bus;
    NotificationCenter center;
    Observable<std::string> defaultAgent{"opencode"};
    auto bridge = std::make_unique<DesktopEventBridge>(DesktopEventBridge::Sources{&bus, &center, &defaultAgent});
    // Posted while the bridge lives but drained only after the reset, which covers a delivery
    // already under way at destruction. The later set and post cover subscriptions left behind.
    bus.post(DesktopEvent::terminalUpdated);
    bridge.reset();
    main.executor->drain();
    defaultAgent.set("codex");
    center.post(Notification{PairingStore::kDevicePairedNotification});
    QCoreApplication::sendPostedEvents();  // nothing left to reach a destroyed bridge
  }

  void theExecutorRunsTasksOnTheGuiThreadInOrderUntilClosed() {
    QObject target;
    QtMainExecutor executor(&target);
    std::vector<int> ran;
    std::vector<bool> onMain;
    // Starts as true, so the check below passes only if the thread really ran and was told false.
    bool posterCountsAsMain = true;
    std::thread poster([&] {
      posterCountsAsMain = executor.is_main_thread();
      for (int i = 0; i < 50; ++i) {
        // The index is captured by value because the loop has moved on when the task runs. The
        // vectors need no lock, as the tasks alone fill them, on the GUI thread.
        executor.post([&, i] {
          ran.push_back(i);
          onMain.push_back(executor.is_main_thread());
        });
      }
    });
    poster.join();
    QVERIFY(!posterCountsAsMain);
    // All 50 posts are done, yet no event loop has run since, so a task found here would have run
    // inside post.
    QVERIFY(ran.empty());
    QUORVANE_TRY_COMPARE(ran.size(), std::size_t(50));
    for (int i = 0; i < 50; ++i) QCOMPARE(ran[static_cast<std::size_t>(i)], i);
    QVERIFY(std::all_of(onMain.begin(), onMain.end(), [](bool b) { return b; }));

    executor.close();
    // A task accepted after close would make the size 51 once events are dispatched.
    executor.post([&] { ran.push_back(-1); });
    QCoreApplication::sendPostedEvents();
    QCOMPARE(ran.size(), std::size_t(50));
  }
};

QUORVANE_DESKTOP_TEST(DesktopEventBridgeTest, Gui)
#include "desktop_event_bridge_test.moc"
