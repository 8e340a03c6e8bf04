// The bridge maps each core event and notification to its typed signal and
// drops an event whose payload does not fit its kind; the main-thread
// executor runs core callbacks on the GUI thread, in order, until closed.
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>

#include <any>
#include <map>
#include <thread>

#include "agents/agent_manager.hpp"
#include "app/desktop_event_bridge.hpp"
#include "app/qt_main_executor.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "lan/pairing_store.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

namespace {

// Builds the notification the bridge listens for, with the event name stored as a std::string.
// Without a payload the "payload" key is left out altogether, so a row can tell a missing payload
// from one of the wrong type. Callers wrap the exact type they mean, because std::any matches
// types exactly: a bare literal would be held as a const char*, not a std::string.
Notification busEvent(const std::string& name, std::optional<std::any> payload = std::nullopt) {
  Notification n{std::string(notification_name::desktopEvent), {{"event", std::any(name)}}};
  if (payload) n.user_info["payload"] = *payload;
  return n;
}

using TextMap = std::map<std::string, std::string>;
using AnyMap = std::map<std::string, std::any>;

}  // namespace

// The first test runs a table of notifications through the bridge on one thread, the second posts
// from another thread, and the third drives the executor by itself. All of them rely on work
// staying queued until the test lets events run.
class DesktopEventBridgeTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void eachEventBecomesItsSignal() {
    struct Row {
      const char* name;
      Notification n;
      const char* signal;  // null: dropped
      QString args;        // the signal's arguments, joined with "|"
    };
    // Many events appear with a fitting payload, a wrong one and none, since the outcome differs
    // by event. For "conversations-changed", no payload and an empty map both give an empty id,
    // while a plain string is dropped. For "active-agent-changed", a missing payload is dropped as
    // well. A new event needs a row here and a connection below.
    const Row rows[] = {
        {"terminal", busEvent("terminal-updated"), "terminalUpdated", ""},
        {"agent", busEvent("active-agent-changed", std::any(std::string("codex"))), "activeAgentChanged", "codex"},
        {"agent without text", busEvent("active-agent-changed", std::any(3)), nullptr, ""},
        {"agent without payload", busEvent("active-agent-changed"), nullptr, ""},
        {"runtime", busEvent("runtime-state-changed"), "runtimeStateChanged", ""},
        {"pairing", busEvent("pairing-revealed"), "pairingRevealed", ""},
        {"refresh", busEvent("refresh-agents"), "refreshAgents", ""},
        {"list, no payload", busEvent("conversations-changed"), "conversationsChanged", ""},
        {"list with id", busEvent("conversations-changed", std::any(TextMap{{"id", "conv_1"}})), "conversationsChanged",
         "conv_1"},
        {"list, empty map", busEvent("conversations-changed", std::any(TextMap{})), "conversationsChanged", ""},
        {"list, wrong payload", busEvent("conversations-changed", std::any(std::string("conv_1"))), nullptr, ""},
        {"delta", busEvent("conversation-delta", std::any(ConversationDelta{"conv_1", "cmd_1", "hi", true})),
         "conversationDelta", "conv_1|cmd_1|hi|1"},
        {"delta, wrong payload", busEvent("conversation-delta", std::any(TextMap{{"text", "hi"}})), nullptr, ""},
        {"active conversation", busEvent("active-conversation-changed", std::any(std::string("conv_2"))),
         "activeConversationChanged", "conv_2"},
        {"active conversation, none", busEvent("active-conversation-changed"), "activeConversationChanged", "<none>"},
        {"active conversation, wrong payload", busEvent("active-conversation-changed", std::any(1.5)), nullptr, ""},
        {"setup log", busEvent("env-setup-log", std::any(TextMap{{"task", "nvm"}, {"line", "ok"}})), "envSetupLog",
         "nvm|ok"},
        {"setup log without line", busEvent("env-setup-log", std::any(TextMap{{"task", "nvm"}})), nullptr, ""},
        {"setup done",
         busEvent("env-setup-done",
               std::any(AnyMap{{"task", std::string("node")}, {"ok", false}, {"error", std::string("exit 1")}})),
         "envSetupDone", "node|0|exit 1"},
        {"setup done, ok not a flag",
         busEvent("env-setup-done", std::any(AnyMap{{"task", std::string("node")}, {"ok", std::string("yes")}})), nullptr,
         ""},
        {"unknown event", busEvent("terminal-cleared"), nullptr, ""},
        {"no event name", Notification{std::string(notification_name::desktopEvent), {}}, nullptr, ""},
        {"default agent", Notification{std::string(AgentManager::kActiveAgentDidChange), {{"agentId", std::any(std::string("pi"))}}},
         "activeAgentDidChange", "pi"},
        {"paired", Notification{PairingStore::kDevicePairedNotification, {}}, "devicePaired", ""},
    };

    NotificationCenter center;
    // Declared after the center it is given, so it is destroyed first.
    DesktopEventBridge bridge(center);
    QStringList seen;
    // Writes each signal as "name:args". The colon stays when there are no arguments, so
    // "terminalUpdated:" matches a row whose args are empty.
    auto note = [&seen](const char* name, QString args = {}) { seen << QString::fromLatin1(name) + ":" + args; };
    // All the signals in the table are connected at once, not just the one a row expects, so an
    // event that raises a second or a different signal changes the list and fails its row.
    connect(&bridge, &DesktopEventBridge::terminalUpdated, this, [&] { note("terminalUpdated"); });
    connect(&bridge, &DesktopEventBridge::activeAgentChanged, this, [&](const QString& id) { note("activeAgentChanged", id); });
    connect(&bridge, &DesktopEventBridge::runtimeStateChanged, this, [&] { note("runtimeStateChanged"); });
    connect(&bridge, &DesktopEventBridge::pairingRevealed, this, [&] { note("pairingRevealed"); });
    connect(&bridge, &DesktopEventBridge::refreshAgents, this, [&] { note("refreshAgents"); });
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
    connect(&bridge, &DesktopEventBridge::envSetupDone, this, [&](const QString& task, bool ok, const QString& error) {
      note("envSetupDone", task + "|" + (ok ? "1" : "0") + "|" + error);
    });
    connect(&bridge, &DesktopEventBridge::activeAgentDidChange, this, [&](const QString& id) { note("activeAgentDidChange", id); });
    connect(&bridge, &DesktopEventBridge::devicePaired, this, [&] { note("devicePaired"); });

    for (const Row& row : rows) {
      // Each row starts from an empty list, so the comparison sees only what its own notification
      // caused.
      seen.clear();
      center.post(row.n);
      QVERIFY2(seen.isEmpty(), row.name);  // delivered through the event loop, never inside the post
      // Delivers what is queued at once, without a timed wait. That matters for the dropped rows,
      // where no signal would ever come to end a wait.
      QCoreApplication::sendPostedEvents();
      // A dropped row expects an empty list, others exactly one entry: the delta row expects
      // "conversationDelta:conv_1|cmd_1|hi|1", where the final 1 is the done flag.
      QStringList expected;
      if (row.signal != nullptr) expected << QString::fromLatin1(row.signal) + ":" + row.args;
      QVERIFY2(seen == expected, qPrintable(QString::fromLatin1(row.name) + " got " + seen.join(",")));
    }
  }

  void observersOnOtherThreadsReachTheGuiThread() {
    NotificationCenter center;
    DesktopEventBridge bridge(center);
    QSignalSpy paired(&bridge, &DesktopEventBridge::devicePaired);
    QThread* emittedOn = nullptr;
    connect(&bridge, &DesktopEventBridge::devicePaired, this, [&] { emittedOn = QThread::currentThread(); });
    std::thread poster([&] { center.post(Notification{PairingStore::kDevicePairedNotification, {}}); });
    // Joining first means the post has returned before this thread handles any events. The wait
    // below counts only signals that arrive after it begins, so a signal raised directly inside
    // the post would be missed and the wait would time out.
    poster.join();
    QVERIFY(paired.wait(5000));
    QCOMPARE(emittedOn, QThread::currentThread());
  }

  void theExecutorRunsTasksOnTheGuiThreadInOrderUntilClosed() {
    // Created on the test's thread and declared before the executor that points to it, so it
    // outlives the executor.
    QObject target;
    QtMainExecutor executor(&target);
    // Neither vector has a lock: the tasks that fill them are meant to run on the same thread that
    // reads them.
    std::vector<int> ran;
    std::vector<bool> onMain;
    // Starts as true so that the check after the join passes only if the poster thread really
    // stored false. The join also makes reading it here free of a race.
    bool posterCountsAsMain = true;
    std::thread poster([&] {
      posterCountsAsMain = executor.is_main_thread();
      for (int i = 0; i < 50; ++i) {
        // The index is captured by value because the loop moves on before the task runs. The rest
        // is captured by reference, which holds because the test waits for all 50 tasks while
        // these locals are alive.
        executor.post([&, i] {
          ran.push_back(i);
          onMain.push_back(executor.is_main_thread());
        });
      }
    });
    poster.join();
    QVERIFY(!posterCountsAsMain);
    // No events have been handled on this thread since the posts, so a task that already ran must
    // have run inside post on the poster thread.
    QVERIFY(ran.empty());
    // Keeps handling events until all 50 tasks have run or the macro's time limit passes.
    QTRY_COMPARE(ran.size(), std::size_t(50));
    // Each task pushed its own index, so position i must hold i; two swapped tasks would show up
    // here.
    for (int i = 0; i < 50; ++i) QCOMPARE(ran[static_cast<std::size_t>(i)], i);
    QVERIFY(std::all_of(onMain.begin(), onMain.end(), [](bool b) { return b; }));

    executor.close();
    executor.post([&] { ran.push_back(-1); });
    // Gives a task that was queued despite the close its chance to run. The size must stay at 50,
    // since the late task would have added -1 as a 51st entry.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(ran.size(), std::size_t(50));
  }
};

// Supplies the application object that posted events and the waits above depend on.
QTEST_MAIN(DesktopEventBridgeTest)
#include "desktop_event_bridge_test.moc"
