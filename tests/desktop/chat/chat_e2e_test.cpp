// A message's road through the real core: typed into the offscreen window's
// composer, Enter, the command surface picks a conversation and runs a
// stand-in `claude` (a real child process) whose Markdown answer comes back
// through the store's busy polling into the message list, rendered by the
// Markdown views. Also: stopping a headless run, and a dangerous message in
// "safe" mode held as an approval card that Deny and Approve decide.
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "agents/agent_discovery.hpp"
#include "agents/agent_manager.hpp"
#include "agents/headless_cli_agent.hpp"
#include "bridge/desktop_event_bridge.hpp"
#include "app/desktop_services.hpp"
#include "bridge/qt_main_executor.hpp"
#include "base/main_executor.hpp"
#include "commands/command_router.hpp"
#include "commands/command_store.hpp"
#include "core/agents/fake_tools.hpp"
#include "desktop/desktop_commands.hpp"
#include "desktop/desktop_core.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "lan/lan_address.hpp"
#include "lan/pairing_store.hpp"
#include "lan/service_clock.hpp"
#include "state/core_desktop_backend.hpp"
#include "state/desktop_app_state.hpp"
#include "state/scheduler.hpp"
#include "support/fake_environment_backend.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;
namespace fs = std::filesystem;
using CCS = ConversationCommandService;

namespace {

const char* kAnswer =
    "## Done\n\nI read **three** files; see [the notes](https://example.com/notes).\n\n"
    "- first\n- second\n\n> quoted\n\n```sh\nmake test\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";

/// Ends the wait of the stand-in `tool` held at its end (its control file
/// "<tool>.hold", in the folder QUORVANE_FAKE_DIR names).
void releaseHold(const std::string& tool) {
  const char* control = std::getenv("QUORVANE_FAKE_DIR");
  if (control != nullptr) fs::remove(fs::path(control) / (tool + ".hold"));
}

QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name && item->isVisible()) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

void collectClass(QQuickItem* item, const char* prefix, QList<QQuickItem*>& out) {
  if (!item->isVisible()) return;
  if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String(prefix))) out << item;
  for (QQuickItem* child : item->childItems()) collectClass(child, prefix, out);
}

/// The core's command surface over real stores in a temporary HOME, with
/// the stand-in tools first on PATH; the desktop's store and window on top.
struct CoreRig {
  quorvane::test::FakeTools tools;
  AgentDiscovery discovery;
  DesktopEventBus bus;
  PTYManager sessions_ptys;
  SessionManager sessions{sessions_ptys, SessionManager::Options{tools.home() / ".quorvane", {}}};
  CommandStore store{tools.home() / "commands"};
  ConversationStore conversations{ConversationStore::Options{tools.home() / "conversations", {}, {}}};
  WorkdirPrefs workdirs{tools.home() / "workdirs.json"};
  ApprovalGate gate{ApprovalGate::Options{tools.home() / "approval.json", {}}};
  PairingStore pairing{tools.home() / ".quorvane", std::make_shared<RealServiceClock>()};
  std::unique_ptr<AgentManager> agents;
  std::unique_ptr<CommandRouter> router;
  std::unique_ptr<CCS> service;
  std::unique_ptr<DesktopCore> core;
  std::unique_ptr<DesktopCommands> commands;
  std::unique_ptr<CoreDesktopBackend> backend;
  quorvane::desktop::test::FakeEnvironmentBackend env;
  QtPoolCalls calls;
  QtScheduler scheduler;
  DesktopEventBridge bridge{DesktopEventBridge::Sources{.bus = &bus}};
  std::unique_ptr<DesktopAppState> state;
  std::unique_ptr<quorvane::test::DesktopTestServices> services;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;

  CoreRig() {
    tools.install("claude");
    tools.install("opencode");
    gate.setMode(ApprovalMode::safe);
    agents = std::make_unique<AgentManager>(
        AgentManager::Options{tools.home() / ".quorvane", &discovery});
    CommandRunner::Options o;
    o.session_manager = &sessions;
    o.store = &store;
    o.conversations = &conversations;
    o.default_agent_id = [] { return std::string("claude-code"); };
    o.make_agent = [this](const std::string& agent,
                          const std::optional<std::string>& model) -> std::shared_ptr<const CodingAgent> {
      if (agent == "claude-code") return std::make_shared<ClaudeCodeAgent>(model, discovery);
      return nullptr;
    };
    router = std::make_unique<CommandRouter>(sessions, std::move(o));

    CCS::Dependencies d;
    d.conversations = &conversations;
    d.workdirs = &workdirs;
    d.gate = &gate;
    d.submit = [this](const std::string& text, const CommandContext& context, const std::string& agent,
                      const CCS::MessageRecorder& record) {
      return router->runner().submit(text, context, agent, record);
    };
    d.default_agent_id = [] { return std::string("claude-code"); };
    d.terminal_state = [this](const std::string& id) { return agents->terminal_state(id); };
    d.post_event = [this](DesktopEvent event, DesktopEventPayload payload) { bus.post(event, std::move(payload)); };
    service = std::make_unique<CCS>(std::move(d));

    auto detected = [] {
      return std::vector<DetectedAgent>{{"claude-code", "Claude Code", "claude", true, "1.0", "/bin/claude"}};
    };
    DesktopCore::Dependencies cd;
    cd.data_directory = tools.home() / ".quorvane";
    cd.lan = std::make_shared<FixedLANAddressProvider>(LANInfo{"127.0.0.1", "lo", "lo"});
    cd.device_id = [] { return std::string("qv_e2e"); };
    cd.device_name = [] { return std::string("E2E"); };
    cd.discover_agents = detected;
    cd.active_agent_id = [] { return std::string("claude-code"); };
    cd.pairing = &pairing;
    core = std::make_unique<DesktopCore>(std::move(cd));

    DesktopCommands::Services s;
    s.conversations = &conversations;
    s.approvals = &gate;
    s.workdirs = &workdirs;
    s.agents = agents.get();
    s.router = router.get();
    s.core = core.get();
    s.pairing = &pairing;
    s.lan = std::make_shared<FixedLANAddressProvider>(LANInfo{"127.0.0.1", "lo", "lo"});
    s.data_directory = tools.home() / ".quorvane";
    s.discover_agents = detected;
    s.default_agent_id = [] { return std::string("claude-code"); };
    s.command_service = service.get();
    s.discovery = &discovery;
    s.events = &bus;
    s.status_sources.discover_agents = detected;
    s.status_sources.default_agent_id = [] { return std::string("claude-code"); };
    s.status_sources.agent_name = [](const std::string& id) { return AgentManager::agent_name(id); };
    s.status_sources.session_status = [this] { return sessions.current_status(); };
    s.status_sources.host_name = [] { return std::string("E2E"); };
    s.status_sources.device_id = [] { return std::string("qv_e2e"); };
    s.status_sources.active_conversation = [this] { return conversations.active_conversation(); };
    commands = std::make_unique<DesktopCommands>(std::move(s));
    backend = std::make_unique<CoreDesktopBackend>(*commands);

    env.completed = true;
    state = std::make_unique<DesktopAppState>(*backend, env, calls, scheduler, &bridge);
    services = std::make_unique<quorvane::test::DesktopTestServices>();
    DesktopServices& ds = services->services();
    ds.desktop = backend.get();
    ds.environment = &env;
    ds.calls = &calls;
    ds.scheduler = &scheduler;
    ds.appState = state.get();
    engine = std::make_unique<QQmlApplicationEngine>();
    services->attach(*engine);
    engine->load(QUrl(QStringLiteral("qrc:/Quorvane/Desktop/app/qml/Main.qml")));
    if (!engine->rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine->rootObjects().front());
  }
  ~CoreRig() {
    engine.reset();
    state.reset();
    calls.waitForDone();
    commands.reset();
    router.reset();
  }

  QQuickItem* item(const QString& name) const { return findItem(window->contentItem(), name); }

  void type(const QString& text) {
    QQuickItem* editor = item(QStringLiteral("composerEditor"));
    editor->forceActiveFocus();
    for (QChar c : text) QTest::keyClick(window, c.toLatin1());
  }
};

}  // namespace

class ChatE2eTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    executor_ = std::make_shared<QtMainExecutor>(&mainTarget_);
    previous_ = set_main_executor(executor_);
  }
  void cleanupTestCase() {
    executor_->close();
    set_main_executor(previous_);
  }

  void aMessageTravelsFromTheComposerToTheRenderedAnswer() {
    CoreRig rig;
    QVERIFY(rig.window != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(rig.window, waitLimitMs()));
    QUORVANE_TRY_VERIFY(rig.item(QStringLiteral("workspace")) != nullptr);
    QVERIFY(rig.item(QStringLiteral("landingGreeting")) != nullptr);

    rig.tools.set("claude", "stdout", kAnswer);
    rig.tools.set("claude", "hold", "");  // the run lasts until the thinking row has been seen
    rig.type(QStringLiteral("summarise the notes"));
    QTest::keyClick(rig.window, Qt::Key_Return);

    QUORVANE_TRY_VERIFY(rig.item(QStringLiteral("thinkingRow")) != nullptr);
    QVERIFY(rig.item(QStringLiteral("stopButton")) != nullptr);
    QCOMPARE(rig.item(QStringLiteral("composerEditor"))->property("text").toString(), QString());
    // The user's entry shows once the conversation is read back from the core.
    QUORVANE_TRY_VERIFY(rig.item(QStringLiteral("bubbleText")) != nullptr);
    QCOMPARE(rig.item(QStringLiteral("bubbleText"))->property("text").toString(), QStringLiteral("summarise the notes"));
    // The prompt reached the stand-in.
    QUORVANE_TRY_VERIFY(rig.tools.has("claude", "argv"));
    releaseHold("claude");

    // The answer arrives through the busy polling and is drawn as Markdown.
    QUORVANE_TRY_VERIFY(rig.item(QStringLiteral("assistantRow")) != nullptr);
    QUORVANE_TRY_VERIFY(rig.item(QStringLiteral("thinkingRow")) == nullptr);
    // The finished command no longer holds the conversation. (The agent's
    // terminal status, which the send set to "running", stays so after a
    // headless run: only a stop or a phone message puts it back to idle.)
    QUORVANE_TRY_VERIFY(rig.state->snapshot().activeConv.has_value() &&
                            !rig.state->snapshot().activeConv->latestCommandId.has_value());
    QList<QQuickItem*> rich;
    collectClass(rig.item(QStringLiteral("assistantRow")), "MarkdownText", rich);
    QStringList html;
    for (QQuickItem* t : rich) html << t->property("text").toString();
    const QString all = html.join('\n');
    QVERIFY2(all.contains(QLatin1String("<a href=\"https://example.com/notes\"")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("three")), qPrintable(all));
    QVERIFY(rig.item(QStringLiteral("codeLanguage")) != nullptr);
  }

  void stopEndsAHeadlessRun() {
    CoreRig rig;
    QVERIFY(rig.window != nullptr);
    QUORVANE_TRY_VERIFY(rig.item(QStringLiteral("workspace")) != nullptr);
    rig.tools.set("claude", "hold", "");  // runs until it is stopped
    rig.type(QStringLiteral("take your time"));
    QTest::keyClick(rig.window, Qt::Key_Enter, Qt::KeypadModifier);
    QUORVANE_TRY_VERIFY(rig.tools.has("claude", "pid"));
    QUORVANE_TRY_VERIFY(rig.item(QStringLiteral("stopButton")) != nullptr);
    QQuickItem* stop = rig.item(QStringLiteral("stopButton"));
    QTest::mouseClick(rig.window, Qt::LeftButton, {},
                      stop->mapToScene(QPointF(stop->width() / 2, stop->height() / 2)).toPoint());
    QUORVANE_TRY_VERIFY(rig.item(QStringLiteral("sendButton")) != nullptr);
    QCOMPARE(rig.state->isBusyNow(), false);
  }

  // No OpenCode session runs: a message into an OpenCode conversation is
  // refused. The error shows and the text comes back, and the chat is idle
  // again whether the terminal dock is open or not: no Stop, and Enter
  // sends the text once more.
  void aRefusedSendLeavesTheChatIdle_data() {
    QTest::addColumn<bool>("dockOpen");
    QTest::newRow("the terminal dock open") << true;
    QTest::newRow("the terminal dock closed") << false;
  }
  void aRefusedSendLeavesTheChatIdle() {
    QFETCH(bool, dockOpen);
    CoreRig rig;
    QVERIFY(rig.window != nullptr);
    QUORVANE_TRY_VERIFY(rig.item(QStringLiteral("workspace")) != nullptr);
    const std::string id = rig.conversations.create("opencode").value().id;
    rig.state->refreshConversations();
    rig.state->openConversation(QString::fromStdString(id));
    QUORVANE_TRY_VERIFY(rig.state->hasActiveConv());
    rig.state->setDockOpen(dockOpen);
    QSignalSpy finished(rig.state.get(), &DesktopAppState::operationFinished);

    rig.type(QStringLiteral("hello"));
    QTest::keyClick(rig.window, Qt::Key_Return);
    QUORVANE_TRY_COMPARE(rig.state->errorText(), QStringLiteral("sendFailed(\"OpenCode session is unavailable.\")"));
    QUORVANE_TRY_VERIFY(finished.contains(QVariantList{QStringLiteral("send")}));
    QCOMPARE(rig.state->draftTextNow(), QStringLiteral("hello"));
    QCOMPARE(rig.state->isBusyNow(), false);
    QVERIFY(rig.item(QStringLiteral("stopButton")) == nullptr);
    QVERIFY(rig.item(QStringLiteral("sendButton")) != nullptr);
    QVERIFY(rig.agents->terminal_state("opencode")->status() == AgentStatus::idle);

    // Enter sends the text put back once more.
    finished.clear();
    rig.item(QStringLiteral("composerEditor"))->forceActiveFocus();
    QTest::keyClick(rig.window, Qt::Key_Return);
    QUORVANE_TRY_VERIFY(finished.contains(QVariantList{QStringLiteral("send")}));
    int refusals = 0;
    const std::optional<ConversationRecord> record = rig.conversations.get(id);
    QVERIFY(record.has_value());
    for (const ConversationTranscriptEntry& m : record->messages) refusals += m.role == "error" ? 1 : 0;
    QCOMPARE(refusals, 2);
    QCOMPARE(rig.state->isBusyNow(), false);
    QVERIFY(rig.item(QStringLiteral("stopButton")) == nullptr);
  }

  void aDangerousMessageWaitsForTheCard() {
    CoreRig rig;
    QVERIFY(rig.window != nullptr);
    QUORVANE_TRY_VERIFY(rig.item(QStringLiteral("workspace")) != nullptr);
    rig.tools.set("claude", "stdout", "cleaned\n");

    // Clicks the card's button `name` where the window shows it: a card
    // that has just come is placed by the next frame's layout and brought
    // into view by the list's scroll, so the click waits for both (a click
    // before them lands where the button is not yet), then for the
    // decision to end.
    auto click = [&](const QString& name) {
      const auto standsStill = [&] {
        QPointer<QQuickItem> list = rig.item(QStringLiteral("messageList"));
        if (list == nullptr || list->property("scrollProgress").toReal() < 1) return false;
        QSignalSpy swapped(rig.window, &QQuickWindow::frameSwapped);
        rig.window->update();
        return swapped.wait(waitLimitMs()) && list != nullptr && list->property("scrollProgress").toReal() >= 1;
      };
      QUORVANE_TRY_VERIFY(standsStill());
      QQuickItem* b = rig.item(name);
      QVERIFY(b != nullptr);
      QSignalSpy finished(rig.state.get(), &DesktopAppState::operationFinished);
      QTest::mouseClick(rig.window, Qt::LeftButton, {}, b->mapToScene(QPointF(b->width() / 2, b->height() / 2)).toPoint());
      QUORVANE_TRY_VERIFY(finished.contains(QVariantList{QStringLiteral("decideApproval")}));
    };

    // Deny: the card goes and the conversation says so; nothing ran. The
    // click comes as soon as the card does, before any frame has drawn it.
    rig.type(QStringLiteral("rm -rf build"));
    QSignalSpy cards(rig.state->approvalModel(), &QAbstractItemModel::rowsInserted);
    QTest::keyClick(rig.window, Qt::Key_Return);
    QVERIFY(cards.count() > 0 || cards.wait(waitLimitMs()));
    QVERIFY(rig.item(QStringLiteral("pendingApprovalCard")) != nullptr);
    QCOMPARE(rig.item(QStringLiteral("pendingText"))->property("text").toString(), QStringLiteral("rm -rf build"));
    click(QStringLiteral("pendingDeny"));
    if (QTest::currentTestFailed()) return;
    QUORVANE_TRY_VERIFY(rig.item(QStringLiteral("pendingApprovalCard")) == nullptr);
    QUORVANE_TRY_VERIFY(rig.item(QStringLiteral("assistantRow")) != nullptr ||
                            rig.item(QStringLiteral("systemRow")) != nullptr ||
                            rig.item(QStringLiteral("errorRow")) != nullptr);
    bool denied = false;
    for (const ChatMessage& m : rig.state->messageModel()->messages()) {
      if (m.text == "Command denied by user.") denied = true;
    }
    QVERIFY(denied);
    QVERIFY(!rig.tools.has("claude", "argv"));

    // Approve: the held text runs.
    rig.type(QStringLiteral("rm -rf build again"));
    QTest::keyClick(rig.window, Qt::Key_Return);
    QUORVANE_TRY_VERIFY(rig.item(QStringLiteral("pendingApprovalCard")) != nullptr);
    click(QStringLiteral("pendingApprove"));
    if (QTest::currentTestFailed()) return;
    QUORVANE_TRY_VERIFY(rig.tools.has("claude", "argv"));
    QUORVANE_TRY_VERIFY(
        [&] {
          for (const ChatMessage& m : rig.state->messageModel()->messages()) {
            if (m.role == "assistant" && m.text.find("cleaned") != std::string::npos) return true;
          }
          return false;
        }());
  }

 private:
  QObject mainTarget_;
  std::shared_ptr<QtMainExecutor> executor_;
  std::shared_ptr<MainExecutor> previous_;
};

QUORVANE_DESKTOP_TEST(ChatE2eTest, Gui)
#include "chat_e2e_test.moc"
