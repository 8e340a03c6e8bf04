// The setup wizard end to end on the real core: a temporary HOME with
// stand-in `node`, `npm`, `python3` and `codex` on PATH and a stand-in NVM
// that records its calls, the in-process service with its LAN API on
// 127.0.0.1, and a loopback "phone" that pairs with the code the done step
// shows. The wizard scans the real environment, switches NVM's default
// through the real script, and completes by itself after the pairing.
#include <QtCore/QFile>
#include <QtTest/QtTest>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agents/agent_discovery.hpp"
#include "agents/agent_manager.hpp"
#include "bridge/desktop_core_object.hpp"
#include "bridge/desktop_event_bridge.hpp"
#include "bridge/qt_main_executor.hpp"
#include "base/main_executor.hpp"
#include "base/user_defaults.hpp"
#include "commands/approval_gate.hpp"
#include "commands/command_router.hpp"
#include "commands/conversation_command_service.hpp"
#include "commands/conversation_store.hpp"
#include "commands/workdir_prefs.hpp"
#include "core/service/raw_http_client.hpp"
#include "desktop/desktop_commands.hpp"
#include "desktop/desktop_core.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/drain.hpp"
#include "desktop/support/manual_scheduler.hpp"
#include "desktop/support/wait_limit.hpp"
#include "environment/setup_state.hpp"
#include "i18n/i18n.hpp"
#include "lan/lan_address.hpp"
#include "lan/lan_router.hpp"
#include "lan/pairing_store.hpp"
#include "lan/service_clock.hpp"
#include "mdns/bonjour_advertiser.hpp"
#include "mdns/mdns_publisher.hpp"
#include "providers/model_provider_store.hpp"
#include "service/lan_startup.hpp"
#include "service/process_core.hpp"
#include "session/session_manager.hpp"
#include "setup/setup_wizard_controller.hpp"
#include "state/core_desktop_backend.hpp"
#include "setup/core_environment_backend.hpp"
#include "state/desktop_app_state.hpp"
#include "support/fake_opencode_env.hpp"
#include "support/loopback_http_options.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

void writeTool(const fs::path& path, const std::string& body) {
  writeText(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

std::string readText(const fs::path& path) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

}  // namespace

class WizardE2ETest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void phonePairsWithTheShownCodeAndTheWizardCompletes() {
    const fs::path home = std::getenv("HOME");
    const fs::path data = home / ".quorvane";
    fs::create_directories(data);

    // Stand-in tools: Node.js 22 through NVM, npm, Python, Codex; the
    // OpenCode stand-in comes first on PATH for the service's session.
    const fs::path nodeBin = home / ".nvm/versions/node/v22.11.0/bin";
    writeTool(nodeBin / "node", "echo v22.11.0");
    writeTool(nodeBin / "npm", "echo 10.9.0");
    writeTool(home / ".nvm/versions/node/v20.18.0/bin/node", "echo v20.18.0");
    writeText(home / ".nvm/alias/default", "22.11.0\n");
    const fs::path bin = home / "bin";
    writeTool(bin / "python3", "echo Python 3.11.2");
    writeTool(bin / "codex", "echo codex-cli 0.5.3");
    // Like NVM itself, loading the stand-in puts the default version on
    // PATH (a login shell's profile may have reset PATH before).
    writeText(home / ".nvm/nvm.sh",
              "export PATH=\"$NVM_DIR/versions/node/v22.11.0/bin:$HOME/bin:$PATH\"\n"
              "nvm() {\n"
              "  if [ \"$1\" = \"--version\" ]; then echo 0.40.7; return 0; fi\n"
              "  local IFS='|'\n"
              "  printf '%s\\n' \"$*\" >> \"$HOME/nvm-calls.txt\"\n"
              "  return 0\n"
              "}\n");
    quorvane::test::FakeOpenCodeEnv opencode;
    const std::string path = nodeBin.string() + ":" + bin.string() + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("NVM_DIR", (home / ".nvm").c_str(), 1);
    // Codex's own configuration names a provider, so the models step has one.
    writeText(home / ".codex/config.toml",
              "model_provider = \"kimi\"\nmodel = \"kimi-k3\"\n\n[model_providers.kimi]\nname = \"Kimi\"\n"
              "base_url = \"https://api.moonshot.cn/v1\"\nwire_api = \"responses\"\n");

    // Core callbacks reach the GUI thread through the event loop.
    QObject mainTarget;
    auto executor = std::make_shared<QtMainExecutor>(&mainTarget);
    std::shared_ptr<MainExecutor> previous = set_main_executor(executor);

    // The core's objects over the data folder, and the in-process service
    // with its LAN API on 127.0.0.1.
    ProcessCore process(ProcessCore::Options{.data_directory = data});
    PairingStore& pairing = process.pairing();
    SessionManager& sessions = process.sessions();
    auto loopback = std::make_shared<FixedLANAddressProvider>(LANInfo{"127.0.0.1", "lo", "lo"});
    BonjourAdvertiser advertiser(std::make_shared<RecordingMdnsPublisher>(), [] { return std::string("opencode"); },
                                 [](const std::string&) {});
    LanApiServices lanServices;
    lanServices.current_status = [&sessions] { return sessions.current_status(); };
    lanServices.default_agent_id = [] { return std::string("opencode"); };
    lanServices.agent_name = [](const std::string& id) { return id; };
    lanServices.registered_agents = [] { return std::vector<LanAgentEntry>{}; };
    lanServices.device_name = [] { return std::string("Studio"); };
    lanServices.device_identity = [] { return DeviceIdentity{"qv_mac_0a1b2c3d", Date::now()}; };
    auto api = std::make_shared<HTTPAPI>(pairing, lanServices);

    DesktopCore::Dependencies d;
    d.data_directory = data;
    d.lan = loopback;
    d.device_id = [] { return std::string("qv_mac_0a1b2c3d"); };
    d.device_name = [] { return std::string("Studio"); };
    d.discover_agents = [&process] { return process.discovery().discover(false); };
    d.active_agent_id = [] { return std::string("opencode"); };
    d.pairing = &pairing;
    d.service_options = [&] {
      LanStartup::Dependencies lan;
      lan.lan_provider = loopback.get();
      lan.handler = [api](const HTTPRequest& r) { return api->handle(r); };
      lan.head_check = [api](const HTTPRequest& head, std::int64_t length) { return api->screen(head, length); };
      lan.device_identity = [] { return DeviceIdentity{"qv_mac_0a1b2c3d", Date::now()}; };
      lan.device_name = [] { return std::string("Studio"); };
      lan.advertiser = &advertiser;
      lan.print = [](const std::string&) {};
      lan.server_options = quorvane::test::loopback_server_options({0});
      AgentService::Options o;
      o.sessions = &sessions;
      o.folder_lock = &process.folder_lock();  // the process owns the data folder
      o.lan = std::make_shared<LanStartup>(std::move(lan));
      o.print = [](const std::string&) {};
      return o;
    };
    DesktopCore core(std::move(d));

    DesktopCommands::Services s;
    s.model_providers = &process.model_providers();
    s.conversations = &process.conversations();
    s.approvals = &process.approvals();
    s.workdirs = &process.workdirs();
    s.lan = loopback;
    s.data_directory = data;
    s.core = &core;
    s.pairing = &pairing;
    s.discover_agents = [&process] { return process.discovery().discover(false); };
    s.status_sources.discover_agents = s.discover_agents;
    s.status_sources.default_agent_id = [] { return std::string("opencode"); };
    s.status_sources.agent_name = [](const std::string& id) { return AgentManager::agent_name(id); };
    s.status_sources.session_status = [&sessions] { return sessions.current_status(); };
    s.status_sources.host_name = [] { return std::string("Studio"); };
    s.status_sources.device_id = [] { return std::string("qv_mac_0a1b2c3d"); };
    s.status_sources.active_conversation = [&process] { return process.conversations().active_conversation(); };
    s.default_agent_id = s.status_sources.default_agent_id;
    s.agents = &process.agents();
    s.router = &process.router();
    s.command_service = &process.command_service();
    s.discovery = &process.discovery();
    s.events = &process.events();
    DesktopCommands commands(std::move(s));

    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(I18n::LangMode::En);
    CoreDesktopBackend desktopBackend(commands);
    CoreEnvironmentBackend environmentBackend(services.defaults(), commands.environment());
    QtPoolCalls pool;
    desktop::test::ManualScheduler clock;
    DesktopEventBridge bridge(DesktopEventBridge::Sources{.bus = &process.events()});
    DesktopCoreObject coreObject(&core);
    DesktopAppState app(desktopBackend, environmentBackend, pool, clock, &bridge, &coreObject);
    SetupWizardController wizard;
    wizard.setServices({&app, &environmentBackend, &desktopBackend, &pool, &clock, &services.i18n()});

    core.start();
    app.start();
    // A first launch: no setup flags, so the wizard opens after loading.
    QUORVANE_TRY_VERIFY(!app.loading());
    QVERIFY(app.setupWizardOpen());
    QUORVANE_TRY_COMPARE(app.runtimeStateText(), QStringLiteral("online"));

    // The scan sees the stand-ins and stores its snapshot.
    wizard.getStarted();
    QUORVANE_TRY_VERIFY(!wizard.checking());
    QVERIFY(wizard.env());
    QCOMPARE(wizard.env()->node.version, std::optional<std::string>("v22.11.0"));
    QVERIFY(wizard.env()->node.compatible);
    QCOMPARE(wizard.env()->npm.version, std::optional<std::string>("10.9.0"));
    QVERIFY(wizard.env()->nvm.installed);
    std::optional<SetupState::Snapshot> snapshot = SetupState::snapshot(services.defaults());
    QVERIFY(snapshot);
    QCOMPARE(snapshot->nodeVersion, std::optional<std::string>("v22.11.0"));

    // NVM's default is switched through the stand-in, then scanned again.
    QVERIFY(wizard.nodeVersions().size() >= 2);
    wizard.switchNode(QStringLiteral("20.18.0"));
    QUORVANE_TRY_VERIFY(!wizard.switchingVersion() && !wizard.checking());
    const std::string calls = readText(home / "nvm-calls.txt");
    QVERIFY2(calls.find("alias|default|v20.18.0") != std::string::npos, calls.c_str());
    QVERIFY2(calls.find("use|v20.18.0") != std::string::npos, calls.c_str());
    QVERIFY(wizard.switchError().isEmpty());

    // Check → agents → models → done.
    wizard.primary();
    QCOMPARE(wizard.stepText(), QStringLiteral("agents"));
    wizard.primary();
    QCOMPARE(wizard.stepText(), QStringLiteral("models"));
    QVERIFY2(wizard.primaryEnabled(), "an agent with a model provider");
    wizard.primary();
    QCOMPARE(wizard.stepText(), QStringLiteral("done"));
    QVERIFY(wizard.readyPage());

    // The done step reveals a code; its URL is the QR code's text.
    QUORVANE_TRY_VERIFY(!wizard.pairingUrl().isEmpty());
    QVERIFY(app.pairing() && app.pairing()->code);
    const std::string code = *app.pairing()->code;
    QVERIFY(wizard.pairingUrl().contains(QString::fromStdString(code)));
    QCOMPARE(wizard.pairingCodeLine(), QString::fromStdString("Or enter pairing code: " + code));

    // The phone pairs with that code over the loopback LAN API.
    const std::uint16_t port = app.pairing()->port;
    const std::string body = "{\"code\":\"" + code + "\"}";
    const std::string request = "POST /api/pair HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    quorvane::test::ReadResult reply = quorvane::test::exchange_raw(port, quorvane::test::RawExchange{{request}});
    QVERIFY2(reply.bytes.find(" 200 ") != std::string::npos, reply.bytes.c_str());
    QVERIFY(reply.bytes.find("\"token\"") != std::string::npos);

    // The wizard sees the pairing and closes 1.4 s later, setup completed.
    QUORVANE_TRY_VERIFY(wizard.pairSucceeded());
    QVERIFY(app.setupWizardOpen());
    clock.advance(std::chrono::milliseconds(1400));
    QVERIFY(!app.setupWizardOpen());
    QVERIFY(app.setupCompleted());
    pool.waitForDone();
    QUORVANE_TRY_VERIFY(SetupState::is_completed(services.defaults()));

    core.stop();
    quorvane::desktop::test::drain(pool);
    executor->close();
    set_main_executor(previous);
  }
};

QUORVANE_DESKTOP_TEST(WizardE2ETest, Gui)
#include "wizard_e2e_test.moc"
