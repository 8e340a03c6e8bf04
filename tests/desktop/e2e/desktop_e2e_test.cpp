// The desktop against the real core in-process: a `ProcessCore` over the
// test's fresh HOME, the in-process agent service running the
// stand-in `opencode` on a real pseudo-terminal, the stand-in headless tools
// (claude, codex, pi) on PATH, the LAN API on 127.0.0.1 with a recording
// mDNS publisher, and the state store over `CoreDesktopBackend` with the
// real background pool, Qt timers (scaled down) and the event bridge. The
// test functions run in order on one core; each waits on the store or the
// core, never on a fixed time. The last one runs the program itself in a
// network namespace of its own and quits it.
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>

#include "agents/agent_discovery.hpp"
#include "agents/agent_manager.hpp"
#include "app/app_controller.hpp"
#include "bridge/desktop_core_object.hpp"
#include "bridge/desktop_event_bridge.hpp"
#include "bridge/qt_main_executor.hpp"
#include "base/main_executor.hpp"
#include "base/timings.hpp"
#include "commands/approval_gate.hpp"
#include "commands/command_router.hpp"
#include "commands/conversation_command_service.hpp"
#include "commands/conversation_store.hpp"
#include "commands/workdir_prefs.hpp"
#include "desktop/desktop_commands.hpp"
#include "desktop/desktop_core.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "lan/device_identity.hpp"
#include "lan/lan_address.hpp"
#include "lan/pairing_store.hpp"
#include "mdns/mdns_publisher.hpp"
#include "providers/model_provider_store.hpp"
#include "service/process_core.hpp"
#include "service/system_lan_side.hpp"
#include "service/unix_socket.hpp"
#include "session/session_manager.hpp"
#include "state/background_calls.hpp"
#include "state/core_desktop_backend.hpp"
#include "setup/core_environment_backend.hpp"
#include "state/desktop_app_state.hpp"
#include "state/scheduler.hpp"
#include "support/loopback_http_options.hpp"
#include "support/test_paths.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;
namespace fs = std::filesystem;

namespace {

// True once `spy` (on operationFinished) has seen `name`; other operations
// still finishing from earlier steps may arrive in between.
bool finishedOne(const QSignalSpy& spy, const char* name) {
  for (const QList<QVariant>& args : spy) {
    if (args.at(0).toString() == QLatin1String(name)) return true;
  }
  return false;
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

fs::path home() { return fs::path(QDir::homePath().toStdString()); }
fs::path toolsDir() { return home() / "tools-bin"; }
fs::path controlDir() { return home() / "tools-control"; }
fs::path submitLog() { return home() / "opencode-submits.log"; }
fs::path readyGate() { return home() / "opencode-ready"; }

void setTool(const std::string& tool, const std::string& what, const std::string& content) {
  writeText(controlDir() / (tool + "." + what), content);
}

/// The stand-in agent tools: the PTY `opencode` and the headless scripts.
/// False when the gate of OpenCode's start could not be made.
bool installTools() {
  fs::create_directories(toolsDir());
  fs::create_directories(controlDir());
  for (const char* tool : {"claude", "codex", "pi"}) {
    fs::copy_file(fs::path(quorvane::test::fixtures_dir()) / "agents/fake_agent_tool.sh", toolsDir() / tool,
                  fs::copy_options::overwrite_existing);
    fs::permissions(toolsDir() / tool, fs::perms::owner_all);
    setTool(tool, "version", "1.0.0\n");
  }
  fs::create_symlink(fs::path(quorvane::test::fake_bin_dir()) / "opencode", toolsDir() / "opencode");
  const std::string path = toolsDir().string() + ":/usr/bin:/bin";
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("QUORVANE_FAKE_DIR", controlDir().c_str(), 1);
  ::setenv("FAKE_OPENCODE_SUBMIT_LOG", submitLog().c_str(), 1);
  // The stand-in's prompt waits at this gate until the store has seen the
  // service starting (openReadyGate).
  ::setenv("FAKE_OPENCODE_READY_GATE", readyGate().c_str(), 1);
  return ::mkfifo(readyGate().c_str(), 0600) == 0;
}

/// Lets the stand-in OpenCode waiting at its gate go on: once it holds the
/// gate's reading end, an empty file takes the gate's place (any later
/// start passes at once) and the writing end opened meanwhile is closed.
/// False when the stand-in never came to the gate.
bool openReadyGate() {
  int writer = -1;
  const bool reached = quorvane::desktop_test::waitUntil([&] {
    writer = ::open(readyGate().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;
  });
  const fs::path open = readyGate().string() + ".open";
  writeText(open, "");
  fs::rename(open, readyGate());
  if (writer >= 0) ::close(writer);
  return reached;
}

/// The core as the program wires it, with the LAN address, the mDNS
/// publisher and the LAN API's port replaced by loopback stand-ins.
struct InProcessCore {
  std::shared_ptr<FixedLANAddressProvider> lan =
      std::make_shared<FixedLANAddressProvider>(LANInfo{"127.0.0.1", "lo", "lo"});
  std::shared_ptr<RecordingMdnsPublisher> publisher = std::make_shared<RecordingMdnsPublisher>();
  std::atomic<int> quitRequests{0};
  ProcessCore process{ProcessCore::standard_options()};
  std::unique_ptr<DesktopCore> core;
  std::unique_ptr<DesktopCommands> commands;

  InProcessCore() {
    const fs::path dir = process.sessions().directory();
    auto discover = [this] { return process.discovery().discover(false); };
    DesktopCore::Dependencies d;
    d.data_directory = dir;
    d.lan = lan;
    d.device_id = [dir] { return DeviceIdentity::load_or_create(dir).device_id; };
    d.device_name = [] { return std::string("E2E Desk"); };
    d.discover_agents = discover;
    d.active_agent_id = [this] { return process.agents().active_agent_id(); };
    d.service_options = [this] {
      SystemLanOptions side;
      side.core = &process;
      side.lan_provider = lan;
      side.publisher = publisher;
      side.print = [](const std::string&) {};
      side.server_options = test::loopback_server_options({0});
      AgentService::Options o = process.service_options();
      o.lan = make_system_lan_side(std::move(side));
      o.print = [](const std::string&) {};
      return o;
    };
    d.on_quit_requested = [this] { ++quitRequests; };
    d.pairing = &process.pairing();
    core = std::make_unique<DesktopCore>(std::move(d));

    DesktopCommands::Services s;
    s.model_providers = &process.model_providers();
    s.conversations = &process.conversations();
    s.approvals = &process.approvals();
    s.workdirs = &process.workdirs();
    s.lan = lan;
    s.data_directory = dir;
    s.core = core.get();
    s.pairing = &process.pairing();
    s.discover_agents = discover;
    s.mdns_running = [p = publisher] { return p->registered(); };
    s.status_sources.discover_agents = discover;
    s.status_sources.default_agent_id = [this] { return process.agents().default_agent_id(); };
    s.status_sources.agent_name = [](const std::string& id) { return AgentManager::agent_name(id); };
    s.status_sources.session_status = [this] { return process.sessions().current_status(); };
    s.status_sources.host_name = [] { return std::string("E2E Desk"); };
    s.status_sources.device_id = [dir] { return DeviceIdentity::load_or_create(dir).device_id; };
    s.status_sources.active_conversation = [this] { return process.conversations().active_conversation(); };
    s.default_agent_id = s.status_sources.default_agent_id;
    s.agents = &process.agents();
    s.router = &process.router();
    s.command_service = &process.command_service();
    s.discovery = &process.discovery();
    s.events = &process.events();
    commands = std::make_unique<DesktopCommands>(std::move(s));
  }
};

/// The desktop side, as `main()` builds it.
struct Desk {
  explicit Desk(InProcessCore& c)
      : backend(*c.commands),
        environment(UserDefaults::standard(), c.commands->environment()),
        events(DesktopEventBridge::Sources{.bus = &c.process.events()}),
        coreObject(c.core.get()),
        state(backend, environment, calls, scheduler, &events, &coreObject),
        controller(*QCoreApplication::instance(), [&c] { c.core->start(); }, [&c] { c.core->stop(); }) {}
  ~Desk() { calls.waitForDone(); }

  CoreDesktopBackend backend;
  CoreEnvironmentBackend environment;
  QtPoolCalls calls;
  QtScheduler scheduler;
  DesktopEventBridge events;
  DesktopCoreObject coreObject;
  DesktopAppState state;
  AppController controller;
};

ConversationRecord record(InProcessCore& c, const std::string& id) {
  std::optional<ConversationRecord> r = c.process.conversations().get(id);
  return r.value_or(ConversationRecord{});
}

bool hasMessage(const ConversationRecord& r, const std::string& role, const std::string& text) {
  for (const ConversationTranscriptEntry& m : r.messages) {
    if (m.role == role && m.text == text) return true;
  }
  return false;
}

bool storeShows(const DesktopAppState& state, const std::string& role, const std::string& text) {
  const std::optional<ConversationDetail>& conv = state.snapshot().activeConv;
  if (!conv) return false;
  for (const TranscriptEntryDTO& m : conv->messages) {
    if (m.role == role && m.text == text) return true;
  }
  return false;
}

bool processGone(const std::string& pidText) {
  const int pid = std::atoi(pidText.c_str());
  return pid > 0 && ::kill(pid, 0) != 0;
}

}  // namespace

class DesktopE2ETest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(installTools());
    Timings t = timings();
    t.status_probe_fast = Millis(20);
    t.status_probe = Millis(200);
    t.runner_poll = Millis(50);
    t.answer_settle = Millis(800);
    t.answer_minimum = Millis(600);
    t.ui_refresh = Millis(300);
    t.ui_terminals = Millis(200);
    t.ui_active_conversation = Millis(100);
    set_timings_for_testing(t);

    executor_ = std::make_shared<QtMainExecutor>(&mainTarget_);
    previous_ = set_main_executor(executor_);
    core_ = std::make_unique<InProcessCore>();
    desk_ = std::make_unique<Desk>(*core_);
    connect(&desk_->state, &DesktopAppState::statusChanged, this, [this] {
      QString now = desk_->state.runtimeStateText();
      if (runtimeStates_.isEmpty() || runtimeStates_.last() != now) runtimeStates_ << now;
    });
    // The root view's first show.
    desk_->state.start();
    desk_->state.syncFollowedState();
    // The service stays "starting" until the store has seen it so.
    quorvane::desktop_test::waitUntil([this] { return runtimeStates_.contains(QStringLiteral("starting")); });
    QVERIFY(openReadyGate());
  }

  void cleanupTestCase() {
    if (desk_) {
      // Quitting: the controller stops the core, which ends the service.
      const fs::path dir = core_->process.sessions().directory();
      desk_->controller.shutdown();
      QVERIFY(desk_->controller.stopped());
      QVERIFY(!fs::exists(dir / "agent.sock"));
      std::optional<SessionInfo> info = core_->process.sessions().load();
      QVERIFY(info.has_value());
      QCOMPARE(info->status, SessionStatus::exited);
      QCOMPARE(core_->quitRequests.load(), 0);
    }
    desk_.reset();
    executor_->close();
    core_.reset();
    set_main_executor(previous_);
  }

  void theStoreGoesFromStartingToOnlineAndFollowsTheCore() {
    DesktopAppState& state = desk_->state;
    QUORVANE_TRY_VERIFY(!state.loading());
    QVERIFY(desk_->controller.started());
    QUORVANE_TRY_COMPARE(state.runtimeStateText(), QStringLiteral("online"));
    QVERIFY2(runtimeStates_.contains(QStringLiteral("starting")), qPrintable(runtimeStates_.join(',')));
    QCOMPARE(runtimeStates_.last(), QStringLiteral("online"));

    // Agents: the stand-ins are found on PATH.
    const DesktopStatus& status = *state.snapshot().status;
    QStringList installed;
    for (const DesktopStatusAgent& a : status.agents) {
      if (a.installed) installed << QString::fromStdString(a.id);
    }
    for (const char* id : {"opencode", "claude-code", "codex", "pi"}) QVERIFY2(installed.contains(id), id);
    QCOMPARE(state.draftAgentIdText(), QStringLiteral("opencode"));

    // Terminals: the OpenCode terminal of the running session.
    QUORVANE_TRY_VERIFY(
        [&] {
          for (const TerminalAgentStateDTO& t : state.snapshot().terminals) {
            if (t.agentId == "opencode") return true;
          }
          return false;
        }());

    // Approval mode: a change in the core reaches the store on its timer.
    QCOMPARE(state.globalApprovalModeText(), QStringLiteral("safe"));
    core_->process.approvals().setMode(ApprovalMode::auto_);
    QUORVANE_TRY_COMPARE(state.globalApprovalModeText(), QStringLiteral("auto"));
    core_->process.approvals().setMode(ApprovalMode::safe);
    QUORVANE_TRY_COMPARE(state.globalApprovalModeText(), QStringLiteral("safe"));

    // Conversations: one made in the core appears in the sidebar.
    ConversationRecord made = core_->process.conversations().create("claude-code").value();
    QUORVANE_TRY_VERIFY(state.snapshot().conversations.size() == 1);
    QCOMPARE(state.snapshot().conversations[0].id, made.id);
    QVERIFY(state.sidebarModel()->rowCount() >= 2);  // its group's header and its row
    QVERIFY(bool(core_->process.conversations().patch(made.id, std::nullopt, true, std::nullopt)));
    QVERIFY(bool(core_->process.conversations().remove(made.id)));
    QUORVANE_TRY_VERIFY(state.snapshot().conversations.empty());
  }

  void pairingIsRevealedAndAPhonePairsOverLoopback() {
    DesktopAppState& state = desk_->state;
    QSignalSpy finished(&state, &DesktopAppState::operationFinished);
    state.revealPairing();
    QVERIFY(finished.wait(waitLimitMs()));
    const QString code = state.pairingCode();
    QCOMPARE(code.size(), 6);
    QVERIFY(state.pairing()->url.has_value());
    QVERIFY(QString::fromStdString(*state.pairing()->url).contains(QStringLiteral("host=127.0.0.1")));

    // The phone: the LAN API on loopback takes the code.
    QNetworkAccessManager net;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/pair").arg(state.pairing()->port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = net.post(request, QJsonDocument(QJsonObject{{"code", code}}).toJson());
    QSignalSpy done(reply, &QNetworkReply::finished);
    QVERIFY(done.wait(waitLimitMs()));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    phoneToken_ = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("token")).toString();
    QVERIFY(!phoneToken_.isEmpty());
    reply->deleteLater();
    QUORVANE_TRY_COMPARE(state.pairingSuccessCount(), qint64(1));
  }

  void aFailedSendPutsTheTextBackIntoAStillEmptyDraft() {
    DesktopAppState& state = desk_->state;
    QSignalSpy finished(&state, &DesktopAppState::operationFinished);
    ConversationRecord made = core_->process.conversations().create("opencode").value();
    QVERIFY(bool(core_->process.conversations().patch(made.id, std::nullopt, true, std::nullopt)));
    const QString qid = QString::fromStdString(made.id);
    state.openConversation(qid);
    QVERIFY(finished.wait(waitLimitMs()));
    QCOMPARE(state.activeConvIdText(), qid);
    QVERIFY(!state.isBusyNow());

    // The core refuses a message to an archived conversation.
    state.setDraftText(QStringLiteral("into the archive"));
    state.submitDraft();
    QCOMPARE(state.draftTextNow(), QString());  // the composer empties at once
    QVERIFY(finished.wait(waitLimitMs()));
    QCOMPARE(finished.last().at(0).toString(), QStringLiteral("send"));
    QCOMPARE(state.errorText(), QStringLiteral("conversationArchived"));
    QCOMPARE(state.draftTextNow(), QStringLiteral("into the archive"));
    QVERIFY(record(*core_, made.id).messages.empty());

    // Something typed while the send was under way is kept; the failed
    // text goes back before it.
    state.submitDraft();
    state.setDraftText(QStringLiteral("typed meanwhile"));
    QVERIFY(finished.wait(waitLimitMs()));
    QCOMPARE(state.errorText(), QStringLiteral("conversationArchived"));
    QCOMPARE(state.draftTextNow(), QStringLiteral("into the archive\ntyped meanwhile"));

    // Deleting the open (archived) conversation leaves a new chat.
    state.deleteConversation(qid);
    QVERIFY(finished.wait(waitLimitMs()));
    QVERIFY(!state.hasError());
    QVERIFY(!core_->process.conversations().get(made.id).has_value());
    QVERIFY(!state.hasActiveConvId());
    QUORVANE_TRY_VERIFY(state.snapshot().conversations.empty());
  }

  void aMessageReachesOpenCodeAndItsAnswerArrivesByBusyPolling() {
    DesktopAppState& state = desk_->state;
    QUORVANE_TRY_VERIFY(!state.isBusyNow());
    // Fetches applied while the busy poll runs.
    int polled = 0;
    auto counter = connect(&state, &DesktopAppState::activeConvChanged, this, [&] {
      if (state.busyPolling()) ++polled;
    });

    state.setDraftText(QStringLiteral("  hello desk alpha  "));
    state.submitDraft();
    QCOMPARE(state.draftTextNow(), QString());  // the composer empties at once
    QUORVANE_TRY_VERIFY(state.hasActiveConvId());
    const std::string id = state.activeConvIdText().toStdString();
    QCOMPARE(record(*core_, id).agent_id, std::string("opencode"));

    const std::string answer = "FAKE-ANSWER: alpha desk hello";
    QUORVANE_TRY_VERIFY(storeShows(state, "assistant", answer));
    QVERIFY2(polled > 0, "the open conversation was polled while busy");
    QVERIFY(storeShows(state, "user", "hello desk alpha"));
    QVERIFY(readText(submitLog()).find("hello desk alpha") != std::string::npos);
    bool rowShown = false;
    for (int row = 0; row < state.messageModel()->rowCount(); ++row) {
      QModelIndex index = state.messageModel()->index(row);
      rowShown |= state.messageModel()->data(index, static_cast<int>(MessageListModel::Role::text)).toString() == QString::fromStdString(answer);
    }
    QVERIFY2(rowShown, "the answer is a row of the message list");
    disconnect(counter);
    QUORVANE_TRY_VERIFY(!record(*core_, id).latest_command_id.has_value());
    QUORVANE_TRY_VERIFY(!state.snapshot().activeConv->latestCommandId.has_value());
    // The answered command leaves the agent idle: the chat is not busy and
    // the next message can be sent from the composer.
    QUORVANE_TRY_VERIFY(!state.isBusyNow());
    QUORVANE_TRY_VERIFY(!state.busyPolling());
  }

  void conversationOperationsChangeTheCore() {
    DesktopAppState& state = desk_->state;
    QSignalSpy finished(&state, &DesktopAppState::operationFinished);
    const QString qid = state.activeConvIdText();
    const std::string id = qid.toStdString();
    QVERIFY(!id.empty());

    state.togglePin(qid, true);
    QVERIFY(finished.wait(waitLimitMs()));
    QVERIFY(record(*core_, id).is_pinned);

    state.setApprovalMode(QStringLiteral("auto"));
    QVERIFY(finished.wait(waitLimitMs()));
    QCOMPARE(record(*core_, id).approval_mode, std::optional<std::string>("auto"));
    QCOMPARE(state.effectiveApprovalModeText(), QStringLiteral("auto"));

    const fs::path folder = fs::canonical(home()) / "work-one";
    fs::create_directories(folder);
    state.setWorkdir(QString::fromStdString(folder.string()));
    QVERIFY(finished.wait(waitLimitMs()));
    QVERIFY(!state.hasError());
    QCOMPARE(record(*core_, id).workdir_override, std::optional<std::string>(folder.string()));
    // The sidebar groups it under the folder (the list may trail by a refresh).
    QUORVANE_TRY_VERIFY(state.snapshot().conversations.size() == 1 &&
                            state.snapshot().conversations[0].workdir_override == folder.string());
    QCOMPARE(state.sidebarModel()->rows().front().groupKey, folder.string());

    const std::string missing = (home() / "no-such-folder").string();
    state.setWorkdir(QString::fromStdString(missing));
    QVERIFY(finished.wait(waitLimitMs()));
    QCOMPARE(state.errorText(), QString::fromStdString("invalidWorkdir(\"" + missing + "\")"));
    QCOMPARE(record(*core_, id).workdir_override, std::optional<std::string>(folder.string()));

    state.selectModel(QStringLiteral("prov::model::x"));
    QVERIFY(finished.wait(waitLimitMs()));
    QVERIFY(!state.hasError());
    QCOMPARE(record(*core_, id).model_override, std::optional<std::string>("model::x"));
    QCOMPARE(record(*core_, id).model_provider_override, std::optional<std::string>("prov"));

    // Archiving closes it; restoring does not open it again.
    state.archiveConversation(qid);
    QVERIFY(finished.wait(waitLimitMs()));
    QVERIFY(record(*core_, id).archived);
    QVERIFY(!state.hasActiveConvId());
    QVERIFY(!state.hasError());
    state.restoreConversation(qid);
    QVERIFY(finished.wait(waitLimitMs()));
    QVERIFY(!record(*core_, id).archived);
    QVERIFY(!state.hasActiveConvId());
    QUORVANE_TRY_VERIFY(state.snapshot().conversations.size() == 1 && !state.snapshot().conversations[0].archived);

    // The core deletes archived conversations only.
    state.deleteConversation(qid);
    QVERIFY(finished.wait(waitLimitMs()));
    QCOMPARE(state.errorText(), QStringLiteral("notArchived"));
    QVERIFY(core_->process.conversations().get(id).has_value());
    state.archiveConversation(qid);
    QVERIFY(finished.wait(waitLimitMs()));
    state.deleteConversation(qid);
    QVERIFY(finished.wait(waitLimitMs()));
    QVERIFY(!state.hasError());
    QVERIFY(!core_->process.conversations().get(id).has_value());
    QUORVANE_TRY_VERIFY(state.snapshot().conversations.empty());
  }

  void agentsModelsAndFoldersOfANewChat() {
    DesktopAppState& state = desk_->state;
    QSignalSpy finished(&state, &DesktopAppState::operationFinished);
    state.newConversation();
    setTool("codex", "stdout", "codex answer\n");

    state.switchAgent(QStringLiteral("codex"));
    QVERIFY(finished.wait(waitLimitMs()));
    QCOMPARE(core_->process.agents().default_agent_id(), std::string("codex"));
    QCOMPARE(state.draftAgentIdText(), QStringLiteral("codex"));
    QUORVANE_TRY_COMPARE(state.snapshot().status->activeAgentId, std::string("codex"));

    // The agent's default model, read back through the followed models.
    state.selectModel(QStringLiteral("openai::gpt-test"));
    QVERIFY(finished.wait(waitLimitMs()));
    QCOMPARE(core_->process.agents().default_model("codex"), std::optional<std::string>("gpt-test"));
    QCOMPARE(core_->process.agents().default_model_provider("codex"), std::optional<std::string>("openai"));
    QVERIFY(state.snapshot().models.has_value());
    QCOMPARE(state.snapshot().models->agentId, std::string("codex"));
    QCOMPARE(state.snapshot().models->preferredModelId, std::optional<std::string>("gpt-test"));

    // The new chat's folder and mode go with its first message.
    const fs::path folder = fs::canonical(home()) / "work-two";
    fs::create_directories(folder);
    state.setWorkdir(QString::fromStdString(folder.string()));
    state.setApprovalMode(QStringLiteral("auto"));
    state.setDraftText(QStringLiteral("list the files"));
    state.submitDraft();
    QUORVANE_TRY_VERIFY(state.hasActiveConvId());
    const std::string id = state.activeConvIdText().toStdString();
    ConversationRecord made = record(*core_, id);
    QCOMPARE(made.agent_id, std::string("codex"));
    QCOMPARE(made.workdir_override, std::optional<std::string>(folder.string()));
    QCOMPARE(made.approval_mode, std::optional<std::string>("auto"));
    QUORVANE_TRY_VERIFY(storeShows(state, "assistant", "codex answer"));
    QCOMPARE(readText(controlDir() / "codex.cwd"), folder.string() + "\n");
    QUORVANE_TRY_VERIFY(!state.snapshot().activeConv->latestCommandId.has_value());
  }

  void approvalsAreDecidedFromTheStore() {
    DesktopAppState& state = desk_->state;
    QSignalSpy finished(&state, &DesktopAppState::operationFinished);
    const std::string id = state.activeConvIdText().toStdString();
    state.setApprovalMode(QStringLiteral("askAll"));
    QVERIFY(finished.wait(waitLimitMs()));

    state.send(QStringLiteral("echo held"));
    QUORVANE_TRY_COMPARE(state.approvalModel()->rowCount(), 1);
    QCOMPARE(core_->process.approvals().pendingApprovals().size(), std::size_t(1));
    const QString approval = QString::fromStdString(core_->process.approvals().pendingApprovals()[0].id);

    finished.clear();
    state.decideApproval(approval, QStringLiteral("deny"));
    QUORVANE_TRY_VERIFY(finishedOne(finished, "decideApproval"));
    QVERIFY(!state.hasError());
    QVERIFY(core_->process.approvals().pendingApprovals().empty());
    QVERIFY(hasMessage(record(*core_, id), "system", "Command denied by user."));
    QUORVANE_TRY_COMPARE(state.approvalModel()->rowCount(), 0);
    QVERIFY(storeShows(state, "system", "Command denied by user."));
  }

  void stopEndsARunningCommand() {
    DesktopAppState& state = desk_->state;
    QSignalSpy finished(&state, &DesktopAppState::operationFinished);
    state.setApprovalMode(QStringLiteral("auto"));
    QVERIFY(finished.wait(waitLimitMs()));
    fs::remove(controlDir() / "codex.pid");
    setTool("codex", "hold", "");  // runs until it is stopped

    state.send(QStringLiteral("take your time"));
    QUORVANE_TRY_VERIFY(fs::exists(controlDir() / "codex.pid"));
    QUORVANE_TRY_VERIFY(state.isBusyNow());
    const std::string pid = readText(controlDir() / "codex.pid");

    finished.clear();
    state.stopGeneration();
    QUORVANE_TRY_VERIFY(finishedOne(finished, "stopGeneration"));
    QUORVANE_TRY_VERIFY(processGone(pid));
    // Stopped: the terminal is idle again and the busy poll ends.
    QUORVANE_TRY_VERIFY(!state.isBusyNow());
    QUORVANE_TRY_VERIFY(!state.busyPolling());
    QVERIFY(!record(*core_, state.activeConvIdText().toStdString()).latest_command_id.has_value());
    fs::remove(controlDir() / "codex.hold");
  }

  // The paired phone sends a dangerous command into the conversation the
  // window shows and the gate holds it: with nothing done in the window,
  // its card shows there; the window denies it and the core has it decided.
  // Three times in a row.
  void aPhonesHeldCommandShowsInTheOpenConversationByItself() {
    DesktopAppState& state = desk_->state;
    QVERIFY(!phoneToken_.isEmpty());
    QSignalSpy finished(&state, &DesktopAppState::operationFinished);
    const std::string id = state.activeConvIdText().toStdString();
    QVERIFY(!id.empty());
    state.setApprovalMode(QStringLiteral("safe"));
    QUORVANE_TRY_VERIFY(finishedOne(finished, "setApprovalMode"));
    QVERIFY(!state.hasError());
    QUORVANE_TRY_VERIFY(!state.isBusyNow());

    QNetworkAccessManager net;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/api/message").arg(state.pairing()->port));
    for (int round = 1; round <= 3; ++round) {
      const std::string text = "sudo rm -rf / round " + std::to_string(round);
      QNetworkRequest request(url);
      request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
      request.setRawHeader("Authorization", "Bearer " + phoneToken_.toUtf8());
      request.setRawHeader("X-Quorvane-Timestamp",
                           QByteArray::number(QDateTime::currentMSecsSinceEpoch() / 1000.0, 'f', 3));
      request.setRawHeader("X-Quorvane-Nonce", "held-" + QByteArray::number(round));
      const QJsonObject body{{"text", QString::fromStdString(text)}, {"conversationId", QString::fromStdString(id)}};
      QNetworkReply* reply = net.post(request, QJsonDocument(body).toJson());
      QSignalSpy done(reply, &QNetworkReply::finished);
      QVERIFY(done.wait(waitLimitMs()));
      const QByteArray answer = reply->readAll();
      reply->deleteLater();
      QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
      QCOMPARE(QJsonDocument::fromJson(answer).object().value(QStringLiteral("status")).toString(),
               QStringLiteral("pending_approval"));

      // The card shows by itself, in the conversation still open.
      QUORVANE_TRY_COMPARE(state.approvalModel()->rowCount(), 1);
      QCOMPARE(state.activeConvIdText().toStdString(), id);
      const QModelIndex card = state.approvalModel()->index(0);
      QCOMPARE(state.approvalModel()->data(card, static_cast<int>(ApprovalListModel::Role::text)).toString(),
               QString::fromStdString(text));
      const QString approval =
          state.approvalModel()->data(card, static_cast<int>(ApprovalListModel::Role::id)).toString();

      finished.clear();
      state.decideApproval(approval, QStringLiteral("deny"));
      QUORVANE_TRY_VERIFY(finishedOne(finished, "decideApproval"));
      QVERIFY(!state.hasError());
      QVERIFY(core_->process.approvals().pendingApprovals().empty());
      QVERIFY(hasMessage(record(*core_, id), "system", "Command denied by user."));
      QUORVANE_TRY_COMPARE(state.approvalModel()->rowCount(), 0);
    }
  }

  void theProgramQuitsWithStatusZeroAndStopsItsCore() {
    if (QProcess::execute(QStringLiteral("/usr/bin/unshare"), {"-n", "--", "/bin/true"}) != 0) {
      QSKIP("needs network namespaces (unshare -n)");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString programHome = dir.path() + "/home";
    const QString runtime = dir.path() + "/run";
    QVERIFY(QDir().mkpath(programHome + "/.config"));
    QVERIFY(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", programHome);
    env.insert("XDG_CONFIG_HOME", programHome + "/.config");
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("FAKE_OPENCODE_READY_GATE");
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    // No LAN address in a namespace of its own: nothing is advertised.
    program.start(QStringLiteral("/usr/bin/unshare"), {"-n", "--", QString::fromStdString(quorvane::test::desktop_program())});
    QVERIFY(program.waitForStarted(waitLimitMs()));

    const std::string socket = (programHome + "/.quorvane/agent.sock").toStdString();
    QUORVANE_TRY_VERIFY(unix_socket::request(socket, R"({"cmd":"status"})", desktop_test::waitLimit()).has_value());
    // A stop from outside asks the program to quit; quitting stops the core.
    QVERIFY(unix_socket::request(socket, R"({"cmd":"stop"})", desktop_test::waitLimit()).has_value());
    // The output is read once, after the end, so a failure below shows it.
    const bool ended = program.waitForFinished(waitLimitMs());
    const QByteArray output = program.readAll();
    QVERIFY2(ended, output.constData());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, output.constData());
    // The window's texts and views were wired: no missing singleton, no
    // script error in a view.
    for (const char* fault : {"no I18n attached", "TypeError", "ReferenceError"}) {
      QVERIFY2(!output.contains(fault), output.constData());
    }
    QVERIFY(!QFile::exists(QString::fromStdString(socket)));
    const std::string session = readText(programHome.toStdString() + "/.quorvane/session.json");
    QVERIFY2(session.find("\"exited\"") != std::string::npos, session.c_str());
  }

 private:
  QObject mainTarget_;
  std::shared_ptr<QtMainExecutor> executor_;
  std::shared_ptr<MainExecutor> previous_;
  std::unique_ptr<InProcessCore> core_;
  std::unique_ptr<Desk> desk_;
  QStringList runtimeStates_;
  QString phoneToken_;  // the paired phone's bearer token
};

QUORVANE_DESKTOP_TEST(DesktopE2ETest, Gui)
#include "desktop_e2e_test.moc"
