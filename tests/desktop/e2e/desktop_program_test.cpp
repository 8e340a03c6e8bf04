// `quorvane-desktop` itself as a child process, as a user meets it: the
// offscreen platform, a fresh HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR,
// the stand-in agent tools on PATH, and a network namespace of its own so
// nothing reaches the LAN. A first launch shows the setup wizard over the
// main window; a launch with setup completed or skipped (the flags written
// into the defaults file, as the wizard writes them) shows the workspace.
// Each run must print no QML warning from launch to quit, and each quit
// signal must end it with status 0, the session recorded as exited, the
// agent socket removed and the agent's child process gone.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "service/unix_socket.hpp"
#include "support/test_paths.hpp"

using quorvane::desktop_test::waitLimit;
using quorvane::desktop_test::waitLimitMs;
namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool processGone(int pid) { return pid > 0 && ::kill(pid, 0) != 0; }

/// Lines of the program's output that come from its views or name a known
/// fault of a view.
QStringList qmlWarnings(const QByteArray& output) {
  static const QRegularExpression fault(QStringLiteral(
      "qrc:/|\\.qml:|Invalid image provider|Binding loop|ReferenceError|TypeError|No Icon set|unknown key|"
      "is not defined|Cannot assign|Unable to assign|Cannot read property|failed to load component|no I18n attached"));
  QStringList out;
  for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
    if (line.contains(fault)) out << line;
  }
  return out;
}

}  // namespace

class DesktopProgramTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    if (QProcess::execute(QStringLiteral("/usr/bin/unshare"), {"-n", "--", "/bin/true"}) != 0) {
      QSKIP("needs network namespaces (unshare -n)");
    }
  }

  void launchShowsItsWindowAndAQuitSignalEndsItCleanly_data() {
    QTest::addColumn<QString>("defaults");
    QTest::addColumn<QString>("wizard");
    QTest::addColumn<int>("sig");
    QTest::newRow("first launch, wizard, SIGTERM") << QString() << "shown" << int(SIGTERM);
    QTest::newRow("setup completed, workspace, SIGINT")
        << R"({"quorvane.setup.completed": true})" << "not shown" << int(SIGINT);
    QTest::newRow("setup skipped, workspace, SIGHUP")
        << R"({"quorvane.setup.skipped": true})" << "not shown" << int(SIGHUP);
  }
  void launchShowsItsWindowAndAQuitSignalEndsItCleanly() {
    QFETCH(QString, defaults);
    QFETCH(QString, wizard);
    QFETCH(int, sig);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const fs::path root = dir.path().toStdString();
    const fs::path home = root / "home";
    const fs::path config = home / ".config";
    const fs::path runtime = root / "run";
    const fs::path tools = root / "tools-bin";
    const fs::path control = root / "tools-control";
    const fs::path pidFile = root / "opencode.pid";
    fs::create_directories(config);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    fs::create_directories(tools);
    fs::create_directories(control);
    for (const char* tool : {"claude", "codex", "pi"}) {
      fs::copy_file(fs::path(quorvane::test::fixtures_dir()) / "agents/fake_agent_tool.sh", tools / tool);
      fs::permissions(tools / tool, fs::perms::owner_all);
      writeText(control / (std::string(tool) + ".version"), "1.0.0\n");
    }
    fs::create_symlink(fs::path(quorvane::test::fake_bin_dir()) / "opencode", tools / "opencode");
    if (!defaults.isEmpty()) writeText(config / "quorvane" / "defaults.json", defaults.toStdString());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("PATH", QString::fromStdString(tools.string()) + ":/usr/bin:/bin");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUORVANE_FAKE_DIR", QString::fromStdString(control.string()));
    env.insert("FAKE_OPENCODE_PID_FILE", QString::fromStdString(pidFile.string()));
    env.insert("FAKE_OPENCODE_READY_DELAY_MS", "100");
    // The store says when its first load is in and whether the wizard showed.
    env.insert("QT_LOGGING_RULES", "quorvane.desktop.state.debug=true");
    QProcess program;
    struct EndsWithTheTest {
      QProcess& p;
      ~EndsWithTheTest() {
        if (p.state() != QProcess::NotRunning) {
          p.kill();
          p.waitForFinished(waitLimitMs());
        }
      }
    } endsWithTheTest{program};
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    connect(&program, &QProcess::readyRead, &program, [&] { output += program.readAll(); });
    program.start(QStringLiteral("/usr/bin/unshare"), {"-n", "--", QString::fromStdString(quorvane::test::desktop_program())});
    QVERIFY(program.waitForStarted(waitLimitMs()));

    // Loaded, the service up and its agent running.
    const QByteArray loaded = "initial load finished; setup wizard " + wizard.toUtf8();
    QUORVANE_TRY_VERIFY2(output.contains(loaded), output.constData());
    const std::string socket = (home / ".quorvane" / "agent.sock").string();
    QUORVANE_TRY_VERIFY(quorvane::unix_socket::request(socket, R"({"cmd":"status"})", waitLimit()).has_value());
    // The agent's terminal process (each start of the stand-in adds its pid).
    int agentPid = 0;
    auto liveAgent = [&] {
      std::istringstream lines(readText(pidFile));
      for (std::string line; std::getline(lines, line);) {
        const int pid = std::atoi(line.c_str());
        if (pid > 0 && !processGone(pid)) agentPid = pid;
      }
      return agentPid > 0;
    };
    QUORVANE_TRY_VERIFY2(liveAgent(), (readText(pidFile) + output.toStdString()).c_str());

    QCOMPARE(::kill(static_cast<pid_t>(program.processId()), sig), 0);
    QVERIFY2(program.waitForFinished(waitLimitMs()), output.constData());
    output += program.readAll();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, output.constData());

    const QStringList faults = qmlWarnings(output);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n"))));
    QVERIFY(!fs::exists(socket));
    const std::string session = readText(home / ".quorvane" / "session.json");
    QVERIFY2(session.find("\"exited\"") != std::string::npos, session.c_str());
    QUORVANE_TRY_VERIFY(processGone(agentPid));
  }
};

QUORVANE_DESKTOP_TEST(DesktopProgramTest, Gui)
#include "desktop_program_test.moc"
