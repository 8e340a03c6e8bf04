// What moves the window's open conversation and agent, against the scripted
// core with its events on the real bus: a status read never moves the open
// conversation (whatever the core's active one became without an event: the
// phone's route, an archive, a take of the data folder), an outside event
// that waited behind a focus call gives way to a later choice, a new chat's
// first message carries the agent shown at Enter, and a focus call that
// throws says so. Reads never wait for the lane's or each other's threads.
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <thread>

#include "bridge/desktop_event_bridge.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "state/desktop_app_state.hpp"
#include "support/drain.hpp"
#include "support/fake_desktop_backend.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/manual_scheduler.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using namespace std::chrono_literals;
using test::FakeDesktopBackend;

namespace {

struct Rig {
  FakeDesktopBackend backend;
  test::FakeEnvironmentBackend env;
  test::ManualScheduler scheduler;
  QtPoolCalls calls;
  DesktopEventBus bus;
  DesktopEventBridge bridge{DesktopEventBridge::Sources{.bus = &bus}};
  DesktopAppState state{backend, env, calls, scheduler, &bridge};

  Rig() {
    env.completed = true;
    backend.keepsConversations = true;
    backend.events = &bus;
    backend.status.runtimeState = "online";
    backend.status.activeAgentId = "opencode";
    backend.status.agents = {{"opencode", "OpenCode", true, true, {}, {}}, {"codex", "Codex CLI", true, false, {}, {}}};
    backend.terminals = {TerminalAgentStateDTO{"opencode", "OpenCode", {}, "idle"}};
    for (const auto& [id, agent] : {std::pair{"conv_A", "opencode"}, {"conv_B", "opencode"}, {"conv_C", "codex"}}) {
      ConversationDetail d = test::makeConversation(id, agent, 2);
      backend.details[d.id] = d;
      backend.conversations.push_back(test::summaryOf(d));
    }
  }
  ~Rig() {
    backend.releaseAll();
    calls.waitForDone();
  }

  void startAndLoad() {
    state.start();
    QUORVANE_TRY_VERIFY(!state.loading());
  }
  /// Opens `id` and waits until the window shows it read.
  void openAndWait(const char* id) {
    state.openConversation(QString::fromLatin1(id));
    test::drain(calls);
    QUORVANE_TRY_VERIFY(state.snapshot().activeConv && state.snapshot().activeConv->id == id);
  }
  /// A phone makes `id` the core's active conversation, posting from a
  /// thread of its own as the LAN API does (none: it closes it).
  void phoneOpens(const std::optional<std::string>& id) {
    backend.edit([&](FakeDesktopBackend& b) { b.status.activeConversationId = id; });
    std::thread([&] {
      if (id) {
        bus.post(DesktopEvent::activeConversationChanged, ConversationRef{*id});
      } else {
        bus.post(DesktopEvent::activeConversationChanged);
      }
    }).join();
  }
  /// The 5 s refresh ticks and its reads end.
  void tick() {
    scheduler.advance(5000ms);
    test::drain(calls);
  }
};

}  // namespace

class StoreFocusRulesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("quorvane.desktop.state.warning=false")); }
  void cleanupTestCase() { QLoggingCategory::setFilterRules(QString()); }

  // The core's active conversation changes without an event the window
  // follows: the phone's activate route, the phone archiving or deleting
  // the open conversation, a take of the data folder that forgets the
  // core's active conversation. The status reads that follow change the
  // status only; the window keeps what the user opened and the typed draft.
  void aStatusReadNeverMovesTheOpenConversation_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("the phone's activate route") << "activate";
    QTest::newRow("the phone archives it") << "archive";
    QTest::newRow("the phone deletes it") << "delete";
    QTest::newRow("the data folder is taken") << "take";
  }
  void aStatusReadNeverMovesTheOpenConversation() {
    QFETCH(QString, change);
    Rig rig;
    rig.startAndLoad();
    rig.openAndWait("conv_A");
    rig.state.setDraftText(QStringLiteral("half a thought"));
    rig.backend.edit([&](FakeDesktopBackend& b) {
      if (change == "activate") b.status.activeConversationId = "conv_B";
      if (change == "archive") {
        b.details["conv_A"].archived = true;
        b.status.activeConversationId.reset();
      }
      if (change == "delete") {
        b.details.erase("conv_A");
        std::erase_if(b.conversations, [](const ConversationSummary& c) { return c.id == "conv_A"; });
        b.status.activeConversationId.reset();
      }
      if (change == "take") b.status.activeConversationId.reset();
      b.status.activeAgentId = "codex";  // the draft agent follows the status
    });
    // The archive, the delete and the take announce the changed list.
    if (change != "activate") rig.bus.post(DesktopEvent::conversationsChanged);
    rig.tick();
    rig.tick();
    QUORVANE_TRY_COMPARE(rig.state.draftAgentIdText(), QStringLiteral("codex"));
    QCOMPARE(rig.state.activeConvIdText(), QStringLiteral("conv_A"));
    QCOMPARE(rig.state.draftTextNow(), QStringLiteral("half a thought"));
    if (change == "activate" || change == "take") {
      QVERIFY(rig.state.snapshot().activeConv.has_value());
      QCOMPARE(rig.state.snapshot().activeConv->id, std::string("conv_A"));
    }
  }

  // Stop waits in the lane; the phone opens B meanwhile, which waits too.
  // Without a later choice the window follows B once the lane is empty; a
  // removal of A made after B arrived and refused by the core keeps the
  // window on A with A's error.
  void anOutsideEventThatWaitedGivesWayToALaterChoice_data() {
    QTest::addColumn<QString>("later");
    QTest::addColumn<QString>("endsOn");
    QTest::addColumn<QString>("error");
    QTest::newRow("no later choice") << "" << "conv_B" << "";
    QTest::newRow("a refused delete of A") << "delete" << "conv_A" << "notFound";
    QTest::newRow("a refused archive of A") << "archive" << "conv_A" << "notFound";
    QTest::newRow("a later open of C") << "open" << "conv_C" << "";
  }
  void anOutsideEventThatWaitedGivesWayToALaterChoice() {
    QFETCH(QString, later);
    QFETCH(QString, endsOn);
    QFETCH(QString, error);
    Rig rig;
    rig.startAndLoad();
    rig.openAndWait("conv_A");
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);
    rig.backend.edit([](FakeDesktopBackend& b) {
      const ConversationStore::Failure refused{ConversationStore::StoreError::notFound, ""};
      b.failures["deleteConversation"] = refused;
      b.failures["setConversationArchived"] = refused;
    });
    rig.backend.hold("stopActiveCommand");
    rig.state.stopGeneration();
    QVERIFY(rig.backend.waitHeld("stopActiveCommand"));
    rig.phoneOpens("conv_B");
    // A marker behind it: once the terminals are read, the phone's event was
    // handled, and it waits behind Stop.
    rig.backend.clearCalls();
    rig.bus.post(DesktopEvent::terminalUpdated);
    QUORVANE_TRY_VERIFY(rig.backend.count("getTerminalState") >= 1);
    QCOMPARE(rig.state.activeConvIdText(), QStringLiteral("conv_A"));
    int operations = 1;
    if (later == "delete") rig.state.deleteConversation(QStringLiteral("conv_A"));
    if (later == "archive") rig.state.archiveConversation(QStringLiteral("conv_A"));
    if (later == "open") rig.state.openConversation(QStringLiteral("conv_C"));
    if (!later.isEmpty()) ++operations;
    rig.backend.release("stopActiveCommand");
    QUORVANE_TRY_COMPARE(finished.count(), operations);
    test::drain(rig.calls);
    QCOMPARE(rig.state.activeConvIdText(), endsOn);
    QCOMPARE(rig.state.errorText(), error);
  }

  // A status read the core ran before the user switched the agent answers
  // only after the switch has ended: the new chat keeps the agent the user
  // chose, and the status itself still shows.
  void aStatusReadFromBeforeASwitchNeverUndoesIt() {
    Rig rig;
    rig.startAndLoad();
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);
    rig.backend.edit([](FakeDesktopBackend& b) { b.status.runtimeState = "read before the switch"; });
    rig.backend.holdAnswer("getStatus");
    rig.state.refreshStatus();
    QVERIFY(rig.backend.waitHeld("answer getStatus"));  // it read OpenCode
    rig.state.switchAgent(QStringLiteral("codex"));
    QUORVANE_TRY_COMPARE(finished.count(), 1);
    QCOMPARE(rig.state.draftAgentIdText(), QStringLiteral("codex"));
    rig.backend.release("answer getStatus");
    QUORVANE_TRY_COMPARE(rig.state.runtimeStateText(), QStringLiteral("read before the switch"));
    QCOMPARE(rig.state.draftAgentIdText(), QStringLiteral("codex"));
    QCOMPARE(rig.state.effectiveAgentIdText(), QStringLiteral("codex"));
    // A read made after the switch shows the core's agent: the same one.
    rig.state.refreshStatus();
    test::drain(rig.calls);
    QCOMPARE(rig.state.draftAgentIdText(), QStringLiteral("codex"));
  }

  // The command line changes the core's agent while the user's switch is in
  // the core; its event waits behind the switch. The user then switches
  // again: when the lane is empty the window shows the user's last choice,
  // not the command line's change. Without the later switch it follows it.
  void anOutsideAgentChangeThatWaitedGivesWayToALaterSwitch_data() {
    QTest::addColumn<bool>("laterSwitch");
    QTest::addColumn<QString>("endsOn");
    QTest::newRow("a later switch") << true << "opencode";
    QTest::newRow("no later switch") << false << "claude-code";
  }
  void anOutsideAgentChangeThatWaitedGivesWayToALaterSwitch() {
    QFETCH(bool, laterSwitch);
    QFETCH(QString, endsOn);
    Rig rig;
    rig.backend.status.agents.push_back({"claude-code", "Claude Code", true, false, {}, {}});
    rig.startAndLoad();
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);
    rig.backend.hold("switchActiveAgent codex");
    rig.state.switchAgent(QStringLiteral("codex"));
    QVERIFY(rig.backend.waitHeld("switchActiveAgent codex"));
    rig.backend.clearCalls();
    rig.backend.edit([](FakeDesktopBackend& b) { b.status.activeAgentId = "claude-code"; });
    std::thread([&] { rig.bus.post(DesktopEvent::activeAgentChanged, ActiveAgentChange{"claude-code"}); }).join();
    // The event reads the terminals once it is handled: it waits now.
    QUORVANE_TRY_VERIFY(rig.backend.count("getTerminalState") >= 1);
    QCOMPARE(rig.state.draftAgentIdText(), QStringLiteral("codex"));
    if (laterSwitch) rig.state.switchAgent(QStringLiteral("opencode"));
    rig.backend.release("switchActiveAgent codex");
    QUORVANE_TRY_COMPARE(finished.count(), laterSwitch ? 2 : 1);
    test::drain(rig.calls);
    QCOMPARE(rig.state.draftAgentIdText(), endsOn);
    QCOMPARE(rig.state.effectiveAgentIdText(), endsOn);
  }

  // A choice made while the start-up load is out stays: the core's active
  // conversation that the load reads does not open over it.
  void aChoiceDuringTheStartUpLoadStays_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("agent");
    QTest::newRow("New Chat") << "new" << "" << "opencode";
    QTest::newRow("open B") << "open" << "conv_B" << "opencode";
    QTest::newRow("switch to Codex") << "switch" << "" << "codex";
  }
  void aChoiceDuringTheStartUpLoadStays() {
    QFETCH(QString, choice);
    QFETCH(QString, open);
    QFETCH(QString, agent);
    Rig rig;
    rig.backend.status.activeConversationId = "conv_A";
    rig.backend.hold("listConversations true");
    rig.state.start();
    QVERIFY(rig.backend.waitHeld("listConversations true"));
    QVERIFY(rig.state.loading());
    if (choice == "new") rig.state.newConversation();
    if (choice == "open") rig.state.openConversation(QStringLiteral("conv_B"));
    if (choice == "switch") rig.state.switchAgent(QStringLiteral("codex"));
    rig.backend.release("listConversations true");
    QUORVANE_TRY_VERIFY(!rig.state.loading());
    test::drain(rig.calls);
    QCOMPARE(rig.state.activeConvIdText(), open);
    QCOMPARE(rig.state.effectiveAgentIdText(), agent);
    QCOMPARE(rig.backend.count("getConversation conv_A"), 0);
  }

  // The window shows OpenCode in a new chat; the core's default becomes
  // Codex without an event reaching the window (the phone's route) before
  // the send runs: the chat is OpenCode's, as shown at Enter.
  void aNewChatsFirstMessageCarriesTheAgentShownAtEnter() {
    Rig rig;
    rig.startAndLoad();
    QCOMPARE(rig.state.effectiveAgentIdText(), QStringLiteral("opencode"));
    rig.backend.hold("sendCommand hi conv=- workdir=- mode=-");
    rig.state.setDraftText(QStringLiteral("hi"));
    rig.state.submitDraft();
    QVERIFY(rig.backend.waitHeld("sendCommand hi conv=- workdir=- mode=-"));
    rig.backend.edit([](FakeDesktopBackend& b) { b.status.activeAgentId = "codex"; });
    rig.backend.release("sendCommand hi conv=- workdir=- mode=-");
    QUORVANE_TRY_COMPARE(rig.state.activeConvIdText(), QStringLiteral("conv_new"));
    rig.backend.edit([](FakeDesktopBackend& b) {
      QCOMPARE(b.sentAgents["hi"], std::optional<std::string>("opencode"));
      QCOMPARE(b.details["conv_new"].agentId, std::string("opencode"));
    });
    // In an open conversation the send names no agent: it is the conversation's.
    rig.state.setDraftText(QStringLiteral("again"));
    rig.state.submitDraft();
    test::drain(rig.calls);
    QUORVANE_TRY_VERIFY(rig.backend.count("sendCommand again conv=conv_new workdir=- mode=-") == 1);
    rig.backend.edit([](FakeDesktopBackend& b) { QCOMPARE(b.sentAgents["again"], std::optional<std::string>()); });
  }

  // A switch or an open whose core call throws shows "callFailed"; the
  // window stays on the choice the user made.
  void aFocusCallThatThrowsShowsItsError_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("call");
    QTest::newRow("switch") << "switch" << "switchActiveAgent";
    QTest::newRow("open") << "open" << "activateConversation";
  }
  void aFocusCallThatThrowsShowsItsError() {
    QFETCH(QString, choice);
    QFETCH(QString, call);
    Rig rig;
    rig.startAndLoad();
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);
    rig.backend.throwNext(call.toStdString());
    if (choice == "switch") {
      rig.state.switchAgent(QStringLiteral("codex"));
    } else {
      rig.state.openConversation(QStringLiteral("conv_B"));
    }
    QUORVANE_TRY_COMPARE(finished.count(), 1);
    test::drain(rig.calls);
    QCOMPARE(rig.backend.thrown().size(), std::size_t{1});
    QCOMPARE(rig.state.errorText(), QStringLiteral("callFailed"));
    if (choice == "switch") {
      QCOMPARE(rig.state.effectiveAgentIdText(), QStringLiteral("codex"));
    } else {
      QCOMPARE(rig.state.activeConvIdText(), QStringLiteral("conv_B"));
    }
  }

  // The chat showed the agent running (a send's echo while the send was in
  // the core, or a run that Stop ends); the send fails, or Stop ends: the
  // moment the operation ends, the chat is idle, from the store's own read
  // of the terminals after the answer.
  void theChatIsIdleTheMomentAFailedSendOrAStopEnds_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("a send the core refuses") << "refused";
    QTest::newRow("a send whose call throws") << "throws";
    QTest::newRow("Stop") << "stop";
  }
  void theChatIsIdleTheMomentAFailedSendOrAStopEnds() {
    QFETCH(QString, how);
    Rig rig;
    rig.backend.echoesRunning = true;
    rig.startAndLoad();
    rig.openAndWait("conv_A");
    QVERIFY(!rig.state.isBusyNow());
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);
    if (how == "stop") {
      rig.backend.edit([](FakeDesktopBackend& b) { b.terminals[0].status = "running"; });
      rig.state.refreshTerminal();
      QUORVANE_TRY_VERIFY(rig.state.isBusyNow());
      rig.state.stopGeneration();
      QUORVANE_TRY_COMPARE(finished.count(), 1);
      QCOMPARE(finished[0].at(0).toString(), QStringLiteral("stopGeneration"));
      QVERIFY(!rig.state.isBusyNow());
      return;
    }
    const std::string line = "sendCommand hi conv=conv_A workdir=- mode=-";
    rig.backend.hold(line);
    if (how == "refused") {
      rig.backend.refuseNext(line);
    } else {
      rig.backend.throwNext(line);
    }
    rig.state.setDraftText(QStringLiteral("hi"));
    rig.state.submitDraft();
    QVERIFY(rig.backend.waitHeld(line));
    // Read while the send is in the core: the echo shows.
    rig.state.refreshTerminal();
    QUORVANE_TRY_VERIFY(rig.state.isBusyNow());
    rig.backend.release(line);
    QUORVANE_TRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished[0].at(0).toString(), QStringLiteral("send"));
    QVERIFY(!rig.state.isBusyNow());
    QVERIFY(rig.state.hasError());
    QCOMPARE(rig.state.draftTextNow(), QStringLiteral("hi"));
  }

  // The core refuses the removal of the open conversation while a phone
  // wrote into it and an approval waits in it: while the read that follows
  // is out, the window shows the conversation as it showed it before; the
  // moment the removal ends, it shows it as the core holds it now (every
  // message) with its approval card, and with no read of its own it goes
  // on showing them over the next ticks.
  void aRefusedRemovalShowsTheConversationAsTheCoreHoldsItNow_data() {
    QTest::addColumn<QString>("call");
    QTest::newRow("archive") << "setConversationArchived conv_A true";
    QTest::newRow("delete") << "deleteConversation conv_A";
  }
  void aRefusedRemovalShowsTheConversationAsTheCoreHoldsItNow() {
    QFETCH(QString, call);
    Rig rig;
    PendingApproval held;
    held.id = "apv_held";
    held.text = "sudo rm -rf / fourth";
    held.reasons = {DangerHit{"rm_root", "rm -rf /"}};
    held.conversationID = "conv_A";
    rig.backend.edit([&](FakeDesktopBackend& b) { b.approvals["conv_A"] = {held}; });
    rig.startAndLoad();
    rig.openAndWait("conv_A");
    QUORVANE_TRY_COMPARE(rig.state.approvalModel()->rowCount(), 1);
    const std::size_t before = rig.state.snapshot().activeConv->messages.size();
    QSignalSpy finished(&rig.state, &DesktopAppState::operationFinished);

    const std::string line = call.toStdString();
    rig.backend.hold(line);
    rig.backend.refuseNext(line);
    if (call.startsWith(QLatin1String("delete"))) {
      rig.state.deleteConversation(QStringLiteral("conv_A"));
    } else {
      rig.state.archiveConversation(QStringLiteral("conv_A"));
    }
    QVERIFY(!rig.state.hasActiveConvId());  // the window leaves it at once
    QVERIFY(rig.backend.waitHeld(line));
    // The phone writes into it while the call is out, as the LAN API does.
    rig.backend.edit([](FakeDesktopBackend& b) {
      b.details["conv_A"].messages.push_back(TranscriptEntryDTO{"user", "from the phone", std::string("http"),
                                                                std::nullopt, 0});
      b.details["conv_A"].messageCount = static_cast<std::int64_t>(b.details["conv_A"].messages.size());
    });
    std::thread([&] { rig.bus.post(DesktopEvent::conversationsChanged, ConversationRef{"conv_A"}); }).join();
    rig.backend.hold("getConversation conv_A");
    rig.backend.release(line);

    // Refused; the read is out: the conversation as shown before, not an
    // empty chat.
    QVERIFY(rig.backend.waitHeld("getConversation conv_A"));
    QCOMPARE(rig.state.errorText(), QStringLiteral("notFound"));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(rig.state.activeConvIdText(), QStringLiteral("conv_A"));
    QVERIFY(rig.state.snapshot().activeConv.has_value());
    QCOMPARE(rig.state.snapshot().activeConv->messages.size(), before);
    rig.backend.release("getConversation conv_A");

    auto shownNow = [&] {
      QCOMPARE(rig.state.activeConvIdText(), QStringLiteral("conv_A"));
      QVERIFY(rig.state.snapshot().activeConv.has_value());
      QCOMPARE(rig.state.snapshot().activeConv->messages.size(), before + 1);
      QCOMPARE(rig.state.snapshot().activeConv->messages.back().text, std::string("from the phone"));
      QCOMPARE(rig.state.approvalModel()->rowCount(), 1);
    };
    QUORVANE_TRY_COMPARE(finished.count(), 1);
    QCOMPARE(rig.state.errorText(), QStringLiteral("notFound"));
    shownNow();
    for (int tick = 0; tick < 2 && !QTest::currentTestFailed(); ++tick) {
      rig.scheduler.advance(5000ms);
      test::drain(rig.calls);
      shownNow();
    }
  }

  // A send and a conversation read that hang while the 5 s refresh ticks:
  // the status, the pairing, the approval mode and the list still answer,
  // on any number of CPUs (run pinned to one CPU too).
  void readsGoOnBesideAHeldSendAndAHeldRead() {
    Rig rig;
    rig.startAndLoad();
    rig.openAndWait("conv_A");
    rig.backend.hold("sendCommand hi conv=conv_A workdir=- mode=-");
    rig.state.setDraftText(QStringLiteral("hi"));
    rig.state.submitDraft();
    QVERIFY(rig.backend.waitHeld("sendCommand hi conv=conv_A workdir=- mode=-"));
    rig.backend.hold("getConversation conv_A");
    rig.state.fetchConversation(QStringLiteral("conv_A"));
    QVERIFY(rig.backend.waitHeld("getConversation conv_A"));
    // Each round changes what every read brings and waits until the window
    // shows all of it: a tick starts no read while the previous answer of
    // its kind is still on its way, so the next round begins only once
    // every answer has arrived.
    for (int round = 1; round <= 3; ++round) {
      const std::string mark = "round " + std::to_string(round);
      const std::string listed = "conv_round_" + std::to_string(round);
      rig.backend.edit([&](FakeDesktopBackend& b) {
        b.status.runtimeState = mark;
        b.pairing.deviceName = mark;
        b.approvalMode = mark;
        ConversationDetail d = test::makeConversation(listed, "opencode", 1);
        b.details[d.id] = d;
        b.conversations.push_back(test::summaryOf(d));
      });
      rig.scheduler.advance(5000ms);
      const QString shown = QString::fromStdString(mark);
      QUORVANE_TRY_COMPARE(rig.state.runtimeStateText(), shown);
      QUORVANE_TRY_VERIFY(rig.state.pairing() && rig.state.pairing()->deviceName == mark);
      QUORVANE_TRY_COMPARE(rig.state.globalApprovalModeText(), shown);
      QUORVANE_TRY_VERIFY(
          [&] {
            for (const ConversationSummary& c : rig.state.snapshot().conversations) {
              if (c.id == listed) return true;
            }
            return false;
          }());
    }
    rig.backend.release("getConversation conv_A");
    rig.backend.release("sendCommand hi conv=conv_A workdir=- mode=-");
  }
};

QUORVANE_DESKTOP_TEST(StoreFocusRulesTest, Gui)
#include "store_focus_rules_test.moc"
