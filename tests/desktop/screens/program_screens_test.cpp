// The program's own window as `main()` builds it: Main.qml in an engine
// readied by `setUpEngine`, with every service the program gives it (store,
// core object, shell, environment card, providers), over scripted backends.
// Grabs the first launch's wizard, the main window and every settings
// section, in Chinese and English, to <build>/screens/program-*.png, and
// fails on any warning the views print (an icon without its provider, a
// binding loop, a script error, an unknown name).
#include <QtCore/QDir>
#include <QtCore/QMutex>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QQuickStyle>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include "bridge/desktop_core_object.hpp"
#include "bridge/desktop_event_bridge.hpp"
#include "app/desktop_services.hpp"
#include "app/shell.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/screen_check.hpp"
#include "desktop/support/fake_desktop_backend.hpp"
#include "desktop/support/fake_environment_backend.hpp"
#include "desktop/support/fake_provider_backend.hpp"
#include "desktop/support/manual_scheduler.hpp"
#include "desktop/support/provider_test_env.hpp"
#include "desktop/support/wizard_env.hpp"
#include "i18n/i18n.hpp"
#include "setup/env_card_store.hpp"
#include "state/desktop_app_state.hpp"
#include "theme/latte.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

using quorvane::desktop::test::readQrCode;
using quorvane::desktop::test::saveScreen;
using quorvane::desktop::test::ScreenShot;
using quorvane::desktop::test::screensFolder;
using quorvane::desktop::test::waitForStillWindow;

namespace {

// Every warning printed while a test function runs.
QMutex warningsMu;
QStringList warnings;
QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // The offscreen platform has no tray: the tray's widget fallback looks
  // for an X11-only signal and says so. Not a message of the views.
  const bool offscreenTray = message.contains(QLatin1String("systemTrayWindowChanged"));
  if ((type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) && !offscreenTray) {
    QMutexLocker lock(&warningsMu);
    warnings << message;
  }
  if (previousHandler != nullptr) previousHandler(type, context, message);
}

QStringList takeWarnings() {
  QMutexLocker lock(&warningsMu);
  QStringList out = warnings;
  warnings.clear();
  return out;
}

QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

/// The program's services over scripted backends, wired as `main()` wires them.
struct Program {
  quorvane::desktop::test::FakeDesktopBackend backend;
  quorvane::desktop::test::FakeEnvironmentBackend env;
  quorvane::desktop::test::ManualScheduler scheduler;
  quorvane::test::FakeProviderBackend providers;
  QtPoolCalls calls;
  DesktopEventBridge events;
  DesktopCoreObject coreObject{nullptr};
  std::unique_ptr<DesktopAppState> state;
  std::unique_ptr<EnvCardStore> envCard;
  std::unique_ptr<Shell> shell;
  quorvane::test::DesktopTestServices testServices;
  QQmlApplicationEngine engine;

  Program(I18n::LangMode mode, bool setupDone) {
    backend.status.runtimeState = "online";
    backend.status.activeAgentId = "opencode";
    backend.status.agents = {{"opencode", "OpenCode", true, true, {}, {}}, {"codex", "Codex CLI", true, false, {}, {}}};
    backend.terminals = {TerminalAgentStateDTO{"opencode", "OpenCode", {}, "idle"}};
    backend.pairing.host = "192.168.1.20";
    backend.pairing.code = "428913";
    backend.pairing.url = "quorvane://pair?host=192.168.1.20&port=8787&code=428913";
    env.status = quorvane::desktop::test::readyEnv();
    env.completed = setupDone;
    providers.catalog = quorvane::test::testCatalog();
    state = std::make_unique<DesktopAppState>(backend, env, calls, scheduler, &events, &coreObject);
    envCard = std::make_unique<EnvCardStore>(env, calls, &events);
    shell = std::make_unique<Shell>(state.get(), Shell::Hooks{[] {}, [] {}});
    testServices.i18n().setLangMode(mode);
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
    setUpEngine(engine, s);
  }
  ~Program() {
    backend.releaseAll();
    calls.waitForDone();
  }

  QQuickWindow* load() {
    engine.load(QUrl(QStringLiteral("qrc:/Quorvane/Desktop/app/qml/Main.qml")));
    if (engine.rootObjects().size() != 1) return nullptr;
    return qobject_cast<QQuickWindow*>(engine.rootObjects().front());
  }
};

// Images come from the provider on the next frames: the shot waits for the
// window to stand still.
bool shoot(QQuickWindow* window, const QString& name) {
  const ScreenShot grabbed = saveScreen(*window, "program-" + name);
  if (!grabbed.ok()) qWarning("%s", qPrintable(grabbed.error));
  return grabbed.ok() && grabbed.colours() >= 20;
}

}  // namespace

class ProgramScreensTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    previousHandler = qInstallMessageHandler(collect);
  }
  void cleanupTestCase() { qInstallMessageHandler(previousHandler); }
  void init() { takeWarnings(); }

  void languages_data() {
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::addColumn<QString>("lang");
    QTest::newRow("zh") << I18n::LangMode::Zh << "zh";
    QTest::newRow("en") << I18n::LangMode::En << "en";
  }

  void firstLaunchShowsTheWizard_data() { languages_data(); }
  void firstLaunchShowsTheWizard() {
    QFETCH(I18n::LangMode, mode);
    QFETCH(QString, lang);
    Program program(mode, false);
    QQuickWindow* window = program.load();
    QVERIFY(window != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY_WITH_TIMEOUT(program.state->setupWizardOpen(), 10000);
    QTRY_VERIFY(findItem(window->contentItem(), QStringLiteral("stepWelcome")) != nullptr);
    QVERIFY(shoot(window, "wizard-" + lang));
    const QStringList seen = takeWarnings();
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QStringLiteral("\n"))));
  }

  void theMainWindowAndEverySettingsSection_data() { languages_data(); }
  void theMainWindowAndEverySettingsSection() {
    QFETCH(I18n::LangMode, mode);
    QFETCH(QString, lang);
    Program program(mode, true);
    QQuickWindow* window = program.load();
    QVERIFY(window != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY_WITH_TIMEOUT(findItem(window->contentItem(), QStringLiteral("workspace")) != nullptr, 10000);
    QVERIFY(!program.state->setupWizardOpen());
    QVERIFY(shoot(window, "main-" + lang));
    const QImage shot = window->grabWindow();
    QCOMPARE(shot.pixelColor(QPoint(int(700 * window->devicePixelRatio()), int(400 * window->devicePixelRatio()))).rgb(),
             Latte::background().rgb());

    // The settings, opened and switched through the store as the views do.
    program.state->setSettingsOpen(true);
    for (const SettingsSection section : kAllSettingsSections) {
      const QString raw = QString::fromUtf8(rawValue(section).data());
      program.state->setSettingsSectionText(raw);
      QTRY_VERIFY(findItem(window->contentItem(), QStringLiteral("sectionLoader")) != nullptr);
      QVERIFY2(shoot(window, "settings-" + raw + "-" + lang), qPrintable(raw));
    }
    program.state->setSettingsOpen(false);
    QVERIFY(waitForStillWindow(*window));
    const QStringList seen = takeWarnings();
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QStringLiteral("\n"))));
  }
};

QUORVANE_DESKTOP_TEST(ProgramScreensTest, Gui)
#include "program_screens_test.moc"
