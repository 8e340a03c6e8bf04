// The state store against a scripted backend: start-up, the core's events
// through the real event bus and bridge, timers on virtual time, newest-wins
// fetches, the send steps and the draft restore, following the effective
// agent, and blocking calls kept off the GUI thread.
#include <algorithm>
#include <memory>
#include <thread>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>


#include "bridge/desktop_core_object.hpp"
#include "bridge/desktop_event_bridge.hpp"
#include "bridge/qt_main_executor.hpp"
#include "base/main_executor.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "lan/pairing_store.hpp"
#include "chat/picker_options.hpp"
#include "state/desktop_app_state.hpp"
#include "support/fake_desktop_backend.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/drain.hpp"
#include "support/manual_background_calls.hpp"
#include "support/manual_scheduler.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using namespace std::chrono_literals;
using test::FakeDesktopBackend;
using test::FakeEnvironmentBackend;
using test::ManualBackgroundCalls;
using test::ManualScheduler;
using quorvane::desktop_test::waitLimitMs;

namespace {

/// Calls recorded by `backend` so far that begin with one of `prefixes`.
std::vector<std::string> callsWith(const FakeDesktopBackend& backend, std::initializer_list<const char*> prefixes) {
  std::vector<std::string> out;
  for (const std::string& c : backend.calls()) {
    for (const char* p : prefixes) {
      if (c.rfind(p, 0) == 0) {
        out.push_back(c);
        break;
      }
    }
  }
  return out;
}

/// One store over fakes; the bridge listens on the process's notification centre.
struct Rig {
  FakeDesktopBackend backend;
  FakeEnvironmentBackend env;
  ManualScheduler scheduler;
  QtPoolCalls calls;
  DesktopEventBus bus;
  DesktopEventBridge bridge{DesktopEventBridge::Sources{.bus = &bus}};
  DesktopAppState state{backend, env, calls, scheduler, &bridge};

  Rig() {
    backend.status.runtimeState = "online";
    backend.status.activeAgentId = "opencode";
    backend.status.agents = {{"opencode", "OpenCode", true, true, {}, {}}, {"codex", "Codex CLI", true, false, {}, {}}};
    backend.terminals = {TerminalAgentStateDTO{"opencode", "OpenCode", {}, "idle"}};
  }
  // Every job ends while the bus its calls may post on is still there, even
  // when a test stopped early with a call held.
  ~Rig() {
    backend.releaseAll();
    calls.waitForDone();
  }

  /// Posts on the bus the bridge follows.
  void post(DesktopEvent event, DesktopEventPayload payload = {}) { bus.post(event, std::move(payload)); }

  void startAndLoad() {
    state.start();
    QUORVANE_TRY_VERIFY(!state.loading());
  }
  void addConversation(const ConversationDetail& d) {
    backend.edit([&](FakeDesktopBackend& b) {
      b.details[d.id] = d;
      b.conversations.push_back(test::summaryOf(d));
    });
  }
  /// Calls recorded so far that begin with one of `prefixes`.
  std::vector<std::string> callsOf(std::initializer_list<const char*> prefixes) const {
    return callsWith(backend, prefixes);
  }
};

/// A store over fakes whose background jobs run only when the test says,
/// in the order it says: a slow call is one whose job has not run yet.
struct ManualRig {
  FakeDesktopBackend backend;
  FakeEnvironmentBackend env;
  ManualScheduler scheduler;
  ManualBackgroundCalls calls;
  DesktopAppState state{backend, env, calls, scheduler, nullptr};

  ManualRig() {
    env.completed = true;
    backend.status.runtimeState = "online";
    backend.status.activeAgentId = "opencode";
    backend.status.agents = {{"opencode", "OpenCode", true, true, {}, {}}, {"codex", "Codex CLI", true, false, {}, {}}};
    backend.terminals = {TerminalAgentStateDTO{"opencode", "OpenCode", {}, "idle"}};
    for (const char* id : {"conv_A", "conv_B", "conv_new"}) {
      ConversationDetail d = test::makeConversation(id, "opencode", 2);
      backend.details[d.id] = d;
      backend.conversations.push_back(test::summaryOf(d));
    }
  }
  void startAndLoad() {
    state.start();
    QVERIFY(test::drain(calls));
    QVERIFY(!state.loading());
  }
  /// Runs the queued jobs newest first, as a pool may finish them, and
  /// delivers their answers, until nothing is left.
  void runNewestFirst() {
    for (int round = 0; round < 200; ++round) {
      QCoreApplication::sendPostedEvents();
      if (calls.pending() == 0) return;
      calls.runAt(calls.pending() - 1);
    }
    QFAIL("jobs keep coming");
  }
};

/// The threads of this process now.
int threadCount() {
  QDir tasks(QStringLiteral("/proc/self/task"));
  return static_cast<int>(tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

QString joined(const std::vector<std::string>& v) {
  QStringList l;
  for (const std::string& s : v) l << QString::fromStdString(s);
  return l.join(QStringLiteral(" | "));
}

// Makes one choice of a sequence table on `state`: "open <id>", "switch
// <agent>", "send <text>", "stop" or "new"; false for any other action.
bool makeChoice(DesktopAppState& state, const QString& action) {
  const QString arg = action.section(QLatin1Char(' '), 1);
  if (action.startsWith(QLatin1String("open "))) {
    state.openConversation(arg);
  } else if (action.startsWith(QLatin1String("switch "))) {
    state.switchAgent(arg);
  } else if (action.startsWith(QLatin1String("send "))) {
    state.setDraftText(arg);
    state.submitDraft();
  } else if (action == QLatin1String("stop")) {
    state.stopGeneration();
  } else if (action == QLatin1String("new")) {
    state.newConversation();
  } else {
    return false;
  }
  return true;
}

}  // namespace

class DesktopAppStateTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    executor_ = std::make_shared<QtMainExecutor>(&mainTarget_);
    previous_ = set_main_executor(executor_);
  }
  void cleanupTestCase() {
    executor_->close();
    set_main_executor(previous_);
  }

  void initialLoadReopensTheCoreActiveConversationThenOpensTheWizard() {
    Rig rig;
    rig.addConversation(test::makeConversation("conv_A", "codex", 3));
    rig.backend.status.activeConversationId = "conv_A";
    rig.startAndLoad();
    QCOMPARE(rig.state.snapshot().activeConvId, std::optional<std::string>("conv_A"));
    QVERIFY(rig.state.snapshot().activeConv.has_value());
    QCOMPARE(rig.state.messageModel()->rowCount(), 3);
    QCOMPARE(rig.state.effectiveAgentIdText(), QStringLiteral("codex"));
    QVERIFY(rig.state.setupWizardOpen());
    QVERIFY(!rig.state.setupCompleted());
    for (const char* once : {"getStatus", "getTerminalState", "getPairingInfo", "getApprovalMode",
                             "listConversations true", "getConversation conv_A"}) {
      QVERIFY2(rig.backend.count(once) == 1, once);
    }
  }

  void initialLoadEdgeCases() {
    struct Row {
      const char* name;
      std::optional<std::string> activeConversation;
      bool completed;
      bool skipped;
      bool expectOpen;
      bool expectWizard;
    };
    const Row rows[] = {
        {"no active conversation", std::nullopt, false, false, false, true},
        {"empty active conversation", std::string(), true, false, false, false},
        {"unreadable conversation keeps the id", std::string("conv_gone"), false, true, true, false},
    };
    for (const Row& row : rows) {
      Rig rig;
      rig.backend.status.activeConversationId = row.activeConversation;
      rig.env.completed = row.completed;
      rig.env.skipped = row.skipped;
      rig.startAndLoad();
      QVERIFY2(rig.state.snapshot().activeConvId.has_value() == row.expectOpen, row.name);
      QVERIFY2(!rig.state.snapshot().activeConv.has_value(), row.name);
      QVERIFY2(rig.state.setupWizardOpen() == row.expectWizard, row.name);
      QVERIFY2(rig.state.setupCompleted() == row.completed, row.name);
    }
  }

  // At launch the load and the core object's first value both ask for the
  // status; the second waits behind the first. Whatever order the answers
  // come back in, the load reopens the conversation the core names, and it
  // never decides on a status it dropped.
  void everyLaunchReopensTheActiveConversationWhateverOrderTheAnswersArriveIn() {
    enum Job { firstStatus, terminals, pairing, approvalMode, conversations, secondStatus };
    std::vector<int> order = {firstStatus, terminals, pairing, approvalMode, conversations, secondStatus};
    int launches = 0;
    do {
      FakeDesktopBackend backend;
      backend.status.runtimeState = "online";
      backend.status.activeAgentId = "opencode";
      backend.status.activeConversationId = "conv_A";
      ConversationDetail a = test::makeConversation("conv_A", "opencode", 2);
      backend.details["conv_A"] = a;
      backend.conversations = {test::summaryOf(a)};
      FakeEnvironmentBackend env;
      env.completed = true;
      ManualScheduler scheduler;
      ManualBackgroundCalls calls;
      DesktopCoreObject coreObject(nullptr);
      DesktopAppState state(backend, env, calls, scheduler, nullptr, &coreObject);
      bool decidedWithoutStatus = false;
      connect(&state, &DesktopAppState::loadingChanged, &state, [&] {
        if (!state.snapshot().status) decidedWithoutStatus = true;
      });

      // The core object's status read can only run once the first has answered.
      if (std::find(order.begin(), order.end(), secondStatus) < std::find(order.begin(), order.end(), firstStatus)) {
        continue;
      }
      state.start();
      QCOMPARE(calls.pending(), 5);  // the five reads of the load; the core object's status waits
      // Answers arrive one at a time in this launch's order; the jobs not yet
      // run stay at the front of the queue in the order they were queued.
      std::vector<int> waiting = {firstStatus, terminals, pairing, approvalMode, conversations};
      for (int job : order) {
        const auto at = std::find(waiting.begin(), waiting.end(), job);
        QVERIFY(at != waiting.end());
        calls.runAt(static_cast<int>(at - waiting.begin()));
        waiting.erase(at);
        QCoreApplication::processEvents();
        if (job == firstStatus) waiting.push_back(secondStatus);  // its turn now
      }
      for (int round = 0; round < 20 && (state.loading() || calls.pending() > 0); ++round) {
        calls.runAll();
        QCoreApplication::processEvents();
      }
      const QString tag = QStringLiteral("launch %1").arg(launches);
      QVERIFY2(!state.loading(), qPrintable(tag));
      QVERIFY2(!decidedWithoutStatus, qPrintable(tag));
      QVERIFY2(state.snapshot().activeConvId == std::optional<std::string>("conv_A"), qPrintable(tag));
      QVERIFY2(state.snapshot().activeConv.has_value(), qPrintable(tag));
      QCOMPARE(state.messageModel()->rowCount(), 2);
      ++launches;
    } while (std::next_permutation(order.begin(), order.end()));
    QCOMPARE(launches, 360);
  }

  // The live reply of a busy conversation turns the thinking row into the
  // streaming one; views bound to the two flags are told at each change.
  void theLiveReplyAnnouncesTheStreamingFlags() {
    Rig rig;
    rig.addConversation(test::makeConversation("conv_A", "opencode", 1, std::string("cmd_1")));
    rig.startAndLoad();
    rig.state.openConversation(QStringLiteral("conv_A"));
    QUORVANE_TRY_VERIFY(rig.state.snapshot().activeConv.has_value());
    QUORVANE_TRY_VERIFY(rig.state.showThinkingNow());
    QVERIFY(!rig.state.isStreamingNow());

    // What a view bound to the flags last heard.
    std::pair<bool, bool> seen{false, true};
    connect(rig.state.composerView(), &StoreComposer::chatFlagsChanged, &rig.state,
            [&] { seen = {rig.state.isStreamingNow(), rig.state.showThinkingNow()}; });
    rig.post(DesktopEvent::conversationDelta, ConversationDelta{"conv_A", "cmd_1", "partial", false});
    QUORVANE_TRY_COMPARE(rig.state.messageModel()->rowCount(), 2);
    QVERIFY(rig.state.isStreamingNow());
    QCOMPARE(seen, std::make_pair(true, false));

    // The answer is stored: the slot ends and the flags follow.
    TranscriptEntryDTO answer{"assistant", "done", std::nullopt, std::string("cmd_1"), 5000};
    rig.backend.edit([&](FakeDesktopBackend& b) {
      b.details["conv_A"].messages.push_back(answer);
      b.details["conv_A"].latestCommandId.reset();
    });
    rig.state.fetchConversation(QStringLiteral("conv_A"));
    QUORVANE_TRY_VERIFY(!rig.state.snapshot().streaming.has_value());
    QCOMPARE(seen, std::make_pair(false, false));
  }

  void eachCoreEventChangesTheStore() {
    Rig rig;
    rig.addConversation(test::makeConversation("conv_A", "opencode", 2));
    rig.startAndLoad();
    rig.backend.clearCalls();

    // terminal-updated: the terminals are read again.
    rig.backend.edit([](FakeDesktopBackend& b) { b.terminals[0].status = "running"; });
    rig.post(DesktopEvent::terminalUpdated);
    QUORVANE_TRY_VERIFY(rig.state.isBusyNow());

    // active-agent-changed: the new chat's agent follows, terminals reload.
    rig.post(DesktopEvent::activeAgentChanged, ActiveAgentChange{"codex"});
    QUORVANE_TRY_COMPARE(rig.state.draftAgentIdText(), QStringLiteral("codex"));
    QUORVANE_TRY_COMPARE(rig.backend.count("getTerminalState"), 2);

    // runtime-state-changed: the status is read again.
    rig.backend.edit([](FakeDesktopBackend& b) { b.status.runtimeState = "offline"; b.status.activeAgentId = ""; });
    rig.post(DesktopEvent::runtimeStateChanged);
    QUORVANE_TRY_COMPARE(rig.state.runtimeStateText(), QStringLiteral("offline"));
    QCOMPARE(rig.state.draftAgentIdText(), QStringLiteral("codex"));  // an empty active agent changes nothing

    // pairing-revealed: settings open on pairing, pairing reloads.
    rig.backend.edit([](FakeDesktopBackend& b) { b.pairing.code = "424242"; });
    rig.post(DesktopEvent::pairingRevealed);
    QUORVANE_TRY_VERIFY(rig.state.settingsOpen());
    QCOMPARE(rig.state.settingsSectionText(), QStringLiteral("pairing"));
    QUORVANE_TRY_COMPARE(rig.state.pairingCode(), QStringLiteral("424242"));

    // refresh-agents: status, then terminals, in that order.
    rig.backend.clearCalls();
    rig.post(DesktopEvent::refreshAgents);
    QUORVANE_TRY_COMPARE(rig.callsOf({"getStatus", "getTerminalState"}),
                         (std::vector<std::string>{"getStatus", "getTerminalState"}));

    // conversations-changed with nothing open: the list only.
    rig.backend.clearCalls();
    rig.post(DesktopEvent::conversationsChanged);
    QUORVANE_TRY_COMPARE(rig.backend.count("listConversations true"), 1);

    // active-conversation-changed with an id: opened and fetched.
    rig.post(DesktopEvent::activeConversationChanged, ConversationRef{"conv_A"});
    QUORVANE_TRY_VERIFY(rig.state.snapshot().activeConv.has_value());
    QCOMPARE(rig.state.activeConvIdText(), QStringLiteral("conv_A"));

    // conversations-changed with one open: the list, then the open conversation.
    rig.backend.clearCalls();
    rig.post(DesktopEvent::conversationsChanged, ConversationRef{"conv_A"});
    QUORVANE_TRY_COMPARE(rig.backend.count("getConversation conv_A"), 1);
    QCOMPARE(rig.backend.count("listConversations true"), 1);

    // conversation-delta: a slot; the same command replaces its text; another replaces the slot.
    rig.post(DesktopEvent::conversationDelta, ConversationDelta{"conv_A", "cmd_1", "par", false});
    rig.post(DesktopEvent::conversationDelta, ConversationDelta{"conv_B", "cmd_1", "partial", false});
    QUORVANE_TRY_VERIFY(rig.state.snapshot().streaming.has_value());
    QUORVANE_TRY_COMPARE(rig.state.snapshot().streaming->text, std::string("partial"));
    QCOMPARE(rig.state.snapshot().streaming->convId, std::string("conv_A"));
    QCOMPARE(rig.state.messageModel()->rowCount(), 3);  // the live row follows the transcript
    rig.post(DesktopEvent::conversationDelta, ConversationDelta{"", "cmd_9", "ignored", false});
    rig.post(DesktopEvent::conversationDelta, ConversationDelta{"conv_A", "cmd_2", "next", true});
    QUORVANE_TRY_COMPARE(rig.state.snapshot().streaming->commandId, std::string("cmd_2"));
    QCOMPARE(rig.state.snapshot().streaming->text, std::string("next"));

    // Events that do not fit their kind, and setup events, change nothing.
    const std::string agentBefore = rig.state.snapshot().draftAgentId;
    rig.backend.clearCalls();
    rig.post(DesktopEvent::activeAgentChanged, ConversationRef{"42"});
    rig.post(DesktopEvent::activeConversationChanged, ActiveAgentChange{"7.5"});
    rig.post(DesktopEvent::conversationDelta, ConversationRef{"not a delta"});
    rig.post(DesktopEvent::conversationsChanged, EnvSetupLog{"3", ""});
    rig.post(DesktopEvent::envSetupLog, EnvSetupLog{"nvm", "x"});
    rig.post(DesktopEvent::envSetupDone, EnvSetupDone{"nvm", true, std::string()});
    rig.post(DesktopEvent::pairingRevealed);  // a marker: everything above was handled before it
    QUORVANE_TRY_COMPARE(rig.backend.count("getPairingInfo"), 1);
    QCOMPARE(rig.state.snapshot().draftAgentId, agentBefore);
    QCOMPARE(rig.state.activeConvIdText(), QStringLiteral("conv_A"));
    QCOMPARE(rig.state.snapshot().streaming->commandId, std::string("cmd_2"));
    QCOMPARE(joined(rig.callsOf({"getTerminalState", "listConversations", "getConversation"})), QString());

    // active-conversation-changed without payload: the conversation closes.
    rig.post(DesktopEvent::activeConversationChanged);
    QUORVANE_TRY_VERIFY(!rig.state.snapshot().activeConvId.has_value());
    QVERIFY(!rig.state.snapshot().activeConv.has_value());

    // A phone paired: the count rises by one per notification.
    NotificationCenter::default_center().post(Notification{PairingStore::kDevicePairedNotification});
    NotificationCenter::default_center().post(Notification{PairingStore::kDevicePairedNotification});
    QUORVANE_TRY_COMPARE(rig.state.pairingSuccessCount(), qint64(2));
  }

  void aFetchWithTheSlotsCommandEndsTheLiveReply() {
    Rig rig;
    ConversationDetail a = test::makeConversation("conv_A", "opencode", 1);
    rig.addConversation(a);
    rig.startAndLoad();
    rig.state.openConversation(QStringLiteral("conv_A"));
    QUORVANE_TRY_VERIFY(rig.state.snapshot().activeConv.has_value());
    rig.post(DesktopEvent::conversationDelta, ConversationDelta{"conv_A", "cmd_1", "live", false});
    QUORVANE_TRY_COMPARE(rig.state.messageModel()->rowCount(), 2);

    rig.state.fetchConversation(QStringLiteral("conv_A"));  // no message of cmd_1 yet: the slot stays
    QUORVANE_TRY_COMPARE(rig.backend.count("getConversation conv_A"), 2);
    QTest::qWait(0);
    QVERIFY(rig.state.snapshot().streaming.has_value());

    TranscriptEntryDTO answer{"assistant", "done", std::nullopt, std::string("cmd_1"), 5000};
    rig.backend.edit([&](FakeDesktopBackend& b) { b.details["conv_A"].messages.push_back(answer); });
    rig.state.fetchConversation(QStringLiteral("conv_A"));
    QUORVANE_TRY_VERIFY(!rig.state.snapshot().streaming.has_value());
    QCOMPARE(rig.state.messageModel()->rowCount(), 2);
  }

  void timersRunOnVirtualTime() {
    Rig rig;
    ConversationDetail a = test::makeConversation("conv_A", "opencode", 1, std::string("cmd_1"));
    rig.addConversation(a);
    rig.startAndLoad();
    rig.state.start();  // a second start adds nothing
    QCOMPARE(rig.scheduler.activeTimers(), 2);
    QCOMPARE(rig.backend.count("getStatus"), 1);
    rig.backend.clearCalls();

    rig.scheduler.advance(1999ms);
    QTest::qWait(0);
    QCOMPARE(rig.backend.count("getTerminalState"), 0);
    rig.scheduler.advance(1ms);
    QUORVANE_TRY_COMPARE(rig.backend.count("getTerminalState"), 1);
    test::drain(rig.calls);  // a tick starts no call while the last one's answer is out
    rig.scheduler.advance(2999ms);  // t = 4999
    QUORVANE_TRY_COMPARE(rig.backend.count("getTerminalState"), 2);
    QCOMPARE(rig.backend.count("getStatus"), 0);
    rig.scheduler.advance(1ms);  // t = 5000: status, security and the list, each on its own
    QUORVANE_TRY_COMPARE(rig.callsOf({"getStatus", "getPairingInfo", "getApprovalMode", "listConversations"}).size(),
                         std::size_t(4));
    for (const char* read : {"getStatus", "getPairingInfo", "getApprovalMode", "listConversations true"}) {
      QVERIFY2(rig.backend.count(read) == 1, read);
    }
    QCOMPARE(rig.backend.count("getConversation conv_A"), 0);  // the 5 s timer never fetches the open conversation

    // A busy open conversation: one fetch at once, then every 0.7 s.
    rig.state.syncFollowedState();
    rig.state.openConversation(QStringLiteral("conv_A"));
    QUORVANE_TRY_VERIFY(rig.state.busyPolling());
    QUORVANE_TRY_COMPARE(rig.backend.count("getConversation conv_A"), 2);  // the open's fetch and the busy one
    test::drain(rig.calls);
    rig.scheduler.advance(700ms);
    QUORVANE_TRY_COMPARE(rig.backend.count("getConversation conv_A"), 3);
    test::drain(rig.calls);
    rig.scheduler.advance(700ms);
    QUORVANE_TRY_COMPARE(rig.backend.count("getConversation conv_A"), 4);
    test::drain(rig.calls);

    // The answer is in: the next fetch finds it idle and polling stops.
    rig.backend.edit([](FakeDesktopBackend& b) { b.details["conv_A"].latestCommandId.reset(); });
    rig.scheduler.advance(700ms);
    QUORVANE_TRY_VERIFY(!rig.state.busyPolling());
    const int fetches = rig.backend.count("getConversation conv_A");
    rig.scheduler.advance(2100ms);
    QTest::qWait(0);
    QCOMPARE(rig.backend.count("getConversation conv_A"), fetches);
    QCOMPARE(rig.scheduler.activeTimers(), 2);
  }

  // The 2 s terminal refresh runs only while terminal output can change or
  // is shown: the dock open, an agent's terminal running, or a command in
  // flight in some conversation. Otherwise the terminals are read on events.
  void terminalTimerRunsOnlyWhileTerminalsCanChange() {
    Rig rig;
    rig.startAndLoad();
    QVERIFY(!rig.state.terminalPolling());
    QCOMPARE(rig.scheduler.activeTimers(), 1);  // the 5 s refresh
    rig.backend.clearCalls();
    rig.scheduler.advance(6000ms);
    QUORVANE_TRY_COMPARE(rig.backend.count("listConversations true"), 1);
    QCOMPARE(rig.backend.count("getTerminalState"), 0);

    struct Row {
      const char* name;
      std::function<void(Rig&)> on;
      std::function<void(Rig&)> off;
      bool readsAtOnce;
    };
    const std::vector<Row> rows = {
        {"dock open", [](Rig& r) { r.state.setDockOpen(true); }, [](Rig& r) { r.state.setDockOpen(false); }, true},
        {"terminal running",
         [](Rig& r) {
           r.backend.edit([](FakeDesktopBackend& b) { b.terminals[0].status = "running"; });
           r.post(DesktopEvent::terminalUpdated);
         },
         [](Rig& r) {
           r.backend.edit([](FakeDesktopBackend& b) { b.terminals[0].status = "idle"; });
           r.post(DesktopEvent::terminalUpdated);
         },
         false},
        {"command in flight",
         [](Rig& r) {
           r.addConversation(test::makeConversation("conv_R", "codex", 1, std::string("cmd_9")));
           r.post(DesktopEvent::conversationsChanged);
         },
         [](Rig& r) {
           r.backend.edit([](FakeDesktopBackend& b) {
             for (ConversationSummary& c : b.conversations) c.latest_command_id.reset();
           });
           r.post(DesktopEvent::conversationsChanged);
         },
         true},
    };
    for (const Row& row : rows) {
      const int before = rig.backend.count("getTerminalState");
      row.on(rig);
      QUORVANE_TRY_VERIFY2(rig.state.terminalPolling(), row.name);
      if (row.readsAtOnce) QUORVANE_TRY_COMPARE(rig.backend.count("getTerminalState"), before + 1);
      test::drain(rig.calls);
      const int started = rig.backend.count("getTerminalState");
      rig.scheduler.advance(2000ms);
      QUORVANE_TRY_COMPARE(rig.backend.count("getTerminalState"), started + 1);
      test::drain(rig.calls);
      rig.scheduler.advance(2000ms);
      QUORVANE_TRY_COMPARE(rig.backend.count("getTerminalState"), started + 2);

      row.off(rig);
      QUORVANE_TRY_VERIFY2(!rig.state.terminalPolling(), row.name);
      QTest::qWait(0);
      const int stopped = rig.backend.count("getTerminalState");
      rig.scheduler.advance(6000ms);
      QTest::qWait(0);
      QCOMPARE(rig.backend.count("getTerminalState"), stopped);
      QCOMPARE(rig.scheduler.activeTimers(), 1);
    }
  }

  // A terminal poll that brings only new output lines changes the terminals
  // and nothing the composer, the chat column or the toolbar read: no
  // grouped value, no toolbar option list announces a change.
  void terminalLinesAloneLeaveTheComposerQuiet() {
    Rig rig;
    rig.backend.terminals[0].status = "running";  // busy, and the 2 s poll runs
    rig.startAndLoad();
    QVERIFY(rig.state.terminalPolling());
    QVERIFY(rig.state.isBusyNow());
    ComposerToolbarOptions toolbar;
    toolbar.attach(&rig.state, nullptr);
    QTest::qWait(0);

    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (QObject* reader : std::initializer_list<QObject*>{
             rig.state.composerView(), rig.state.activeConvView(), rig.state.statusView(), &toolbar,
             toolbar.agents(), toolbar.models(), toolbar.approvals()}) {
      const QMetaObject* meta = reader->metaObject();
      for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() != QMetaMethod::Signal) continue;
        spies.push_back(std::make_unique<QSignalSpy>(reader, meta->method(i)));
      }
    }
    QVERIFY(spies.size() > 10);
    QSignalSpy terminals(&rig.state, &DesktopAppState::terminalsChanged);
    for (int poll = 1; poll <= 2; ++poll) {
      rig.backend.edit([poll](FakeDesktopBackend& b) {
        b.terminals[0].outputLines.push_back({poll, "line " + std::to_string(poll), "normal"});
      });
      rig.scheduler.advance(2000ms);
      QUORVANE_TRY_COMPARE(terminals.count(), poll);
    }
    for (const auto& spy : spies) {
      QVERIFY2(spy->count() == 0, spy->signal().constData());
    }

    // The same poll with a change the composer shows is announced.
    QSignalSpy busy(rig.state.composerView(), &StoreComposer::busyChanged);
    rig.backend.edit([](FakeDesktopBackend& b) { b.terminals[0].status = "idle"; });
    rig.scheduler.advance(2000ms);
    QUORVANE_TRY_COMPARE(busy.count(), 1);
    QVERIFY(!rig.state.isBusyNow());
  }

  void aStaleFetchNeverShows() {
    Rig rig;
    rig.addConversation(test::makeConversation("conv_A", "opencode", 4, std::string("cmd_a")));
    rig.addConversation(test::makeConversation("conv_B", "opencode", 2));
    rig.startAndLoad();
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);

    rig.backend.hold("getConversation conv_A");
    rig.state.openConversation(QStringLiteral("conv_A"));
    QVERIFY2(rig.backend.waitHeld("getConversation conv_A"), qPrintable(joined(rig.backend.calls())));
    rig.state.openConversation(QStringLiteral("conv_B"));
    QUORVANE_TRY_VERIFY(rig.state.snapshot().activeConv.has_value());
    QCOMPARE(rig.state.snapshot().activeConv->id, std::string("conv_B"));

    rig.backend.release("getConversation conv_A");  // A's answer arrives last
    QUORVANE_TRY_COMPARE(finished.count(), 2);
    QCOMPARE(rig.state.snapshot().activeConv->id, std::string("conv_B"));
    QCOMPARE(rig.state.messageModel()->rowCount(), 2);
    QCOMPARE(rig.state.messageModel()->messages().front().id, std::string("conv_B_0"));
  }

  // Opening A then B where A's activation is slow: A's late step must not
  // displace B's fetch, or B would never show.
  void aLateActivationOfAnEarlierOpenDoesNotHideTheOpenConversation() {
    Rig rig;
    rig.addConversation(test::makeConversation("conv_A", "opencode", 4));
    rig.addConversation(test::makeConversation("conv_B", "opencode", 2));
    rig.startAndLoad();
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);

    rig.backend.hold("activateConversation conv_A");
    rig.state.openConversation(QStringLiteral("conv_A"));
    QVERIFY(rig.backend.waitHeld("activateConversation conv_A"));
    rig.backend.hold("getConversation conv_B");
    rig.state.openConversation(QStringLiteral("conv_B"));

    // B's activation waits for A's; A's step ends before B's fetch began.
    rig.backend.release("activateConversation conv_A");
    QVERIFY(rig.backend.waitHeld("getConversation conv_B"));
    QUORVANE_TRY_COMPARE(finished.count(), 1);
    rig.backend.release("getConversation conv_B");
    QUORVANE_TRY_COMPARE(finished.count(), 2);
    QVERIFY(rig.state.snapshot().activeConv.has_value());
    QCOMPARE(rig.state.snapshot().activeConv->id, std::string("conv_B"));
    QCOMPARE(rig.state.messageModel()->rowCount(), 2);
  }

  // Opening conversations, switching the agent, sending and stopping reach
  // the core in the order the user made them, however the workers finish
  // their jobs: the core and the window end on the last choice, a new chat
  // goes to the agent chosen before it, and Stop acts on the conversation
  // opened just before it.
  void focusCallsReachTheCoreInTheUsersOrder_data() {
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("coreCalls");
    QTest::addColumn<QString>("endsOn");
    QTest::newRow("open A, open B") << QStringList{"open conv_A", "open conv_B"}
                                    << QStringList{"activateConversation conv_A", "activateConversation conv_B"}
                                    << "conv_B";
    QTest::newRow("open A, open B, stop")
        << QStringList{"open conv_A", "open conv_B", "stop"}
        << QStringList{"activateConversation conv_A", "activateConversation conv_B", "stopActiveCommand"} << "conv_B";
    QTest::newRow("switch to codex, open A")
        << QStringList{"switch codex", "open conv_A"}
        << QStringList{"switchActiveAgent codex", "activateConversation conv_A"} << "conv_A";
    QTest::newRow("switch to codex, send in a new chat")
        << QStringList{"switch codex", "send hi"}
        << QStringList{"switchActiveAgent codex", "sendCommand hi conv=- workdir=- mode=-"} << "conv_new";
    QTest::newRow("open A, send") << QStringList{"open conv_A", "send hi"}
                                  << QStringList{"activateConversation conv_A",
                                                 "sendCommand hi conv=conv_A workdir=- mode=-"}
                                  << "conv_A";
    QTest::newRow("open B, switch to codex, open A")
        << QStringList{"open conv_B", "switch codex", "open conv_A"}
        << QStringList{"activateConversation conv_B", "switchActiveAgent codex", "activateConversation conv_A"}
        << "conv_A";
  }
  void focusCallsReachTheCoreInTheUsersOrder() {
    QFETCH(QStringList, actions);
    QFETCH(QStringList, coreCalls);
    QFETCH(QString, endsOn);
    ManualRig rig;
    rig.startAndLoad();
    rig.backend.clearCalls();
    for (const QString& action : actions) QVERIFY(makeChoice(rig.state, action));
    rig.runNewestFirst();
    QCOMPARE(joined(callsWith(rig.backend,
                              {"activateConversation", "switchActiveAgent", "sendCommand", "stopActiveCommand"})),
             coreCalls.join(QStringLiteral(" | ")));
    std::optional<std::string> coreOpen;
    rig.backend.edit([&](FakeDesktopBackend& b) { coreOpen = b.status.activeConversationId; });
    QCOMPARE(coreOpen, std::optional<std::string>(endsOn.toStdString()));
    QCOMPARE(rig.state.snapshot().activeConvId, std::optional<std::string>(endsOn.toStdString()));
    QVERIFY(rig.state.snapshot().activeConv.has_value());
    QCOMPARE(rig.state.snapshot().activeConv->id, endsOn.toStdString());
  }

  // The window shows each focus choice when the user makes it, and the core
  // follows in the same order, while the first core call is held (as during
  // an agent scan). No answer, and no event the store's own calls cause,
  // moves the window off a later choice; a message goes where the window
  // showed at Enter. The core's events come as the core posts them.
  void theWindowShowsEachChoiceAtOnceAndTheCoreFollows_data() {
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("shownAtOnce");  // the open conversation right after the actions; "" a new chat
    QTest::addColumn<QString>("agentAtOnce");  // the window's agent then; "" not checked
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("coreAgent");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("stopped");
    const QString none;
    QTest::newRow("switch, then open a conversation of the first agent")
        << QStringList{"switch codex", "open conv_A"} << "switchActiveAgent codex" << "conv_A" << none << "conv_A"
        << "opencode" << "conv_A" << "codex" << QStringList{} << QStringList{};
    QTest::newRow("switch there and back")
        << QStringList{"switch codex", "switch opencode"} << "switchActiveAgent codex" << none << "opencode" << none
        << "opencode" << "conv_X" << "opencode" << QStringList{} << QStringList{};
    QTest::newRow("open, then New Chat")
        << QStringList{"open conv_B", "new"} << "activateConversation conv_B" << none << "opencode" << none
        << "opencode" << "conv_B" << "opencode" << QStringList{} << QStringList{};
    QTest::newRow("switch, then send")
        << QStringList{"switch codex", "send hi"} << "switchActiveAgent codex" << none << "codex" << "conv_new"
        << "codex" << "conv_new" << "codex" << QStringList{"sendCommand hi conv=- workdir=- mode=-"}
        << QStringList{};
    QTest::newRow("open A, open B, Stop")
        << QStringList{"open conv_A", "open conv_B", "stop"} << "activateConversation conv_A" << "conv_B" << none
        << "conv_B" << "opencode" << "conv_B" << "opencode" << QStringList{} << QStringList{"conv_B"};
    QTest::newRow("open, then send")
        << QStringList{"open conv_B", "send hi"} << "activateConversation conv_B" << "conv_B" << none << "conv_B"
        << "opencode" << "conv_B" << "opencode" << QStringList{"sendCommand hi conv=conv_B workdir=- mode=-"}
        << QStringList{};
    QTest::newRow("send, then open another")
        << QStringList{"send hi", "open conv_A"} << "sendCommand hi conv=conv_X workdir=- mode=-" << "conv_A"
        << none << "conv_A" << "opencode" << "conv_A" << "opencode"
        << QStringList{"sendCommand hi conv=conv_X workdir=- mode=-"} << QStringList{};
    QTest::newRow("send in a new chat, then New Chat")
        << QStringList{"new", "send hi", "new"} << "sendCommand hi conv=- workdir=- mode=-" << none << "opencode"
        << none << "opencode" << "conv_new" << "opencode" << QStringList{"sendCommand hi conv=- workdir=- mode=-"}
        << QStringList{};
    // Not read yet, the conversation shows the new chat's agent: picking
    // that one does nothing at all; picking the conversation's own agent
    // switches and keeps it open.
    QTest::newRow("open a conversation not read yet, then pick the agent shown")
        << QStringList{"open conv_C", "switch opencode"} << "getConversation conv_C" << "conv_C" << "opencode"
        << "conv_C" << "codex" << "conv_C" << "opencode" << QStringList{} << QStringList{};
    QTest::newRow("open a conversation not read yet, then pick its own agent")
        << QStringList{"open conv_C", "switch codex"} << "getConversation conv_C" << "conv_C" << "codex" << "conv_C"
        << "codex" << "conv_C" << "codex" << QStringList{} << QStringList{};
    QTest::newRow("switch, then a status read answers first")
        << QStringList{"switch codex", "status"} << "switchActiveAgent codex" << none << "codex" << none << "codex"
        << "conv_X" << "codex" << QStringList{} << QStringList{};
  }
  void theWindowShowsEachChoiceAtOnceAndTheCoreFollows() {
    QFETCH(QStringList, actions);
    QFETCH(QString, held);
    QFETCH(QString, shownAtOnce);
    QFETCH(QString, agentAtOnce);
    QFETCH(QString, window);
    QFETCH(QString, agent);
    QFETCH(QString, core);
    QFETCH(QString, coreAgent);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, stopped);
    Rig rig;
    rig.backend.events = &rig.bus;
    for (const char* id : {"conv_X", "conv_A", "conv_B"}) rig.addConversation(test::makeConversation(id, "opencode", 2));
    rig.addConversation(test::makeConversation("conv_C", "codex", 2));
    rig.addConversation(test::makeConversation("conv_new", "codex", 1));
    rig.startAndLoad();
    // Every core event posted so far has been handled once a marker posted
    // after them has come through.
    int markers = 0;
    QSignalSpy marks(&rig.bridge, &DesktopEventBridge::envSetupLog);
    auto settle = [&] {
      rig.post(DesktopEvent::envSetupLog, EnvSetupLog{"marker", std::to_string(++markers)});
      QUORVANE_TRY_COMPARE(marks.count(), markers);
    };
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);
    rig.state.openConversation(QStringLiteral("conv_X"));
    QUORVANE_TRY_COMPARE(finished.count(), 1);
    settle();
    QCOMPARE(rig.state.snapshot().activeConv->id, std::string("conv_X"));
    rig.backend.clearCalls();
    finished.clear();

    auto shown = [&] { return QString::fromStdString(rig.state.snapshot().activeConvId.value_or("")); };
    rig.backend.hold(held.toStdString());
    int finishing = 0;
    bool heldArrived = false;
    for (const QString& action : actions) {
      if (action == QLatin1String("new")) --finishing;  // New Chat reports no finished operation
      // Picking the agent the chat shows does nothing at all.
      if (action.startsWith(QLatin1String("switch ")) &&
          rig.state.effectiveAgentIdText() == action.section(QLatin1Char(' '), 1)) {
        --finishing;
      }
      if (!makeChoice(rig.state, action)) {
        // A status read that answers while the first call is held.
        rig.backend.edit([](FakeDesktopBackend& b) { b.status.runtimeState = "busy"; });
        QSignalSpy status(&rig.state, &DesktopAppState::statusChanged);
        rig.state.refreshStatus();
        QVERIFY(status.wait(waitLimitMs()));
        --finishing;
      }
      ++finishing;
      if (!heldArrived && action != QLatin1String("new")) {
        QVERIFY(rig.backend.waitHeld(held.toStdString()));  // the first core call is held
        heldArrived = true;
      }
    }
    QCOMPARE(shown(), shownAtOnce);
    if (rig.state.snapshot().activeConv) QCOMPARE(QString::fromStdString(rig.state.snapshot().activeConv->id), shownAtOnce);
    if (!agentAtOnce.isEmpty()) QCOMPARE(rig.state.effectiveAgentIdText(), agentAtOnce);

    rig.backend.release(held.toStdString());
    QUORVANE_TRY_COMPARE(finished.count(), finishing);
    settle();
    QCOMPARE(shown(), window);
    if (window.isEmpty()) {
      QVERIFY(!rig.state.snapshot().activeConv.has_value());
    } else {
      QUORVANE_TRY_VERIFY(rig.state.snapshot().activeConv.has_value());
      QCOMPARE(QString::fromStdString(rig.state.snapshot().activeConv->id), window);
    }
    QCOMPARE(rig.state.effectiveAgentIdText(), agent);
    DesktopStatus coreStatus;
    std::vector<std::string> stoppedIn;
    rig.backend.edit([&](FakeDesktopBackend& b) {
      coreStatus = b.status;
      stoppedIn = b.stoppedIn;
    });
    QCOMPARE(QString::fromStdString(coreStatus.activeConversationId.value_or("")), core);
    QCOMPARE(QString::fromStdString(coreStatus.activeAgentId), coreAgent);
    QCOMPARE(joined(rig.callsOf({"sendCommand"})), sent.join(QStringLiteral(" | ")));
    QStringList stops;
    for (const std::string& c : stoppedIn) stops << QString::fromStdString(c);
    QCOMPARE(stops, stopped);
  }

  // The core announces a conversation a send creates inside the send,
  // before it answers. When that announcement arrives after a later choice,
  // the window stays on the choice; and nothing is left over to swallow a
  // later real announcement of the same conversation, as from a phone.
  void aNewChatsOwnEventNeverMovesTheWindowOffALaterChoice_data() {
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("core");
    QTest::newRow("New Chat") << "new" << "" << "conv_new";
    QTest::newRow("open B") << "open conv_B" << "conv_B" << "conv_B";
    QTest::newRow("switch the agent") << "switch codex" << "" << "conv_new";
  }
  void aNewChatsOwnEventNeverMovesTheWindowOffALaterChoice() {
    QFETCH(QString, then);
    QFETCH(QString, window);
    QFETCH(QString, core);
    Rig rig;
    rig.backend.events = &rig.bus;
    rig.addConversation(test::makeConversation("conv_B", "opencode", 2));
    rig.startAndLoad();
    int markers = 0;
    QSignalSpy marks(&rig.bridge, &DesktopEventBridge::envSetupLog);
    auto settle = [&] {
      rig.post(DesktopEvent::envSetupLog, EnvSetupLog{"marker", std::to_string(++markers)});
      QUORVANE_TRY_COMPARE(marks.count(), markers);
    };
    auto shown = [&] { return QString::fromStdString(rig.state.snapshot().activeConvId.value_or("")); };
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);

    const std::string send = "sendCommand hi conv=- workdir=- mode=-";
    rig.backend.holdAnswer(send);
    rig.state.setDraftText(QStringLiteral("hi"));
    rig.state.submitDraft();
    // The choice is made before the event loop turns: the core's event
    // arrives after it, and before the send's answer.
    QVERIFY(makeChoice(rig.state, then));
    QVERIFY(rig.backend.waitHeld("answer " + send));
    settle();
    QCOMPARE(shown(), window);

    rig.backend.release("answer " + send);
    QUORVANE_TRY_VERIFY(std::any_of(finished.begin(), finished.end(), [](const QList<QVariant>& a) {
              return a.at(0).toString() == QLatin1String("send");
    }));
    QUORVANE_TRY_COMPARE(finished.count(), then == QLatin1String("new") ? 1 : 2);
    settle();
    QCOMPARE(shown(), window);
    std::optional<std::string> coreOpen;
    rig.backend.edit([&](FakeDesktopBackend& b) { coreOpen = b.status.activeConversationId; });
    QCOMPARE(QString::fromStdString(coreOpen.value_or("")), core);

    // Later a phone's message makes the new conversation active: followed.
    std::thread phone([&] {
      rig.backend.edit([](FakeDesktopBackend& b) { b.status.activeConversationId = "conv_new"; });
      rig.bus.post(DesktopEvent::activeConversationChanged, ConversationRef{"conv_new"});
    });
    phone.join();
    QUORVANE_TRY_COMPARE(shown(), QStringLiteral("conv_new"));
  }

  // A send whose core call throws is a failed send: it ends, shows its
  // error and puts the text back, in a new chat and in a conversation.
  void aSendWhoseCoreCallThrowsEndsWithItsErrorAndItsText_data() {
    QTest::addColumn<bool>("open");
    QTest::newRow("new chat") << false;
    QTest::newRow("open conversation") << true;
  }
  void aSendWhoseCoreCallThrowsEndsWithItsErrorAndItsText() {
    QFETCH(bool, open);
    Rig rig;
    rig.addConversation(test::makeConversation("conv_A", "opencode", 1));
    rig.startAndLoad();
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);
    if (open) {
      rig.state.openConversation(QStringLiteral("conv_A"));
      QVERIFY(finished.wait(waitLimitMs()));
      finished.clear();
    }
    rig.backend.throwNext("sendCommand");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("background call failed: .*core call failed"));
    rig.state.setDraftText(QStringLiteral("lost? "));
    rig.state.submitDraft();
    QCOMPARE(rig.state.draftTextNow(), QString());
    QVERIFY(finished.wait(waitLimitMs()));
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("send"));
    QCOMPARE(rig.state.errorText(), QStringLiteral("sendFailed(\"callFailed\")"));
    QCOMPARE(rig.state.draftTextNow(), QStringLiteral("lost? "));
    QCOMPARE(rig.state.snapshot().activeConvId.has_value(), open);
  }

  // Archiving or deleting the open conversation while a send into it is
  // still out: the send's late answer does not bring it back, and the core
  // ends with no active conversation.
  void removingTheOpenConversationWhileASendIntoItIsOut_data() {
    QTest::addColumn<bool>("deleting");
    QTest::newRow("archive") << false;
    QTest::newRow("delete") << true;
  }
  void removingTheOpenConversationWhileASendIntoItIsOut() {
    QFETCH(bool, deleting);
    Rig rig;
    rig.backend.keepsConversations = true;
    rig.backend.events = &rig.bus;
    rig.addConversation(test::makeConversation("conv_A", "opencode", 1));
    rig.startAndLoad();
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);
    rig.state.openConversation(QStringLiteral("conv_A"));
    QVERIFY(finished.wait(waitLimitMs()));
    finished.clear();

    const std::string send = "sendCommand hi conv=conv_A workdir=- mode=-";
    rig.backend.holdAnswer(send);
    rig.state.setDraftText(QStringLiteral("hi"));
    rig.state.submitDraft();
    QVERIFY(rig.backend.waitHeld("answer " + send));
    if (deleting) {
      rig.state.deleteConversation(QStringLiteral("conv_A"));
    } else {
      rig.state.archiveConversation(QStringLiteral("conv_A"));
    }
    QVERIFY(!rig.state.snapshot().activeConvId.has_value());  // at once
    rig.backend.release("answer " + send);
    QUORVANE_TRY_COMPARE(finished.count(), 2);
    QTest::qWait(0);
    QVERIFY(!rig.state.hasError());
    QVERIFY(!rig.state.snapshot().activeConvId.has_value());
    QVERIFY(!rig.state.snapshot().activeConv.has_value());
    std::optional<std::string> coreOpen;
    bool kept = false;
    rig.backend.edit([&](FakeDesktopBackend& b) {
      coreOpen = b.status.activeConversationId;
      kept = b.details.count("conv_A") != 0 && b.details["conv_A"].messages.back().text == "hi";
    });
    QCOMPARE(coreOpen, std::optional<std::string>());
    QCOMPARE(kept, !deleting);  // the send reached it before it went
  }

  // One read that throws at start-up stops neither the others nor the end
  // of loading: the workspace shows and the wizard opens.
  void aReadThatThrowsAtStartStillEndsTheLoading_data() {
    QTest::addColumn<QString>("read");
    for (const char* read : {"getStatus", "getTerminalState", "getPairingInfo", "getApprovalMode", "listConversations"}) {
      QTest::newRow(read) << read;
    }
  }
  void aReadThatThrowsAtStartStillEndsTheLoading() {
    QFETCH(QString, read);
    Rig rig;
    rig.backend.throwNext(read.toStdString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("background call failed: .*core call failed"));
    rig.state.start();
    QUORVANE_TRY_VERIFY(!rig.state.loading());
    QVERIFY(rig.state.setupWizardOpen());
  }

  // A pairing read that throws on every tick: the conversation list and the
  // status are still read on each one.
  void aReadThatThrowsOnEveryTickStopsNoOtherRead() {
    ManualRig rig;
    rig.startAndLoad();
    rig.backend.throwNext("getPairingInfo", 1000);
    QLoggingCategory::setFilterRules(QStringLiteral("quorvane.desktop.state.warning=false"));
    rig.backend.clearCalls();
    for (int tick = 1; tick <= 3; ++tick) {
      rig.backend.edit([&](FakeDesktopBackend& b) { b.conversations.pop_back(); });
      rig.scheduler.advance(5000ms);
      QVERIFY(test::drain(rig.calls));
      QCOMPARE(rig.backend.count("listConversations true"), tick);
      QCOMPARE(rig.backend.count("getStatus"), tick);
      QCOMPARE(rig.backend.count("getApprovalMode"), tick);
      QCOMPARE(rig.state.snapshot().conversations.size(), std::size_t(3 - tick));
    }
    QLoggingCategory::setFilterRules(QString());
  }

  // A conversation read that hangs (a core call stuck on a lock) while the
  // user opens the conversation again and again and phones keep changing
  // it: the reads of that conversation do not pile up on the pool, so the
  // threads stay few and the status and list reads still run and show.
  void readsNeverPileUpBehindAHungRead() {
    Rig rig;
    rig.env.completed = true;
    ConversationDetail a = test::makeConversation("conv_A", "opencode", 2);
    rig.addConversation(a);
    rig.addConversation(test::makeConversation("conv_B", "opencode", 2));
    rig.startAndLoad();
    rig.state.openConversation(QStringLiteral("conv_A"));
    QUORVANE_TRY_VERIFY(rig.state.hasActiveConv());
    const int threadsBefore = threadCount();

    rig.backend.hangNext("getConversation", -1);
    rig.post(DesktopEvent::conversationsChanged, ConversationRef{"conv_A"});
    QVERIFY(rig.backend.waitHanging(1));
    for (int i = 0; i < 150; ++i) {
      rig.state.openConversation(QStringLiteral("conv_A"));
      rig.post(DesktopEvent::conversationsChanged, ConversationRef{"conv_A"});
    }
    QTest::qWait(0);
    // The status and the list still answer.
    rig.backend.edit([](FakeDesktopBackend& b) {
      b.status.runtimeState = "stopped";
      b.conversations.pop_back();
    });
    rig.state.refreshStatus();
    rig.state.refreshConversations();
    QUORVANE_TRY_COMPARE(rig.state.runtimeStateText(), QStringLiteral("stopped"));
    QUORVANE_TRY_COMPARE(rig.state.snapshot().conversations.size(), std::size_t(1));
    QCOMPARE(rig.backend.hanging().size(), std::size_t(1));
    QVERIFY2(threadCount() <= threadsBefore + 8,
             qPrintable(QStringLiteral("%1 threads, %2 before").arg(threadCount()).arg(threadsBefore)));

    // Once the read goes on, the one that waited behind it reads once more.
    rig.backend.clearCalls();
    rig.backend.releaseHung();
    QUORVANE_TRY_COMPARE(rig.backend.count("getConversation conv_A"), 1);
    QUORVANE_TRY_VERIFY(rig.state.hasActiveConv());
    rig.calls.waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(rig.backend.count("getConversation conv_A"), 1);
  }

  // A status read asked for while one is out waits behind it and reads the
  // core afterwards: the state the core reached last shows.
  void aStatusReadTheCoreRanEarlierNeverOverwritesALaterOne() {
    ManualRig rig;
    rig.startAndLoad();
    rig.backend.clearCalls();
    rig.state.refreshStatus();
    rig.state.refreshStatus();
    QCOMPARE(rig.calls.pending(), 1);  // the second waits
    rig.calls.runAt(0);                // the first read: the old agent
    rig.backend.edit([](FakeDesktopBackend& b) { b.status.activeAgentId = "codex"; });  // a phone switches
    QVERIFY(test::drain(rig.calls));  // the second read runs after the switch
    QCOMPARE(rig.backend.count("getStatus"), 2);
    QCOMPARE(rig.state.draftAgentIdText(), QStringLiteral("codex"));
    QCOMPARE(rig.state.effectiveAgentIdText(), QStringLiteral("codex"));
  }

  // A stream of status requests (as runtime-state changes bring) while the
  // status read is out: one call out and one waiting at most, the status
  // shown still moves on, and the pairing and the list are read on every
  // tick.
  void overlappingStatusCallsNeverStallTheRefresh() {
    ManualRig rig;
    rig.startAndLoad();
    rig.backend.edit([](FakeDesktopBackend& b) { b.status.runtimeState = "busy"; });
    rig.backend.clearCalls();
    for (int round = 1; round <= 6; ++round) {
      rig.scheduler.advance(5000ms);
      for (int change = 0; change < 3; ++change) rig.state.refreshStatus();
      QCOMPARE(rig.calls.pending(), 4);  // status, pairing, approval mode, list
      QVERIFY(test::drain(rig.calls));
      QCOMPARE(rig.backend.count("getStatus"), 2 * round);  // the tick's, then the one that waited
      QCOMPARE(rig.backend.count("getPairingInfo"), round);
      QCOMPARE(rig.backend.count("listConversations true"), round);
    }
    QCOMPARE(rig.state.runtimeStateText(), QStringLiteral("busy"));
  }

  // A switch whose core call throws still ends: afterwards the window takes
  // the agent from the core's status again.
  void anAgentSwitchThatThrowsLetsTheCoreAgentShowAgain() {
    ManualRig rig;
    rig.backend.switchThrows = {"codex"};
    rig.startAndLoad();
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);
    rig.state.switchAgent(QStringLiteral("codex"));
    QCOMPARE(rig.state.effectiveAgentIdText(), QStringLiteral("codex"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("background call failed: .*agent registry unavailable"));
    QVERIFY(test::drain(rig.calls));
    QCOMPARE(finished.count(), 1);
    rig.state.refreshStatus();
    QVERIFY(test::drain(rig.calls));
    QCOMPARE(rig.state.effectiveAgentIdText(), QStringLiteral("opencode"));
  }

  // Beside another owner of the data folder the core keeps the default agent
  // and model and says why: the window shows the owner's refusal where the
  // change was made, and the core's default stays what it was.
  void anAgentOrModelChangeRefusedBesideTheFolderOwnerShowsTheRefusal() {
    ManualRig rig;
    rig.backend.folderRefusal = "Quorvane agent is already running. (process 4242)";
    rig.startAndLoad();
    const QString shown = QStringLiteral("refused(\"Quorvane agent is already running. (process 4242)\")");
    rig.state.switchAgent(QStringLiteral("codex"));
    QVERIFY(test::drain(rig.calls));
    QCOMPARE(rig.state.errorText(), shown);
    std::string coreAgent;
    rig.backend.edit([&](FakeDesktopBackend& b) { coreAgent = b.status.activeAgentId; });
    QCOMPARE(QString::fromStdString(coreAgent), QStringLiteral("opencode"));

    rig.state.dismissError();
    rig.state.selectModel(QStringLiteral("p1::m1"));
    QVERIFY(test::drain(rig.calls));
    QCOMPARE(rig.state.errorText(), shown);
  }

  // The same on the real worker pool: the first activation is slow, the
  // second waits for it, and both end in the user's order.
  void aSlowFirstActivationHoldsBackTheNextOne() {
    Rig rig;
    rig.addConversation(test::makeConversation("conv_A", "opencode", 4));
    rig.addConversation(test::makeConversation("conv_B", "opencode", 2));
    rig.startAndLoad();
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);

    rig.backend.hold("activateConversation conv_A");
    rig.state.openConversation(QStringLiteral("conv_A"));
    QVERIFY(rig.backend.waitHeld("activateConversation conv_A"));
    rig.state.openConversation(QStringLiteral("conv_B"));
    rig.state.stopGeneration();
    // Other calls go on beside the held one.
    rig.state.fetchConversation(QStringLiteral("conv_B"));
    QUORVANE_TRY_VERIFY(rig.state.snapshot().activeConv.has_value());
    QCOMPARE(rig.backend.count("activateConversation conv_B"), 0);
    QCOMPARE(rig.backend.count("stopActiveCommand"), 0);

    rig.backend.release("activateConversation conv_A");
    QUORVANE_TRY_COMPARE(finished.count(), 3);
    QCOMPARE(joined(rig.callsOf({"activateConversation", "stopActiveCommand"})),
             joined({"activateConversation conv_A", "activateConversation conv_B", "stopActiveCommand"}));
    std::optional<std::string> coreOpen;
    rig.backend.edit([&](FakeDesktopBackend& b) { coreOpen = b.status.activeConversationId; });
    QCOMPARE(coreOpen, std::optional<std::string>("conv_B"));
    QCOMPARE(rig.state.snapshot().activeConv->id, std::string("conv_B"));
  }

  // A repeating refresh whose call is still running starts no new one; once
  // the call has ended, the next tick starts one again.
  void aRepeatingRefreshSkipsItsTickWhileItsCallRuns_data() {
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<QString>("line");
    QTest::newRow("5 s refresh") << 5000 << "getStatus";
    QTest::newRow("busy conversation") << 700 << "getConversation conv_A";
    QTest::newRow("terminals") << 2000 << "getTerminalState";
  }
  void aRepeatingRefreshSkipsItsTickWhileItsCallRuns() {
    QFETCH(int, intervalMs);
    QFETCH(QString, line);
    const std::chrono::milliseconds interval(intervalMs);
    ManualRig rig;
    rig.backend.details["conv_A"].latestCommandId = "cmd_1";  // busy: the 0.7 s fetch runs
    rig.backend.conversations.front().latest_command_id = "cmd_1";
    rig.backend.terminals[0].status = "running";  // the 2 s terminal refresh runs
    rig.startAndLoad();
    rig.state.syncFollowedState();
    rig.state.openConversation(QStringLiteral("conv_A"));
    QVERIFY(test::drain(rig.calls));
    QVERIFY(rig.state.busyPolling());
    QVERIFY(rig.state.terminalPolling());
    rig.backend.clearCalls();

    // The first tick's call does not run: the next ticks find it running.
    for (int tick = 0; tick < 4; ++tick) rig.scheduler.advance(interval);
    QVERIFY(test::drain(rig.calls));
    QCOMPARE(rig.backend.count(line.toStdString()), 1);
    // It has ended: the next tick calls again.
    rig.scheduler.advance(interval);
    QVERIFY(test::drain(rig.calls));
    QCOMPARE(rig.backend.count(line.toStdString()), 2);
    QVERIFY(rig.state.busyPolling());
  }

  // A newer status read asked for while the tick's is out waits behind it;
  // whichever of the two throws, the next tick refreshes again.
  void theRefreshGoesOnWhenANewerStatusCallThrows_data() {
    QTest::addColumn<bool>("tickThrows");
    QTest::newRow("the newer call throws") << false;
    QTest::newRow("the tick's call throws") << true;
  }
  void theRefreshGoesOnWhenANewerStatusCallThrows() {
    QFETCH(bool, tickThrows);
    ManualRig rig;
    rig.startAndLoad();
    rig.scheduler.advance(5000ms);  // the tick's reads: status, pairing, approval mode, list
    rig.state.refreshStatus();      // a newer status read, as a runtime-state change asks
    QCOMPARE(rig.calls.pending(), 4);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("background call failed: .*status unreadable"));
    if (tickThrows) rig.backend.edit([](FakeDesktopBackend& b) { b.statusThrows = 1; });
    rig.calls.runAt(0);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(rig.calls.pending(), 4);  // the newer one runs now
    if (!tickThrows) rig.backend.edit([](FakeDesktopBackend& b) { b.statusThrows = 1; });
    QVERIFY(test::drain(rig.calls));
    rig.backend.clearCalls();

    rig.scheduler.advance(5000ms);
    QVERIFY(test::drain(rig.calls));
    QCOMPARE(joined(callsWith(rig.backend, {"getStatus", "getPairingInfo", "listConversations"})),
             joined({"getStatus", "getPairingInfo", "listConversations true"}));
  }

  void sendPassesTheDraftChoicesAndRunsItsStepsInOrder() {
    struct Row {
      const char* name;
      bool open;
      DraftWorkdir draftWorkdir;
      std::optional<std::string> draftMode;
      std::string expectedSend;
    };
    const Row rows[] = {
        {"new chat, unset: the agent's folder", false, DraftWorkdir::unsetChoice(), std::string("auto"),
         "sendCommand hi conv=- workdir=/agent mode=auto"},
        {"new chat, cleared: no folder", false, DraftWorkdir::clearedChoice(), std::nullopt,
         "sendCommand hi conv=- workdir=- mode=-"},
        {"new chat, a path", false, DraftWorkdir::ofPath("/picked"), std::nullopt,
         "sendCommand hi conv=- workdir=/picked mode=-"},
        {"open conversation: neither folder nor mode", true, DraftWorkdir::ofPath("/picked"), std::string("auto"),
         "sendCommand hi conv=conv_A workdir=- mode=-"},
    };
    for (const Row& row : rows) {
      Rig rig;
      rig.addConversation(test::makeConversation("conv_A", "opencode", 1));
      rig.backend.workdirs["opencode"] = "/agent";
      rig.backend.onSend = [](const std::string&, const std::optional<std::string>& conv) {
        return DesktopBackend::SendResult(conv.value_or("conv_new"));
      };
      rig.addConversation(test::makeConversation("conv_new", "opencode", 1));
      rig.startAndLoad();
      rig.state.syncFollowedState();
      QUORVANE_TRY_COMPARE(rig.state.snapshot().agentWorkdir, std::optional<std::string>("/agent"));
      // The new-chat choices first; an open conversation must ignore them.
      if (row.draftWorkdir.kind == DraftWorkdir::Kind::path) {
        rig.state.setWorkdirTo(row.draftWorkdir.path);
      } else if (row.draftWorkdir.kind == DraftWorkdir::Kind::cleared) {
        rig.state.setWorkdirTo(std::nullopt);
      }
      if (row.draftMode) rig.state.setApprovalMode(QString::fromStdString(*row.draftMode));
      if (row.open) {
        QSignalSpy opened(&rig.state, &DesktopAppState::operationFinished);
        rig.state.openConversation(QStringLiteral("conv_A"));
        QUORVANE_TRY_COMPARE(opened.count(), 1);
        QVERIFY(rig.state.snapshot().activeConv.has_value());
      }
      QTest::qWait(0);
      rig.backend.clearCalls();
      QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);

      rig.state.send(QStringLiteral("hi"));
      QVERIFY2(finished.wait(waitLimitMs()), row.name);
      const std::string id = row.open ? "conv_A" : "conv_new";
      // The send first; then the list, the conversation (its approvals after
      // it) and the terminals, read beside each other in any order.
      std::vector<std::string> calls = rig.callsOf({"sendCommand", "listConversations", "getConversation",
                                                    "pendingApprovals", "getTerminalState"});
      QVERIFY2(!calls.empty(), row.name);
      QCOMPARE(calls.front(), row.expectedSend);
      const auto at = [&calls](const std::string& call) { return std::find(calls.begin(), calls.end(), call); };
      QVERIFY2(at("getConversation " + id) < at("pendingApprovals " + id), row.name);
      calls.erase(calls.begin());
      std::sort(calls.begin(), calls.end());
      std::vector<std::string> reads{"listConversations true", "getConversation " + id, "pendingApprovals " + id,
                                     "getTerminalState"};
      std::sort(reads.begin(), reads.end());
      QCOMPARE(joined(calls), joined(reads));
      QCOMPARE(rig.state.snapshot().activeConvId, std::optional<std::string>(id));
      QVERIFY2(rig.state.snapshot().draftWorkdir.isUnset(), row.name);
      QVERIFY2(!rig.state.snapshot().draftApprovalMode.has_value(), row.name);
      QVERIFY2(!rig.state.hasError(), row.name);
    }
  }

  void aFailedSendPutsTheTextBackIntoAStillEmptyDraft() {
    Rig rig;
    rig.backend.onSend = [](const std::string&, const std::optional<std::string>&) {
      return DesktopBackend::SendResult(
          ConversationCommandService::SubmitError{ConversationCommandService::SubmitError::Kind::sendFailed, "busy"});
    };
    rig.startAndLoad();
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);

    rig.state.setDraftText(QStringLiteral("  hello \n"));
    rig.state.submitDraft();
    QCOMPARE(rig.state.draftTextNow(), QString());  // cleared before the send runs
    QVERIFY(finished.wait(waitLimitMs()));
    QCOMPARE(rig.state.errorText(), QStringLiteral("sendFailed(\"busy\")"));
    QCOMPARE(rig.state.draftTextNow(), QStringLiteral("  hello \n"));
    QUORVANE_TRY_COMPARE(rig.callsOf({"sendCommand"}), (std::vector<std::string>{"sendCommand hello conv=- workdir=- mode=-"}));
    QVERIFY(!rig.state.snapshot().activeConvId.has_value());

    // Typed again while the send was on its way: the new text stays, the
    // failed one goes back before it.
    rig.backend.hold("sendCommand hello conv=- workdir=- mode=-");
    rig.state.submitDraft();
    QVERIFY(rig.backend.waitHeld("sendCommand hello conv=- workdir=- mode=-"));
    rig.state.setDraftText(QStringLiteral("second thought"));
    rig.backend.release("sendCommand hello conv=- workdir=- mode=-");
    QVERIFY(finished.wait(waitLimitMs()));
    QCOMPARE(rig.state.draftTextNow(), QStringLiteral("  hello \n\nsecond thought"));

    // Two failed sends in a row: both texts come back, in the order typed.
    rig.state.setDraftText(QStringLiteral("one"));
    rig.state.submitDraft();
    rig.state.setDraftText(QStringLiteral("two"));
    rig.state.submitDraft();
    QUORVANE_TRY_COMPARE(finished.count(), 4);
    QCOMPARE(rig.state.draftTextNow(), QStringLiteral("one\ntwo"));
  }

  void submitDoesNothingForBlankTextOrABusyChat() {
    Rig rig;
    rig.startAndLoad();
    rig.state.setDraftText(QStringLiteral(" \n\u00a0\u3000"));
    rig.state.submitDraft();
    QCOMPARE(rig.state.draftTextNow(), QStringLiteral(" \n\u00a0\u3000"));

    rig.backend.edit([](FakeDesktopBackend& b) { b.terminals[0].status = "running"; });
    rig.state.refreshTerminal();
    QUORVANE_TRY_VERIFY(rig.state.isBusyNow());
    rig.state.setDraftText(QStringLiteral("later"));
    rig.state.submitDraft();
    QCOMPARE(rig.state.draftTextNow(), QStringLiteral("later"));
    QTest::qWait(0);
    QCOMPARE(rig.callsOf({"sendCommand"}).size(), std::size_t(0));
  }

  void followingReloadsOncePerAgentChange() {
    Rig rig;
    rig.addConversation(test::makeConversation("conv_C", "codex", 1));
    rig.backend.models["opencode"] = AgentModelsInfo{"opencode", {}, {}, {}, {}};
    rig.backend.models["codex"] = AgentModelsInfo{"codex", {ProviderInfo{"p", "P", {{"m", "M", true, true, false}}, {}}},
                                                  std::string("m"), {}, {}};
    rig.backend.workdirs["codex"] = "/codex-work";
    rig.startAndLoad();

    rig.state.syncFollowedState();
    rig.state.syncFollowedState();
    QUORVANE_TRY_COMPARE(rig.backend.count("getAgentWorkdir opencode"), 1);
    QUORVANE_TRY_COMPARE(rig.backend.count("getAgentModels opencode"), 1);

    // Opening a conversation of another agent: both reload for it, once.
    rig.state.openConversation(QStringLiteral("conv_C"));
    QUORVANE_TRY_COMPARE(rig.state.currentModelKeyText(), QStringLiteral("p::m"));
    QUORVANE_TRY_COMPARE(rig.state.snapshot().agentWorkdir, std::optional<std::string>("/codex-work"));
    // Each read once the one before it has answered (one asked for while
    // another is out would wait behind it).
    QUORVANE_TRY_VERIFY(rig.state.hasActiveConv());
    QUORVANE_TRY_COMPARE(rig.backend.count("getConversation conv_C"), 1);
    for (int i = 1; i <= 3; ++i) {
      rig.state.fetchConversation(QStringLiteral("conv_C"));
      QUORVANE_TRY_COMPARE(rig.backend.count("getConversation conv_C"), 1 + i);
      rig.calls.waitForDone();
      QTest::qWait(0);  // its answer arrives: the read has ended
    }
    QTest::qWait(0);
    QCOMPARE(rig.backend.count("getAgentModels codex"), 1);
    QCOMPARE(rig.backend.count("getAgentWorkdir codex"), 1);

    // Back to a new chat: the new-chat agent again.
    rig.state.newConversation();
    QUORVANE_TRY_COMPARE(rig.backend.count("getAgentModels opencode"), 2);
    QUORVANE_TRY_COMPARE(rig.backend.count("getAgentWorkdir opencode"), 2);
    QUORVANE_TRY_VERIFY(!rig.state.snapshot().agentWorkdir.has_value());
  }

  void aHeldCallDoesNotStallTheEventLoop() {
    Rig rig;
    rig.backend.hold("getStatus");
    rig.state.start();
    QVERIFY(rig.backend.waitHeld("getStatus"));

    QTimer tick;
    tick.setSingleShot(true);
    QSignalSpy fired(&tick, &QTimer::timeout);
    tick.start(1);
    QVERIFY(fired.wait(waitLimitMs()));  // the GUI thread keeps turning while the core call blocks
    QVERIFY(rig.state.loading());

    rig.backend.release("getStatus");
    QUORVANE_TRY_VERIFY(!rig.state.loading());
    QVERIFY(!rig.backend.ranOn(std::this_thread::get_id()));
  }

  void guardedOperationsShowTheCaseText() {
    Rig rig;
    rig.addConversation(test::makeConversation("conv_A", "opencode", 1));
    rig.backend.failures["setConversationWorkdir"] =
        ConversationStore::Failure{ConversationStore::StoreError::invalidWorkdir, "/nope"};
    rig.backend.failures["setConversationArchived"] = ConversationStore::Failure{ConversationStore::StoreError::notFound, ""};
    rig.startAndLoad();
    rig.state.openConversation(QStringLiteral("conv_A"));
    QUORVANE_TRY_VERIFY(rig.state.snapshot().activeConv.has_value());
    test::drain(rig.calls);  // the open's own call ends before the spy counts
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);

    rig.backend.clearCalls();
    rig.state.setWorkdir(QStringLiteral("/nope"));
    QVERIFY(finished.wait(waitLimitMs()));
    QCOMPARE(rig.state.errorText(), QStringLiteral("invalidWorkdir(\"/nope\")"));
    QCOMPARE(rig.backend.count("listConversations true"), 0);  // a failure does not relist

    rig.state.archiveConversation(QStringLiteral("conv_A"));
    QVERIFY(finished.wait(waitLimitMs()));
    QCOMPARE(rig.state.errorText(), QStringLiteral("notFound"));
    QCOMPARE(rig.state.activeConvIdText(), QStringLiteral("conv_A"));

    rig.state.setApprovalMode(QStringLiteral("auto"));  // succeeds: the banner clears
    QVERIFY(finished.wait(waitLimitMs()));
    QVERIFY(!rig.state.hasError());
    QCOMPARE(rig.state.snapshot().activeConv->approvalMode, std::optional<std::string>("auto"));
  }

  void copiedTurnsOffAfterItsTime() {
    Rig rig;
    rig.startAndLoad();
    rig.state.copyPairingCode();  // nothing to copy yet
    QVERIFY(!rig.state.copied());
    rig.state.revealPairing();
    QUORVANE_TRY_COMPARE(rig.state.pairingCode(), QStringLiteral("123456"));
    rig.state.copyPairingCode();
    QVERIFY(rig.state.copied());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("123456"));
    rig.scheduler.advance(1499ms);
    QVERIFY(rig.state.copied());
    rig.scheduler.advance(1ms);
    QVERIFY(!rig.state.copied());
  }

  // Each copy clears the flag 1.5 s after its own press: a second copy
  // does not put off the first one's reset.
  void eachCopyClearsTheFlagAfterItsOwnTime() {
    Rig rig;
    rig.startAndLoad();
    rig.state.revealPairing();
    QUORVANE_TRY_COMPARE(rig.state.pairingCode(), QStringLiteral("123456"));
    rig.state.copyPairingCode();
    rig.scheduler.advance(1000ms);
    rig.state.copyPairingCode();
    QVERIFY(rig.state.copied());
    rig.scheduler.advance(499ms);
    QVERIFY(rig.state.copied());
    rig.scheduler.advance(1ms);  // 1.5 s after the first copy
    QVERIFY(!rig.state.copied());
    QCoreApplication::processEvents();
    rig.scheduler.advance(1100ms);  // the second copy's reset finds the flag off
    QVERIFY(!rig.state.copied());
    QCoreApplication::processEvents();
    // A later copy still gets its whole 1.5 s.
    rig.state.copyPairingCode();
    rig.scheduler.advance(1499ms);
    QVERIFY(rig.state.copied());
    rig.scheduler.advance(1ms);
    QVERIFY(!rig.state.copied());
  }

  // A refresh asked for while a reveal is still under way reads the code
  // after the reveal made it, so the revealed code stays on screen.
  void aRefreshDuringARevealKeepsTheRevealedCode() {
    Rig rig;
    rig.startAndLoad();
    QVERIFY(!rig.state.hasPairing() || rig.state.pairingCode().isEmpty());
    rig.backend.hold("revealPairingCode");
    rig.state.revealPairing();
    QVERIFY(rig.backend.waitHeld("revealPairingCode"));
    const int reads = rig.backend.count("getPairingInfo");
    rig.state.refreshSecurity();
    QTest::qWait(20);  // the refresh would overtake the held reveal here
    rig.backend.release("revealPairingCode");
    QUORVANE_TRY_COMPARE(rig.backend.count("getPairingInfo"), reads + 1);  // the refresh read after the reveal
    rig.calls.waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(rig.state.pairingCode(), QStringLiteral("123456"));
  }

  // An answer read before a newer one arrives after it: the newer one
  // stays; the late refresh still brings its approval mode.
  void aLateOlderAnswerDoesNotUndoANewerOne() {
    Rig rig;
    rig.startAndLoad();
    rig.backend.edit([](FakeDesktopBackend& b) { b.approvalMode = "auto"; });
    rig.backend.hold("getApprovalMode");
    rig.state.refreshSecurity();  // reads "no code", then waits
    QVERIFY(rig.backend.waitHeld("getApprovalMode"));
    rig.state.revealPairing();
    QUORVANE_TRY_COMPARE(rig.state.pairingCode(), QStringLiteral("123456"));
    QSignalSpy mode(&rig.state, &DesktopAppState::globalApprovalModeChanged);
    rig.backend.release("getApprovalMode");
    QVERIFY(mode.wait(waitLimitMs()));
    QCOMPARE(rig.state.globalApprovalModeText(), QStringLiteral("auto"));
    QCOMPARE(rig.state.pairingCode(), QStringLiteral("123456"));
  }

  // Leaving a long open conversation, however the window leaves it, takes
  // its rows out once and builds none: no row is keyed anew on the way out.
  void leavingAConversationRemovesItsRowsOnceAndBuildsNone_data() {
    QTest::addColumn<QString>("leave");
    QTest::newRow("New Chat") << "new";
    QTest::newRow("another agent") << "switch";
    QTest::newRow("archive it") << "archive";
    QTest::newRow("delete it") << "delete";
    QTest::newRow("the phone closes it") << "phone";
  }
  void leavingAConversationRemovesItsRowsOnceAndBuildsNone() {
    QFETCH(QString, leave);
    constexpr int kRows = 500;
    Rig rig;
    rig.backend.keepsConversations = true;
    rig.addConversation(test::makeConversation("conv_long", "opencode", kRows));
    rig.startAndLoad();
    rig.state.openConversation(QStringLiteral("conv_long"));
    QUORVANE_TRY_COMPARE(rig.state.messageModel()->rowCount(), kRows);
    test::drain(rig.calls);
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);
    MessageListModel* model = rig.state.messageModel();
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(model, &QAbstractItemModel::rowsMoved);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    if (leave == "new") rig.state.newConversation();
    if (leave == "switch") rig.state.switchAgent(QStringLiteral("codex"));
    if (leave == "archive") rig.state.archiveConversation(QStringLiteral("conv_long"));
    if (leave == "delete") rig.state.deleteConversation(QStringLiteral("conv_long"));
    if (leave == "phone") rig.post(DesktopEvent::activeConversationChanged);
    if (leave == "phone") {
      QUORVANE_TRY_COMPARE(model->rowCount(), 0);
    } else {
      QCOMPARE(model->rowCount(), 0);  // at once
    }
    if (leave != "new" && leave != "phone") QUORVANE_TRY_COMPARE(finished.count(), 1);
    test::drain(rig.calls);
    QVERIFY(!rig.state.hasActiveConvId());
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed[0].at(1).toInt(), 0);
    QCOMPARE(removed[0].at(2).toInt(), kRows - 1);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(moved.count(), 0);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(changed.count(), 0);
  }

  // The approvals listed belong to the open conversation: the moment the
  // window leaves it (New Chat, another conversation whose read is still
  // out), its cards go.
  void leavingAConversationDropsItsApprovalsAtOnce_data() {
    QTest::addColumn<QString>("leave");
    QTest::newRow("New Chat") << "new";
    QTest::newRow("open another") << "open";
  }
  void leavingAConversationDropsItsApprovalsAtOnce() {
    QFETCH(QString, leave);
    Rig rig;
    rig.addConversation(test::makeConversation("conv_A", "opencode", 2));
    rig.addConversation(test::makeConversation("conv_B", "opencode", 2));
    PendingApproval held;
    held.id = "apv_1";
    held.text = "rm -rf build";
    held.reasons = {DangerHit{"rm_rf", "rm -rf"}};
    held.conversationID = "conv_A";
    rig.backend.edit([&](FakeDesktopBackend& b) { b.approvals["conv_A"] = {held}; });
    rig.startAndLoad();
    rig.state.openConversation(QStringLiteral("conv_A"));
    QUORVANE_TRY_COMPARE(rig.state.approvalModel()->rowCount(), 1);
    test::drain(rig.calls);
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);
    if (leave == "new") {
      rig.state.newConversation();
      QCOMPARE(rig.state.approvalModel()->rowCount(), 0);
    } else {
      rig.backend.hold("getConversation conv_B");
      rig.state.openConversation(QStringLiteral("conv_B"));
      QCOMPARE(rig.state.approvalModel()->rowCount(), 0);
      QVERIFY(rig.backend.waitHeld("getConversation conv_B"));
      QCOMPARE(rig.state.approvalModel()->rowCount(), 0);
      rig.backend.release("getConversation conv_B");
      QUORVANE_TRY_COMPARE(finished.count(), 1);
    }
    test::drain(rig.calls);
    QCOMPARE(rig.state.approvalModel()->rowCount(), 0);
  }

  // The open conversation's read fails (the core call throws, or the core
  // no longer knows it): the window shows none of what it read before, nor
  // its approvals; the conversation stays open as unreadable.
  void aFailedReadShowsNothingOfTheEarlierCopy_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("the read throws") << "throws";
    QTest::newRow("the core does not know it") << "unknown";
  }
  void aFailedReadShowsNothingOfTheEarlierCopy() {
    QFETCH(QString, how);
    Rig rig;
    rig.addConversation(test::makeConversation("conv_A", "opencode", 3));
    PendingApproval held;
    held.id = "apv_1";
    held.text = "rm -rf build";
    held.conversationID = "conv_A";
    rig.backend.edit([&](FakeDesktopBackend& b) { b.approvals["conv_A"] = {held}; });
    rig.startAndLoad();
    rig.state.openConversation(QStringLiteral("conv_A"));
    QUORVANE_TRY_COMPARE(rig.state.messageModel()->rowCount(), 3);
    QUORVANE_TRY_COMPARE(rig.state.approvalModel()->rowCount(), 1);
    test::drain(rig.calls);
    if (how == "throws") {
      rig.backend.throwNext("getConversation conv_A");
      QTest::ignoreMessage(QtWarningMsg, QRegularExpression("background call failed: .*core call failed"));
    } else {
      rig.backend.edit([](FakeDesktopBackend& b) { b.details.erase("conv_A"); });
    }
    const int before = rig.backend.count("getConversation conv_A");
    rig.state.fetchConversation(QStringLiteral("conv_A"));
    QUORVANE_TRY_VERIFY(rig.backend.count("getConversation conv_A") > before);
    test::drain(rig.calls);
    QCOMPARE(rig.state.activeConvIdText(), QStringLiteral("conv_A"));
    QVERIFY(!rig.state.snapshot().activeConv.has_value());
    QCOMPARE(rig.state.messageModel()->rowCount(), 0);
    QCOMPARE(rig.state.approvalModel()->rowCount(), 0);
  }

  // The folder and the approval mode picked for a new chat are that chat's:
  // New Chat starts again from the agent's folder and the global mode,
  // pressed in the new chat or after a conversation was opened meanwhile.
  void newChatStartsWithoutTheEarlierChatsPicks_data() {
    QTest::addColumn<bool>("openBetween");
    QTest::newRow("from the new chat") << false;
    QTest::newRow("after opening a conversation") << true;
  }
  void newChatStartsWithoutTheEarlierChatsPicks() {
    QFETCH(bool, openBetween);
    Rig rig;
    rig.addConversation(test::makeConversation("conv_A", "opencode", 2));
    rig.backend.workdirs["opencode"] = "/home/me/agent-folder";
    rig.startAndLoad();
    test::drain(rig.calls);
    const QString agentFolder = rig.state.effectiveWorkdirText();
    const QString globalMode = rig.state.effectiveApprovalModeText();
    rig.state.setWorkdir(QStringLiteral("/home/me/picked"));
    rig.state.setApprovalMode(QStringLiteral("auto"));
    test::drain(rig.calls);
    QCOMPARE(rig.state.effectiveWorkdirText(), QStringLiteral("/home/me/picked"));
    QCOMPARE(rig.state.effectiveApprovalModeText(), QStringLiteral("auto"));
    QVERIFY(globalMode != QStringLiteral("auto"));
    if (openBetween) {
      rig.state.openConversation(QStringLiteral("conv_A"));
      QUORVANE_TRY_VERIFY(rig.state.snapshot().activeConv.has_value());
      test::drain(rig.calls);
    }
    rig.state.newConversation();
    test::drain(rig.calls);
    QVERIFY(rig.state.snapshot().draftWorkdir == DraftWorkdir::unsetChoice());
    QCOMPARE(rig.state.snapshot().draftApprovalMode, std::optional<std::string>());
    QCOMPARE(rig.state.effectiveWorkdirText(), agentFolder);
    QCOMPARE(rig.state.effectiveApprovalModeText(), globalMode);
  }

  // Clear terminal clears the terminal the chat shows: the open
  // conversation's agent, not the new chat's.
  void clearTerminalClearsTheAgentTheChatShows_data() {
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("cleared");
    QTest::newRow("a new chat") << "" << "opencode";
    QTest::newRow("another agent's conversation") << "conv_C" << "codex";
  }
  void clearTerminalClearsTheAgentTheChatShows() {
    QFETCH(QString, open);
    QFETCH(QString, cleared);
    Rig rig;
    rig.addConversation(test::makeConversation("conv_C", "codex", 2));
    rig.startAndLoad();
    if (!open.isEmpty()) {
      rig.state.openConversation(open);
      QUORVANE_TRY_VERIFY(rig.state.snapshot().activeConv.has_value());
    }
    test::drain(rig.calls);
    QCOMPARE(rig.state.draftAgentIdText(), QStringLiteral("opencode"));
    QCOMPARE(rig.state.effectiveAgentIdText(), cleared);
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);
    rig.backend.clearCalls();
    rig.state.clearTerminal();
    QUORVANE_TRY_COMPARE(finished.count(), 1);
    QCOMPARE(joined(rig.callsOf({"clearTerminal"})), "clearTerminal " + cleared);
  }

  // Setup flags that cannot be read open no wizard: the load ends on the
  // workspace.
  void unreadableSetupFlagsOpenNoWizard() {
    Rig rig;
    rig.env.flagsUnreadable = true;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("background call failed: .*setup flags unreadable"));
    rig.state.start();
    QUORVANE_TRY_VERIFY(!rig.state.loading());
    test::drain(rig.calls);
    QVERIFY(!rig.state.setupWizardOpen());
    QVERIFY(!rig.state.setupCompleted());
  }

 private:
  QObject mainTarget_;
  std::shared_ptr<QtMainExecutor> executor_;
  std::shared_ptr<MainExecutor> previous_;
};

QUORVANE_DESKTOP_TEST(DesktopAppStateTest, Gui)
#include "desktop_app_state_test.moc"
