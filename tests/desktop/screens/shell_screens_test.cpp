// The sidebar (folder groups, a pinned row, the hovered row's actions, the
// archived section), its folder filter open, and the tray's panel opened
// from the drag strip (also with a device name too long for it), in
// Chinese and English, to <build>/screens/
// shell-<screen>-<lang>.png for people to look at; checks the size, that the
// picture is not blank, a few token pixels, and that no text that must fit
// is cut off.
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include "bridge/desktop_core_object.hpp"
#include "app/desktop_services.hpp"
#include "app/shell.hpp"
#include "desktop/desktop_core.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "i18n/i18n.hpp"
#include "service/unix_socket.hpp"
#include "state/desktop_app_state.hpp"
#include "support/desktop_test_env.hpp"
#include "support/fake_desktop_backend.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/manual_scheduler.hpp"
#include "support/screen_check.hpp"
#include "support/test_paths.hpp"
#include "theme/latte.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

using quorvane::desktop::test::readQrCode;
using quorvane::desktop::test::saveScreen;
using quorvane::desktop::test::ScreenShot;
using quorvane::desktop::test::screensFolder;
using quorvane::desktop::test::waitForStillWindow;

namespace {

// The ages given to conv() count back from this fixed time and not from the clock: 25 minutes ago
// is 1765000000000 - 25 * 60000 = 1764998500000.
constexpr double kNow = 1765000000000.0;

ConversationSummary conv(const std::string& id, const std::string& agent, std::optional<std::string> title,
                         std::optional<std::string> dir, double minutesAgo, int messages, bool archived = false,
                         bool pinned = false) {
  ConversationSummary c;
  c.id = id;
  c.agent_id = agent;
  c.title = std::move(title);
  c.workdir_override = std::move(dir);
  c.updated_at_ms = kNow - minutesAgo * 60000;
  c.message_count = messages;
  c.archived = archived;
  c.is_pinned = pinned;
  return c;
}

// Stops at a hidden item, since nothing below it can be seen. Only texts without an elide mode are
// gathered, so the device name that is shortened in its middle does not fail the panel-long row.
void collectTruncated(QQuickItem* item, QStringList& out) {
  if (!item->isVisible()) return;
  if (item->property("truncated").toBool() && item->property("elide").toInt() == Qt::ElideNone) {
    out << item->property("text").toString();
  }
  for (QQuickItem* child : item->childItems()) collectTruncated(child, out);
}

// Returns the first visible item of that name, depth first, or null. It follows childItems(), the
// visual tree, where findChild() would follow QObject parents and could return a hidden item.
// Polling it therefore waits until the item is on show.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name && item->isVisible()) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

// QTest::mouseClick() takes window coordinates, which match the scene's: an item of 40 by 20 at
// (100, 10) is clicked at (120, 20).
QPoint centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

}  // namespace

class ShellScreensTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row destroys its window at its end. By default Qt quits the application when the last
  // window closes, which could cut short the waits of the rows that follow.
  void initTestCase() { QGuiApplication::setQuitOnLastWindowClosed(false); }

  // Five screens in two languages give 10 rows. The three panel rows open the same panel by the
  // same click and differ only in the data set up before it.
  void screens_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<I18n::LangMode>("mode");
    for (auto [lang, mode] : {std::pair{"zh", I18n::LangMode::Zh}, std::pair{"en", I18n::LangMode::En}}) {
      for (const char* screen : {"sidebar", "filter", "panel", "panel-long", "panel-owned"}) {
        QTest::newRow(QByteArray(screen) + "-" + lang) << screen << mode;
      }
    }
  }
  // The stores and the core are declared before the view, so the view is destroyed first, while
  // the objects given to its QML still exist.
  void screens() {
    QFETCH(QString, screen);
    QFETCH(I18n::LangMode, mode);

    quorvane::desktop::test::FakeDesktopBackend backend;
    quorvane::desktop::test::FakeEnvironmentBackend env;
    env.completed = true;
    quorvane::desktop::test::ManualScheduler scheduler;
    QtPoolCalls calls;
    // Beside a service that owns the data folder the core reports offline.
    backend.status.runtimeState = screen == "panel-owned" ? "offline" : "online";
    backend.status.agents = {{"opencode", "OpenCode", true, true, {}, {}}, {"claude", "Claude Code", true, false, {}, {}},
                             {"codex", "Codex CLI", true, false, {}, {}}};
    // The list mixes the cases a row can be in: conv_1 is pinned, conv_2 shares its folder and has
    // a long title, conv_3 has no title, conv_4 has no folder, and conv_5 is archived, names an
    // agent that is not in the list above and has a folder whose path only begins like the first
    // one.
    backend.conversations = {
        conv("conv_1", "claude", "Fix the flaky login test", "/home/ada/src/webshop", 3, 12, false, true),
        conv("conv_2", "opencode", "Add dark mode to the settings page and keep the old palette", "/home/ada/src/webshop",
             25, 4),
        conv("conv_3", "codex", std::nullopt, "/home/ada/notes", 90, 1),
        conv("conv_4", "opencode", "Quick question about regex", std::nullopt, 200, 2),
        conv("conv_5", "mystery-agent", "Draft the release notes", "/home/ada/src/webshop-old", 3000, 7, true),
    };
    DesktopAppState state(backend, env, calls, scheduler);
    state.start();
    QUORVANE_TRY_VERIFY(!state.loading());
    state.openConversation(QStringLiteral("conv_2"));

    // Declared before the core, so the folder is removed only after the core that was given it is
    // gone.
    QTemporaryDir data;
    DesktopCore::Dependencies deps;
    deps.data_directory = data.path().toStdString();
    DesktopCore core(deps);
    // A name too long for the panel is cut in its middle there.
    core.deviceName.set(screen == "panel-long" ? "ada-thinkpad-x1-carbon-gen11-build-workstation.office.example"
                                               : "ada-thinkpad");
    core.lanIP.set(std::string("192.168.1.20"));
    core.httpPort.set(std::uint16_t(8787));
    if (screen == "panel-owned") {
      // Started beside a service that owns the data folder: saying why.
      core.serviceOwner.set(std::int64_t{4242});
      // The process number repeats serviceOwner, so change both together. The offline state is
      // also set in two places for this row, in the backend above and in the core below.
      core.serviceNote.set(std::string(kAgentAlreadyRunning) + " (process 4242)");
      core.runtimeState.set(RuntimeState::offline);
    }
    DesktopCoreObject coreObject(&core);
    coreObject.reload();
    Shell shell(&state);

    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(mode);
    services.services().appState = &state;
    services.services().coreObject = &coreObject;
    services.services().shell = &shell;
    services.services().calls = &calls;
    QQuickView view;
    services.attach(*view.engine());
    view.setSource(QUrl::fromLocalFile(QString::fromStdString(quorvane::test::source_dir() + "/tests/desktop/screens/ShellScreens.qml")));
    QVERIFY2(view.status() == QQuickView::Ready,
             qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, waitLimitMs()));
    QQuickItem* root = view.rootObject();
    QQuickItem* sidebar = root->property("sidebar").value<QQuickItem*>();
    QVERIFY(sidebar);
    QUORVANE_TRY_VERIFY(findItem(sidebar, QStringLiteral("row:conv_2")) != nullptr);

    if (screen == "sidebar") {
      // Calls the sidebar by name instead of moving the mouse, so the hover does not depend on
      // where the row lies. The id goes as a QVariant, the type that untyped QML parameters have.
      QMetaObject::invokeMethod(sidebar, "rowEntered", Q_ARG(QVariant, QStringLiteral("conv_1")));
    } else if (screen == "filter") {
      QQuickItem* trigger = findItem(sidebar, QStringLiteral("dirFilterMenu"));
      QVERIFY(trigger);
      QTest::mouseClick(&view, Qt::LeftButton, {}, centre(trigger));
      // The search starts at the window's content item, so it also finds a list that is placed
      // outside the sidebar's own tree.
      QUORVANE_TRY_VERIFY(findItem(view.contentItem(), QStringLiteral("dirFilterRow:__all__")) != nullptr);
    } else {
      QQuickItem* panelButton = findItem(root, QStringLiteral("panelButton"));
      QVERIFY(panelButton);
      QTest::mouseClick(&view, Qt::LeftButton, {}, centre(panelButton));
      QUORVANE_TRY_VERIFY(findItem(view.contentItem(), QStringLiteral("menuBarPanel")) != nullptr);
    }
    const QString lang = mode == I18n::LangMode::Zh ? "zh" : "en";
    const ScreenShot grabbed = saveScreen(view, "shell-" + screen + "-" + lang);
    QVERIFY2(grabbed.ok(), qPrintable(grabbed.error));
    const QImage& shot = grabbed.image;

    QVERIFY(grabbed.colours() > 20);
    // The sidebar card and the window background show their tokens.
    const qreal dpr = view.devicePixelRatio();
    // The points are in window units and are scaled to device pixels: at a ratio of 2, (120, 700)
    // is read at (240, 1400). Both must stay clear of text and of the open filter or panel on all
    // five screens. rgb() brings both sides to eight bits a channel, so finer differences between
    // QColor values do not count.
    QCOMPARE(shot.pixelColor(QPoint(int(120 * dpr), int(700 * dpr))).rgb(), Latte::card().rgb());
    QCOMPARE(shot.pixelColor(QPoint(int(700 * dpr), int(400 * dpr))).rgb(), Latte::background().rgb());
    QStringList truncated;
    collectTruncated(view.contentItem(), truncated);
    QVERIFY2(truncated.isEmpty(), qPrintable(truncated.join(" | ")));
    backend.releaseAll();
  }
};

QUORVANE_DESKTOP_TEST(ShellScreensTest, Gui)
#include "shell_screens_test.moc"
