// The window and tray actions: closing with and without a tray, showing the
// window again, the "show pairing code" steps in their order, the panel's
// texts by service state; then the real QML pieces on the offscreen
// platform: the frame's strip, edges and buttons acting on a recording
// stand-in for the window, and the panel's rows and actions.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <memory>

#include "bridge/desktop_core_object.hpp"
#include "app/desktop_services.hpp"
#include "app/shell.hpp"
#include "desktop/desktop_core.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "i18n/i18n.hpp"
#include "state/desktop_app_state.hpp"
#include "support/desktop_test_env.hpp"
#include "support/fake_desktop_backend.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/manual_scheduler.hpp"
#include "support/test_paths.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

namespace {

// Depth-first search for the first item with this objectName, the start item included. It follows
// childItems(), the visual tree, so it finds only what is parented under the item the caller
// starts from. Null when nothing matches; a null start is accepted and also gives null.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

// The item's middle in scene coordinates, which is what QTest's mouse functions take when given a
// window. A 20 by 10 item whose corner sits at (100, 4) in the scene gives (110, 9).
QPoint centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

// What a Shell with a real DesktopAppState needs, over fake backends. The state is built from
// references to the four members before it, so it must stay declared last: it is then made after
// them and destroyed before them. The destructor's body runs before any member is destroyed, so
// calls still held in the backend are let go while the pool and the state exist.
struct Store {
  quorvane::desktop::test::FakeDesktopBackend backend;
  quorvane::desktop::test::FakeEnvironmentBackend env;
  quorvane::desktop::test::ManualScheduler scheduler;
  QtPoolCalls calls;
  DesktopAppState state{backend, env, calls, scheduler};
  ~Store() { backend.releaseAll(); }
};

// A frame over a stand-in window that records what it is asked to do.
constexpr const char* kFrameScene = R"(
import QtQuick
import QtQuick.Window
import Quorvane.Desktop
Item {
    id: root
    width: 800; height: 500
    property var calls: []
    property alias frame: frame
    QtObject {
        id: stand
        property int visibility: Window.Windowed
        function startSystemMove() { root.calls.push("move") }
        function startSystemResize(edges) { root.calls.push("resize " + edges) }
        function showMinimized() { root.calls.push("minimize") }
        function showMaximized() { root.calls.push("maximize") }
        function showNormal() { root.calls.push("normal") }
        function close() { root.calls.push("close") }
    }
    property alias stand: stand
    MainWindowFrame { id: frame; anchors.fill: parent; target: stand }
}
)";

}  // namespace

// Qt Test runs each private slot on its own, and a slot ending in _data feeds rows to the one it
// is named after. Each test builds its own Shell and stores, so no state passes between them
// except the application-wide setting made in initTestCase.
class ShellTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Windows are closed and destroyed throughout these tests; without this, the last one to close
  // could ask the shared application to quit while later tests still need its event loop.
  void initTestCase() { QGuiApplication::setQuitOnLastWindowClosed(false); }

  // The text keys travel as int, the type of the columns here. The header has no idle wording of
  // its own: "idle" shares the offline header and brand text but keeps its own row text. The
  // "Online" row pins the case-sensitive match: an unknown state is treated as idle.
  void panelTexts_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("header");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("brand");
    QTest::newRow("online") << "online" << int(LKey::TopOnline) << int(LKey::StateOnline) << "ONLINE";
    QTest::newRow("starting") << "starting" << int(LKey::TopStarting) << int(LKey::StateStarting) << "STARTING…";
    QTest::newRow("offline") << "offline" << int(LKey::TopOffline) << int(LKey::StateOffline) << "OFFLINE";
    QTest::newRow("idle") << "idle" << int(LKey::TopOffline) << int(LKey::StateIdle) << "OFFLINE";
    QTest::newRow("exact match only") << "Online" << int(LKey::TopOffline) << int(LKey::StateIdle) << "OFFLINE";
  }
  // A Shell without an app state is enough here, as these texts depend only on the argument. An
  // empty panel value becomes a dash; other text passes through unchanged.
  void panelTexts() {
    QFETCH(QString, state);
    QFETCH(int, header);
    QFETCH(int, row);
    QFETCH(QString, brand);
    Shell shell(nullptr);
    QCOMPARE(shell.runtimeHeaderKey(state), header);
    QCOMPARE(shell.runtimeStateKey(state), row);
    QCOMPARE(shell.brandStateText(state), brand);
    QCOMPARE(shell.panelValue(QString()), QStringLiteral("—"));
    QCOMPARE(shell.panelValue(QStringLiteral("x")), QStringLiteral("x"));
  }

  // Closing has two outcomes. Without a tray icon there would be no way back to a hidden window,
  // so it is minimised and stays visible; with one it is hidden. showMainWindow has to undo both.
  void closeHidesWithATrayAndMinimisesWithout() {
    QWindow window;
    window.resize(300, 200);
    Shell shell(nullptr);
    shell.setWindow(&window);

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, waitLimitMs()));
    shell.setTrayAvailable(false);
    shell.closeMainWindow();
    QVERIFY(window.isVisible());
    // The platform may report the new state only on a later event, so this polls instead of
    // checking once.
    QUORVANE_TRY_VERIFY(window.windowStates() & Qt::WindowMinimized);
    shell.showMainWindow();
    QVERIFY(window.isVisible());
    QVERIFY(!(window.windowStates() & Qt::WindowMinimized));

    shell.setTrayAvailable(true);
    shell.closeMainWindow();
    QVERIFY(!window.isVisible());
    shell.showMainWindow();
    QVERIFY(window.isVisible());
  }

  // Each step adds a word to one list, from the state's signals, the Shell's first hook and the
  // window's visibility, so a single comparison checks both that the steps happen and their order.
  void showPairingRunsItsStepsInOrder() {
    Store store;
    QWindow window;
    window.resize(300, 200);
    QStringList steps;
    // The first hook records "post"; the second, the quit hook, stays empty because this test
    // never quits.
    Shell shell(&store.state, {[&] { steps << "post"; }, {}});
    shell.setWindow(&window);
    connect(&store.state, &DesktopAppState::settingsOpenChanged, this, [&] { steps << "open"; });
    connect(&store.state, &DesktopAppState::settingsSectionChanged, this,
            [&] { steps << "section " + store.state.settingsSectionText(); });
    // visibleChanged also fires on hiding, so only a change to visible counts as a step.
    connect(&window, &QWindow::visibleChanged, this, [&](bool v) { if (v) steps << "shown"; });

    shell.showPairing();
    QCOMPARE(steps, QStringList({"open", "section pairing", "post", "shown"}));
    QCOMPARE(store.backend.count("revealPairingCode"), 0);  // queued: the click does not wait
    QUORVANE_TRY_COMPARE(store.backend.count("revealPairingCode"), 1);
    QVERIFY(store.state.settingsOpen());
  }

  // Quit needs neither an app state nor a window: it is handed to the second hook, called once per
  // request.
  void quitUsesItsHook() {
    int quits = 0;
    Shell shell(nullptr, {{}, [&] { ++quits; }});
    shell.quit();
    QCOMPARE(quits, 1);
  }

  void frameActsOnTheWindow() {
    quorvane::test::DesktopTestServices services;
    // The tooltips are compared as English text below, so the language is fixed and not taken from
    // the system.
    services.i18n().setLangMode(I18n::LangMode::En);
    Store store;
    DesktopCoreObject coreObject(nullptr);
    Shell shell(&store.state);
    // The services hold plain pointers, filled in before the engine is attached. The objects
    // behind them are declared before the engine, so they outlive it and the QML that uses them.
    services.services().appState = &store.state;
    services.services().coreObject = &coreObject;
    services.services().shell = &shell;
    QQmlEngine engine;
    services.attach(engine);
    QQmlComponent component(&engine);
    // The scene comes from the string; the URL gives it a base for relative paths and a name in
    // error messages.
    component.setData(kFrameScene, QUrl::fromLocalFile(QString::fromStdString(quorvane::test::source_dir() + "/tests/desktop/app/FrameScene.qml")));
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    auto* root = qobject_cast<QQuickItem*>(object.get());
    QQuickWindow view;
    // The scene's root is a bare Item and needs a window to receive events. A visual parent does
    // not own its item, so `object` still deletes it.
    root->setParentItem(view.contentItem());
    view.resize(800, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, waitLimitMs()));
    // Returns the calls recorded since the last read and empties the list, so each check sees just
    // its own action.
    auto calls = [&] {
      QStringList out = root->property("calls").toStringList();
      root->setProperty("calls", QStringList());
      return out;
    };

    QQuickItem* strip = findItem(root, QStringLiteral("frameDragArea"));
    // Inside the 28-pixel strip, but far enough from the top not to count as the resize edge.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(200, 10));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(200, 10));
    QCOMPARE(calls(), QStringList({"move"}));
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(200, 10));
    // A double-click also carries ordinary presses, which can record moves, so this looks for the
    // one call and not for an exact list.
    QVERIFY(calls().contains("maximize"));
    QObject* stand = root->property("stand").value<QObject*>();
    stand->setProperty("visibility", int(QWindow::Maximized));
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(200, 10));
    QVERIFY(calls().contains("normal"));
    QVERIFY(strip->height() == 28);

    // Edges only while not maximised.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(2, 250));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(2, 250));
    QCOMPARE(calls(), QStringList());
    stand->setProperty("visibility", int(QWindow::Windowed));
    // The scene is 800 by 500, so 797 and 497 lie three pixels from the right and bottom. Near a
    // corner both flags are combined: Bottom (8) and Right (4) are recorded as "resize 12". The
    // top points also lie in the drag strip, and the exact comparison shows that resizing wins
    // over moving there.
    const struct {
      QPoint at;
      int edges;
    } edges[] = {{{2, 250}, Qt::LeftEdge},
                 {{797, 250}, Qt::RightEdge},
                 {{400, 497}, Qt::BottomEdge},
                 {{400, 1}, Qt::TopEdge},
                 {{797, 497}, Qt::BottomEdge | Qt::RightEdge},
                 {{1, 1}, Qt::TopEdge | Qt::LeftEdge}};
    for (const auto& e : edges) {
      QTest::mousePress(&view, Qt::LeftButton, {}, e.at);
      QTest::mouseRelease(&view, Qt::LeftButton, {}, e.at);
      QCOMPARE(calls(), QStringList({QStringLiteral("resize %1").arg(e.edges)}));
    }

    // The buttons, with their texts.
    const struct {
      const char* name;
      const char* call;
      const char* tooltip;
    } buttons[] = {{"minimizeButton", "minimize", "Minimize"},
                   {"maximizeButton", "maximize", "Maximize / Restore"},
                   {"closeButton", "close", "Close"}};
    for (const auto& b : buttons) {
      QQuickItem* button = findItem(root, QString::fromLatin1(b.name));
      QVERIFY2(button, b.name);
      QCOMPARE(button->property("tooltip").toString(), QString::fromUtf8(b.tooltip));
      QTest::mouseClick(&view, Qt::LeftButton, {}, centre(button));
      // Exactly one call: a click on a button must not also start a move of the strip beneath it.
      QCOMPARE(calls(), QStringList({QString::fromLatin1(b.call)}));
    }

    // No tray: the strip offers the panel; with a tray it does not.
    QQuickItem* panelButton = findItem(root, QStringLiteral("panelButton"));
    QVERIFY(panelButton->isVisible());
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre(panelButton));
    QObject* frame = root->property("frame").value<QObject*>();
    QUORVANE_TRY_VERIFY(frame->property("panelOpen").toBool());
    // Searched from the window's content item and not from `root`, so the panel is found wherever
    // in the window it is parented.
    QUORVANE_TRY_VERIFY(findItem(view.contentItem(), QStringLiteral("menuBarPanel")) != nullptr);
    QCOMPARE(calls(), QStringList());  // the button is not part of the drag strip
    shell.setTrayAvailable(true);
    QVERIFY(!panelButton->isVisible());
  }

  // The tray menu's rows carry what the panel shows, with the language's
  // colon, and the owner's note while another process owns the data folder.
  void trayMenuRowsAndTheOwnersNote() {
    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(I18n::LangMode::En);
    Store store;
    QTemporaryDir data;
    DesktopCore::Dependencies deps;
    // A temporary data folder keeps the core away from the user's own.
    deps.data_directory = data.path().toStdString();
    DesktopCore core(deps);
    DesktopCoreObject coreObject(&core);
    QWindow window;
    Shell shell(&store.state, {});
    shell.setWindow(&window);
    services.services().appState = &store.state;
    services.services().coreObject = &coreObject;
    services.services().shell = &shell;
    QQmlEngine engine;
    services.attach(engine);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quorvane/Desktop/app/qml/Tray.qml")));
    std::unique_ptr<QObject> tray(component.create());
    QVERIFY2(tray, qPrintable(component.errorString()));
    auto* menu = tray->property("menu").value<QObject*>();
    QVERIFY(menu);
    // The shown rows' texts, in order.
    auto rows = [&] {
      QStringList out;
      QQmlListReference items(menu, "items");
      for (qsizetype i = 0; i < items.count(); ++i) {
        QObject* item = items.at(i);
        if (item->property("visible").toBool() && !item->property("separator").toBool()) {
          out << item->property("text").toString();
        }
      }
      return out;
    };

    core.deviceName.set("ada-laptop");
    core.lanIP.set(std::string("192.168.1.20"));
    core.httpPort.set(std::uint16_t(8787));
    // Values set on the core are brought to the QML side by reload(), so each group of changes
    // ends with one.
    coreObject.reload();
    const QStringList english{"Quorvane — Offline",     "Device name: ada-laptop", "LAN address: 192.168.1.20",
                              "Port: 8787",             "Service status: Idle",    "Show pairing code",
                              "New Chat",               "Quit Quorvane"};
    QCOMPARE(rows(), english);

    core.serviceOwner.set(std::int64_t{4242});
    core.serviceNote.set("Quorvane agent is already running. (process 4242)");
    coreObject.reload();
    QStringList withNote = english;
    // Index 5 is just after the header and the four value rows, and before "Show pairing code".
    withNote.insert(5, QStringLiteral("Quorvane agent is already running. (process 4242)"));
    QCOMPARE(rows(), withNote);

    services.i18n().setLangMode(I18n::LangMode::Zh);
    const QStringList chinese = rows();
    // The language change alone updates the rows, with no reload. mid(1, 5) leaves out the header
    // and the actions. The note is worded anew with the owner's process id, not shown as the
    // English text stored in the core.
    QCOMPARE(chinese.mid(1, 5), (QStringList{"设备名：ada-laptop", "局域网地址：192.168.1.20", "Port：8787",
                                             "服务状态：空闲", "Quorvane 服务已在运行（进程 4242）。"}));
    services.i18n().setLangMode(I18n::LangMode::En);
    // The owner's id is still set here; an empty note is enough to hide the row.
    core.serviceNote.set("");
    coreObject.reload();
    QCOMPARE(rows(), english);
  }

  // Drives the real panel from an empty core to a filled one, then clicks its actions. The window
  // is a plain QWindow that starts hidden, so its visibility shows whether an action reached the
  // Shell.
  void panelRowsAndActions() {
    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(I18n::LangMode::En);
    Store store;
    QTemporaryDir data;
    DesktopCore::Dependencies deps;
    deps.data_directory = data.path().toStdString();
    DesktopCore core(deps);
    DesktopCoreObject coreObject(&core);
    int quits = 0;
    QWindow window;
    Shell shell(&store.state, {{}, [&] { ++quits; }});
    shell.setWindow(&window);
    services.services().appState = &store.state;
    services.services().coreObject = &coreObject;
    services.services().shell = &shell;
    QQuickView view;
    // The view's own engine gets the services before setSource, because the panel's bindings are
    // evaluated as it loads.
    services.attach(*view.engine());
    view.setSource(QUrl(QStringLiteral("qrc:/Quorvane/Desktop/app/qml/MenuBarPanel.qml")));
    QVERIFY2(view.status() == QQuickView::Ready,
             qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, waitLimitMs()));
    QQuickItem* root = view.rootObject();
    QCOMPARE(root->width(), 260.0);
    // Reads the row's `shown` property, the value without its label.
    auto value = [&](const char* row) {
      return findItem(root, QString::fromLatin1(row))->property("shown").toString();
    };

    // Nothing known yet: no LAN address and no port row, "—" for the name,
    // idle reads "Offline" in the header and "Idle" in its row.
    QVERIFY(!findItem(root, QStringLiteral("lanRow"))->isVisible());
    QVERIFY(!findItem(root, QStringLiteral("portRow"))->isVisible());
    QCOMPARE(value("deviceRow"), QStringLiteral("—"));
    QCOMPARE(findItem(root, QStringLiteral("panelRuntime"))->property("text").toString(), QStringLiteral("Offline"));
    QCOMPARE(value("serviceRow"), QStringLiteral("Idle"));

    core.deviceName.set("ada-laptop");
    core.lanIP.set(std::string("192.168.1.20"));
    core.httpPort.set(std::uint16_t(8787));
    coreObject.reload();
    QVERIFY(findItem(root, QStringLiteral("lanRow"))->isVisible());
    QCOMPARE(value("lanRow"), QStringLiteral("192.168.1.20"));
    QCOMPARE(value("portRow"), QStringLiteral("8787"));
    QCOMPARE(value("deviceRow"), QStringLiteral("ada-laptop"));

    // Beside another process that owns the data folder the panel says so,
    // in the window's language, with the owner's process id when known.
    QQuickItem* note = findItem(root, QStringLiteral("serviceNote"));
    QVERIFY(!note->isVisible());
    // A note without a known owner first: the text is shown as it stands, with no process id.
    core.serviceNote.set("Quorvane agent is already running.");
    coreObject.reload();
    QVERIFY(note->isVisible());
    QCOMPARE(note->property("text").toString(), QStringLiteral("Quorvane agent is already running."));
    core.serviceOwner.set(std::int64_t{4242});
    core.serviceNote.set("Quorvane agent is already running. (process 4242)");
    coreObject.reload();
    QCOMPARE(coreObject.serviceOwnerPid(), 4242);
    QCOMPARE(note->property("text").toString(), QStringLiteral("Quorvane agent is already running. (process 4242)"));
    services.i18n().setLangMode(I18n::LangMode::Zh);
    QCOMPARE(note->property("text").toString(), QStringLiteral("Quorvane 服务已在运行（进程 4242）。"));
    services.i18n().setLangMode(I18n::LangMode::En);

    // Open the window: shown, the open conversation left alone.
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre(findItem(root, QStringLiteral("openWindowAction"))));
    QVERIFY(window.isVisible());
    // Hidden again so that the next check proves the pairing action shows the window by itself.
    window.hide();
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre(findItem(root, QStringLiteral("showCodeAction"))));
    QVERIFY(window.isVisible());
    QVERIFY(store.state.settingsOpen());
    QCOMPARE(store.state.settingsSectionText(), QStringLiteral("pairing"));
    // The reveal is queued, not made during the click, so the count is polled.
    QUORVANE_TRY_COMPARE(store.backend.count("revealPairingCode"), 1);
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre(findItem(root, QStringLiteral("quitAction"))));
    QCOMPARE(quits, 1);
  }
};

QUORVANE_DESKTOP_TEST(ShellTest, Gui)
#include "shell_test.moc"
