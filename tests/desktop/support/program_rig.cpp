/*
 * Scripts the fake backends, builds the store, environment card and shell over them, and hands the
 * engine pointers to all of these through the services struct; `load` then creates the window.
 * Separately, a message handler gathers warnings in a list shared by the whole program, which
 * `WarningLog` installs and drains. `X11ProgramTest` empties that list before each test and fails
 * the test if anything is in it afterwards.
 */
#include "desktop/support/program_rig.hpp"

#include <QtCore/QMutex>
#include <QtCore/QUrl>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickControls2/QQuickStyle>
#include <QtTest/QTest>

#include "app/desktop_services.hpp"
#include "desktop/support/provider_test_env.hpp"
#include "desktop/support/wait_limit.hpp"
#include "desktop/support/wizard_env.hpp"

namespace quorvane::desktop::test {

ProgramRig::ProgramRig(I18n::LangMode mode, bool setupDone) {
  backend.status.runtimeState = "online";
  backend.status.activeAgentId = "opencode";
  backend.status.agents = {{"opencode", "OpenCode", true, true, {}, {}}, {"codex", "Codex CLI", true, false, {}, {}}};
  backend.terminals = {TerminalAgentStateDTO{"opencode", "OpenCode", {}, "idle"}};
  backend.pairing.host = "192.168.1.20";
  backend.pairing.code = "428913";
  backend.pairing.url = "quorvane://pair?host=192.168.1.20&port=8787&code=428913";
  env.status = readyEnv();
  env.completed = setupDone;
  providers.catalog = quorvane::test::testCatalog();
  state = std::make_unique<DesktopAppState>(backend, env, calls, scheduler, &events, &coreObject);
  envCard = std::make_unique<EnvCardStore>(env, calls, &events);
  shell = std::make_unique<Shell>(state.get(), Shell::Hooks{[] {}, [] {}});
  testServices.i18n().setLangMode(mode);
  // These pointers own nothing: the rig's members must outlive whatever uses them. The struct is
  // filled before `setUpEngine` receives it.
  DesktopServices& s = testServices.services();
  s.desktop = &backend;
  s.environment = &env;
  s.calls = &calls;
  s.scheduler = &scheduler;
  s.appState = state.get();
  s.coreObject = &coreObject;
  s.providers = &providers;
  s.shell = shell.get();
  s.envCard = envCard.get();
  // `engine` is the last member declared, so it is destroyed first, while the stores and services
  // its QML may use still exist.
  setUpEngine(engine, s);
}

// The body runs before any member is destroyed, so the pool's jobs are waited for while the
// backends and stores they use are still there.
ProgramRig::~ProgramRig() {
  backend.releaseAll();
  calls.waitForDone();
}

QQuickWindow* ProgramRig::load() {
  engine.load(QUrl(QStringLiteral("qrc:/Quorvane/Desktop/app/qml/Main.qml")));
  // A failed load leaves no root object; a root that is not a window also gives null, through the
  // cast.
  if (engine.rootObjects().size() != 1) return nullptr;
  return qobject_cast<QQuickWindow*>(engine.rootObjects().front());
}

namespace {

// At file scope because Qt takes a plain function as message handler, which can carry no state;
// locked because messages may come from any thread.
QMutex warningsMu;
QStringList warnings;  // guarded by warningsMu
// Two logs alive at once would store `collect` itself here, and the next message would recurse
// without end.
QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // The offscreen platform has no tray: the tray's widget fallback looks
  // for an X11-only signal and says so. Not a message of the views.
  const bool offscreenTray = message.contains(QLatin1String("systemTrayWindowChanged"));
  if ((type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) && !offscreenTray) {
    QMutexLocker lock(&warningsMu);
    warnings << message;
  }
  // Called after the lock's scope has ended, so a handler that prints a message itself does not
  // deadlock on `warningsMu`.
  if (previousHandler != nullptr) previousHandler(type, context, message);
}

}  // namespace

WarningLog::WarningLog() { previousHandler = qInstallMessageHandler(collect); }

WarningLog::~WarningLog() { qInstallMessageHandler(previousHandler); }

// Copies and clears under one lock, so a message printed meanwhile lands in this list or the next,
// never lost between them.
QStringList WarningLog::take() {
  QMutexLocker lock(&warningsMu);
  QStringList out = warnings;
  warnings.clear();
  return out;
}

// Searches depth first and tests an item before its children. A hidden item ends the search of its
// whole subtree.
QQuickItem* findShownItem(QQuickItem* item, const QString& name) {
  if (item == nullptr || !item->isVisible()) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findShownItem(child, name)) return found;
  }
  return nullptr;
}

bool waitForWorkspace(QQuickWindow* window) {
  // The window is shown, then the store loads and the workspace is built:
  // work that takes seconds on a loaded machine. The limits only end a
  // test that hangs.
  return window != nullptr && QTest::qWaitForWindowExposed(window, desktop_test::waitLimitMs()) &&
         QTest::qWaitFor([&] { return findShownItem(window->contentItem(), QStringLiteral("workspace")) != nullptr; },
                         desktop_test::waitLimitMs());
}

void X11ProgramTest::initTestCase() {
  // The style has to be chosen before any QML that imports Qt Quick Controls is loaded.
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  // Otherwise closing one test's last window would ask the application to quit under the tests
  // that follow.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  log_ = std::make_unique<WarningLog>();
  QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
           qPrintable("runs on an X server, not on " + QGuiApplication::platformName()));
}

void X11ProgramTest::cleanupTestCase() { log_.reset(); }

// Drops what was printed before this test, so that it answers only for its own messages.
void X11ProgramTest::init() { log_->take(); }

// Whatever a test did, the views printed no warning.
void X11ProgramTest::cleanup() {
  const QStringList seen = log_->take();
  QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QStringLiteral("\n"))));
}

}  // namespace quorvane::desktop::test
