// The environment card on the real core: the environment check in the login
// shell of a temporary HOME, real install tasks with a stand-in NVM (its
// installer served from a loopback server and checked against the checksum
// setting), a stand-in `node` and a stand-in `npm` that installs a stand-in
// agent tool. Each install streams its lines into the card's log, ends with
// "✓ done" and the reloaded report shows the tool installed.
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agents/agent_discovery.hpp"
#include "bridge/desktop_event_bridge.hpp"
#include "bridge/qt_main_executor.hpp"
#include "base/main_executor.hpp"
#include "base/paths.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "environment/environment_settings.hpp"
#include "setup/env_card_controller.hpp"
#include "setup/env_card_store.hpp"
#include "setup/core_environment_backend.hpp"
#include "support/loopback_http_server.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

namespace {

// A card's log lines, and its last line (empty while the log is). Out of
// line: the thread sanitizer build at -O1 reads the model's checked
// pointer, inlined into the test's body, as a possible null.
[[gnu::noinline]] QStringList allLines(const EnvLogModel& log) {
  QStringList lines;
  for (int i = 0; i < log.count(); ++i) lines << log.line(i);
  return lines;
}

[[gnu::noinline]] QString lastLine(const EnvLogModel& log) {
  const QStringList lines = allLines(log);
  return lines.isEmpty() ? QString() : lines.last();
}

void writeFile(const std::filesystem::path& path, const std::string& text, bool executable = false) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

std::string sha256Of(const std::filesystem::path& file) {
  std::string command = "sha256sum '" + file.string() + "'";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return {};
  char buf[65] = {};
  std::size_t n = std::fread(buf, 1, 64, p);
  ::pclose(p);
  return std::string(buf, n);
}

// NVM's installer stand-in: puts a stand-in nvm.sh where NVM lives. That
// `nvm` answers --version and records every other call.
const char* kNvmInstaller =
    "[ -d \"$NVM_DIR\" ] || mkdir -p \"$NVM_DIR\"\n"
    "echo \"=> Downloading nvm\"\n"
    "cat > \"$NVM_DIR/nvm.sh\" <<'NVM'\n"
    "nvm() {\n"
    "  if [ \"$1\" = \"--version\" ]; then echo 0.40.6; return 0; fi\n"
    "  echo \"nvm $*\" >> \"$HOME/nvm-calls.txt\"\n"
    "  echo \"nvm $1 ran\"\n"
    "}\n"
    "NVM\n"
    "echo \"=> nvm is installed\"\n";

}  // namespace

class EnvCardE2eTest : public QObject {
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

  void installsStreamIntoTheCardAndTheRowsTurnInstalled() {
    const std::filesystem::path home = paths::home();
    const std::filesystem::path bin = home / "bin";
    ::setenv("PATH", (bin.string() + ":/usr/local/bin:/usr/bin:/bin").c_str(), 1);
    writeFile(bin / "node", "#!/bin/sh\necho v22.12.0\n", true);
    // npm: a writable global folder; an install puts a stand-in tool into ~/.local/bin.
    std::filesystem::create_directories(home / "npm-global");
    writeFile(bin / "npm",
              "#!/bin/sh\n"
              "if [ \"$1\" = prefix ]; then echo \"$HOME/npm-global\"; exit 0; fi\n"
              "if [ \"$1\" = --version ]; then echo 10.9.0; exit 0; fi\n"
              "echo \"npm $*\"\n"
              "mkdir -p \"$HOME/.local/bin\"\n"
              "printf '#!/bin/sh\\necho 0.9.1\\n' > \"$HOME/.local/bin/opencode\"\n"
              "chmod 755 \"$HOME/.local/bin/opencode\"\n"
              "echo \"added 1 package\"\n",
              true);

    test::LoopbackHttpServer server;
    writeFile(home / "installer.sh", kNvmInstaller);
    server.set("/nvm/install.sh", {200, kNvmInstaller});
    server.set("/node/index.json", {404, "missing"});
    const EnvironmentSetup::EnvironmentSettings saved = EnvironmentSetup::environment_settings();
    EnvironmentSetup::EnvironmentSettings s = saved;
    s.nvm_install_url = server.url("/nvm/install.sh");
    s.nvm_install_sha256 = sha256Of(home / "installer.sh");
    s.node_index_url = server.url("/node/index.json");
    s.allowed_protocol = "http";
    EnvironmentSetup::set_environment_settings_for_testing(s);

    DesktopEventBus bus;
    AgentDiscovery discovery;
    DesktopEventBridge bridge(DesktopEventBridge::Sources{.bus = &bus});
    DesktopEnvironmentCommands environment(discovery, bus);  // its tasks end and join before the test returns
    CoreEnvironmentBackend backend(UserDefaults::standard(), environment);
    QtPoolCalls calls;
    EnvCardStore store(backend, calls, &bridge);
    EnvCardController card;
    card.setServices(store, nullptr);
    card.load();

    // The first report: Node.js found, NVM missing, OpenCode missing. The
    // release index cannot be read: the fixed list, "lts" chosen.
    QUORVANE_TRY_VERIFY(card.hasEnv() && !card.checking());
    QUORVANE_TRY_COMPARE(card.selection(), QStringLiteral("lts"));
    QVERIFY(card.nodeInstalled());
    QVERIFY(card.nvmSectionShown());
    QVERIFY(!card.installNodeEnabled());  // NVM first
    auto opencodeRow = [&]() -> const EnvAgentsModel::Row* {
      for (const auto& r : card.agents()->rows()) {
        if (r.id == "opencode") return &r;
      }
      return nullptr;
    };
    QVERIFY(opencodeRow() != nullptr);
    QVERIFY(!opencodeRow()->installed);

    // NVM through its checked installer.
    card.installNvm();
    QVERIFY(card.nvmRunning());
    QVERIFY(card.logOpen());
    QUORVANE_TRY_VERIFY(!card.anyRunning());
    QUORVANE_TRY_VERIFY(!card.nvmSectionShown() && !card.checking());
    QStringList lines = allLines(*card.log());
    QVERIFY2(lines.contains("[nvm] => nvm is installed"), qPrintable(lines.join("\n")));
    QCOMPARE(lines.last(), QStringLiteral("[nvm] ✓ done"));
    QVERIFY(!card.nvmVersion().isEmpty());

    // Node.js "lts" through the stand-in NVM.
    QVERIFY(card.installNodeEnabled());
    card.installNode();
    QUORVANE_TRY_VERIFY(!card.anyRunning());
    QUORVANE_TRY_COMPARE(lastLine(*card.log()), QStringLiteral("[node] ✓ done"));

    // A typed version the core refuses: nothing runs, and the card's log
    // says why.
    card.setSelection(QStringLiteral("custom"));
    card.setCustomVersion(QStringLiteral("v22; touch pwned"));
    QVERIFY(card.installNodeEnabled());
    card.installNode();
    QUORVANE_TRY_COMPARE(lastLine(*card.log()),
                         QStringLiteral("[node] ✗ Invalid Node.js version."));
    QUORVANE_TRY_VERIFY(!card.anyRunning() && !card.checking());
    QVERIFY(!std::filesystem::exists(home / "pwned"));

    // The agent tool through npm.
    QSignalSpy appended(card.log(), &EnvLogModel::appended);
    card.installAgentCli("opencode", "npm");
    QVERIFY(opencodeRow()->installing);
    QUORVANE_TRY_VERIFY(!card.anyRunning());
    QUORVANE_TRY_VERIFY(opencodeRow() != nullptr && opencodeRow()->installed);
    QCOMPARE(opencodeRow()->version, QStringLiteral("0.9.1"));
    lines = allLines(*card.log());
    QVERIFY2(lines.contains("[cli:opencode] added 1 package"), qPrintable(lines.join("\n")));
    QCOMPARE(lines.last(), QStringLiteral("[cli:opencode] ✓ done"));
    QVERIFY(appended.count() >= 2);

    calls.waitForDone();
    EnvironmentSetup::set_environment_settings_for_testing(saved);
  }

 private:
  QObject mainTarget_;
  std::shared_ptr<QtMainExecutor> executor_;
  std::shared_ptr<MainExecutor> previous_;
};

QUORVANE_DESKTOP_TEST(EnvCardE2eTest, Gui)
#include "env_card_e2e_test.moc"
