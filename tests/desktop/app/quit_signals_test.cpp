// The quit signals: each of SIGTERM, SIGINT and SIGHUP sent to the process
// reaches the GUI thread as one quit request and, wired as the program wires
// it, runs the shell's Quit; the handlers are put back when the watcher
// ends; a second watcher at the same time is refused.
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <unistd.h>

#include "app/quit_signals.hpp"
#include "app/shell.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"

using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

class QuitSignalsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void aQuitSignalRunsTheShellsQuit_data() {
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
  }
  void aQuitSignalRunsTheShellsQuit() {
    QFETCH(int, sig);
    QuitSignals watcher;
    QVERIFY2(watcher.active(), qPrintable(watcher.error()));
    int quits = 0;
    Shell shell(nullptr, {{}, [&] { ++quits; }});
    connect(&watcher, &QuitSignals::quitRequested, &shell, &Shell::quit);
    QSignalSpy spy(&watcher, &QuitSignals::quitRequested);

    // Sent from outside the GUI thread's code path, as `kill` would.
    QCOMPARE(::kill(::getpid(), sig), 0);
    QVERIFY(spy.wait(waitLimitMs()));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), sig);
    QCOMPARE(quits, 1);
  }

  void theFormerHandlersComeBackAndOnlyOneWatcherRuns() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before = {};
    QCOMPARE(::sigaction(SIGHUP, &ignore, &before), 0);
    {
      QuitSignals first;
      QVERIFY(first.active());
      struct sigaction now = {};
      ::sigaction(SIGHUP, nullptr, &now);
      QVERIFY(now.sa_handler != SIG_IGN);

      QuitSignals second;
      QVERIFY(!second.active());
      QVERIFY(!second.error().isEmpty());
    }
    struct sigaction after = {};
    ::sigaction(SIGHUP, nullptr, &after);
    QVERIFY(after.sa_handler == SIG_IGN);
    ::sigaction(SIGHUP, &before, nullptr);

    // A new watcher works again after the first one ended.
    QuitSignals again;
    QVERIFY(again.active());
    QSignalSpy spy(&again, &QuitSignals::quitRequested);
    QCOMPARE(::kill(::getpid(), SIGTERM), 0);
    QVERIFY(spy.wait(waitLimitMs()));
  }
};

QUORVANE_DESKTOP_TEST(QuitSignalsTest, Gui)
#include "quit_signals_test.moc"
