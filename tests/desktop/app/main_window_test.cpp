// The application shell on the offscreen platform: the window's size,
// minimum and title, the loading screen until the first load is in, then
// the workspace; closing the window neither quits nor hides it for good;
// the core starts once after the event loop runs and stops once on quit.
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <map>

#include "app/app_controller.hpp"
#include "app/desktop_services.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "state/desktop_app_state.hpp"
#include "theme/latte.hpp"
#include "theme/latte_font.hpp"
#include "support/fake_desktop_backend.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/manual_scheduler.hpp"


using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

namespace {
/// The item named `name` in the window's visual tree, or null.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}
QQuickItem* findItem(QQuickWindow* window, const QString& name) { return findItem(window->contentItem(), name); }
}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
  }

  void windowShowsLoadingThenTheWorkspaceAndClosingOnlyMinimises() {
    desktop::test::FakeDesktopBackend backend;
    desktop::test::FakeEnvironmentBackend env;
    env.completed = true;
    desktop::test::ManualScheduler scheduler;
    QtPoolCalls calls;
    struct ReleaseHeld {
      desktop::test::FakeDesktopBackend& b;
      ~ReleaseHeld() { b.releaseAll(); }
    } releaseHeld{backend};  // before the pool waits for its jobs
    DesktopAppState state(backend, env, calls, scheduler);
    // The workspace's texts come from a real I18n (system language en-US).
    quorvane::test::DesktopTestServices testServices;
    DesktopServices& services = testServices.services();
    services.desktop = &backend;
    services.environment = &env;
    services.calls = &calls;
    services.scheduler = &scheduler;
    services.appState = &state;

    backend.hold("getStatus");  // the first load waits: the loading screen stays
    QQmlApplicationEngine engine;
    testServices.attach(engine);
    engine.load(QUrl(QStringLiteral("qrc:/Quorvane/Desktop/app/qml/Main.qml")));
    QCOMPARE(engine.rootObjects().size(), 1);
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().front());
    QVERIFY(window != nullptr);
    QCOMPARE(window->title(), QStringLiteral("Quorvane"));
    QCOMPARE(window->size(), QSize(1080, 720));
    QCOMPARE(window->minimumSize(), QSize(520, 520));
    QVERIFY(window->flags() & Qt::FramelessWindowHint);  // the frame stands in for the title bar

    QVERIFY(backend.waitHeld("getStatus"));
    auto* loading = findItem(window, QStringLiteral("loadingScreen"));
    QVERIFY(loading != nullptr);
    auto* prompt = findItem(window, QStringLiteral("loadingPrompt"));
    auto* message = findItem(window, QStringLiteral("loadingMessage"));
    QCOMPARE(prompt->property("text").toString(), QStringLiteral("quorvane ❯ "));
    QCOMPARE(message->property("text").toString(), QStringLiteral("Starting Quorvane..."));
    // The terminal's colours and font, from the tokens; the window behind it
    // is the background token.
    QCOMPARE(loading->property("color").value<QColor>().rgba(), Latte::terminalBg().rgba());
    QColor promptColour = Latte::primary();
    promptColour.setAlphaF(0.75);
    QCOMPARE(prompt->property("color").value<QColor>().rgba(), promptColour.rgba());
    QCOMPARE(message->property("color").value<QColor>().rgba(), Latte::outputSystem().rgba());
    QCOMPARE(message->property("font").value<QFont>().family(), LatteFont::mono().family());
    QCOMPARE(window->color().rgba(), Latte::background().rgba());
    QVERIFY(findItem(window, QStringLiteral("workspace")) == nullptr);

    backend.release("getStatus");
    QUORVANE_TRY_VERIFY(findItem(window, QStringLiteral("workspace")) != nullptr);
    QVERIFY(findItem(window, QStringLiteral("loadingScreen")) == nullptr);
    // The workspace's first appearance starts following the effective agent.
    QUORVANE_TRY_COMPARE(backend.count("getAgentWorkdir opencode"), 1);
    auto* title = findItem(window, QStringLiteral("topTitle"));
    QCOMPARE(title->property("text").toString(), QStringLiteral("New Chat"));

    QSignalSpy quitting(QCoreApplication::instance(), &QCoreApplication::aboutToQuit);
    window->close();
    QCoreApplication::processEvents();
    QVERIFY(window->isVisible());
    QUORVANE_TRY_VERIFY(window->windowStates() & Qt::WindowMinimized);
    QCOMPARE(quitting.count(), 0);
  }

  void theControllerStartsOnceAfterTheLoopAndStopsOnce() {
    int starts = 0;
    int stops = 0;
    AppController controller(*QCoreApplication::instance(), [&] { ++starts; }, [&] { ++stops; });
    QCOMPARE(starts, 0);  // not inside construction: on the loop's next turn
    QSignalSpy started(&controller, &AppController::coreStarted);
    QVERIFY(started.wait(waitLimitMs()));
    QCoreApplication::processEvents();
    QCOMPARE(starts, 1);
    controller.shutdown();
    controller.shutdown();
    QCOMPARE(stops, 1);
  }

  void displayDetection() {
    struct Row {
      const char* name;
      std::map<std::string, std::string> env;
      bool display;
    };
    const Row rows[] = {
        {"nothing set", {}, false},
        {"empty DISPLAY", {{"DISPLAY", ""}}, false},
        {"X11", {{"DISPLAY", ":0"}}, true},
        {"Wayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {"a named platform", {{"QT_QPA_PLATFORM", "offscreen"}}, true},
    };
    for (const Row& row : rows) {
      auto lookup = [&row](const char* name) -> const char* {
        auto it = row.env.find(name);
        return it == row.env.end() ? nullptr : it->second.c_str();
      };
      QVERIFY2(hasDisplay(lookup) == row.display, row.name);
    }
  }
};

QUORVANE_DESKTOP_TEST(MainWindowTest, Gui)
#include "main_window_test.moc"
