// One desktop per user, with real processes: this program runs itself as a
// stand-in for the desktop ("--probe": the single-instance claim, a window
// shown through the Shell, the core's start and stop through the
// AppController, "quit" on stdin through Shell.quit). Each test gets its own
// runtime folder, so parallel runs never meet.
#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

#include "app/app_controller.hpp"
#include "app/shell.hpp"
#include "app/single_instance.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"

using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

namespace {

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

int probeMain(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QGuiApplication::setQuitOnLastWindowClosed(false);
  SingleInstance instance(qEnvironmentVariable("XDG_RUNTIME_DIR"));
  switch (instance.claim()) {
    case SingleInstance::Role::primary: break;
    case SingleInstance::Role::secondary: say("secondary"); return 0;
    case SingleInstance::Role::failed:
      std::fprintf(stderr, "%s\n", qPrintable(instance.error()));
      return 1;
  }
  QWindow window;
  window.resize(200, 100);
  Shell shell(nullptr);
  shell.setWindow(&window);
  AppController controller(app, [] { say("core started"); }, [] { say("core stopped"); });
  QObject::connect(&instance, &SingleInstance::showRequested, &shell, &Shell::showMainWindow);
  QObject::connect(&window, &QWindow::visibleChanged, [](bool visible) { if (visible) say("shown"); });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[64];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0 || QByteArray(buffer, static_cast<int>(n)).startsWith("quit")) shell.quit();
  });
  say("primary");
  return app.exec();
}

/// Waits until `process` has written `line` (false when it ended first or
/// after the tests' wait limit).
bool waitForLine(QProcess& process, QByteArray& seen, const QByteArray& line) {
  QDeadlineTimer deadline(waitLimitMs());
  while (!seen.split('\n').contains(line)) {
    if (deadline.hasExpired() || process.state() == QProcess::NotRunning) return false;
    if (process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      seen += process.readAllStandardOutput();
    }
  }
  return true;
}

}  // namespace

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void secondLaunchShowsTheFirstAndEnds() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    auto launch = [&](QProcess& p) {
      p.setProcessEnvironment(env);
      p.start(QCoreApplication::applicationFilePath(),
              quorvane::desktop_test::rerunArguments({QStringLiteral("--probe")}));
    };

    QProcess first;
    QByteArray firstOut;
    launch(first);
    QVERIFY(waitForLine(first, firstOut, "primary"));
    QVERIFY(waitForLine(first, firstOut, "core started"));
    QVERIFY(!firstOut.contains("shown"));

    QProcess second;
    launch(second);
    QVERIFY(second.waitForFinished(waitLimitMs()));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardOutput(), QByteArray("secondary\n"));
    QVERIFY(waitForLine(first, firstOut, "shown"));

    // Quit from the panel's action ends the process and stops the core.
    first.write("quit\n");
    first.closeWriteChannel();
    QVERIFY(first.waitForFinished(waitLimitMs()));
    firstOut += first.readAllStandardOutput();
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(firstOut.contains("core stopped\n"));
  }

  void aLaunchAfterACrashTakesOver() {
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    QProcess crashed;
    QByteArray out;
    crashed.setProcessEnvironment(env);
    crashed.start(QCoreApplication::applicationFilePath(),
                  quorvane::desktop_test::rerunArguments({QStringLiteral("--probe")}));
    QVERIFY(waitForLine(crashed, out, "primary"));
    crashed.kill();  // leaves its lock and socket files behind
    QVERIFY(crashed.waitForFinished(waitLimitMs()));

    QProcess next;
    QByteArray nextOut;
    next.setProcessEnvironment(env);
    next.start(QCoreApplication::applicationFilePath(),
               quorvane::desktop_test::rerunArguments({QStringLiteral("--probe")}));
    QVERIFY(waitForLine(next, nextOut, "primary"));
    next.closeWriteChannel();  // end of input: the probe quits
    QVERIFY(next.waitForFinished(waitLimitMs()));
    QCOMPARE(next.exitCode(), 0);
  }
};

namespace {

int runTests(int argc, char** argv) {
  if (argc > 1 && qstrcmp(argv[1], "--probe") == 0) return probeMain(argc, argv);
  QApplication app(argc, argv);
  SingleInstanceTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace

QUORVANE_DESKTOP_TEST_MAIN(runTests)

#include "single_instance_test.moc"
