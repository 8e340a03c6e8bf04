// The toolbar, the folder picker and the terminal dock as QML views on the
// offscreen platform, over a real store and the fake backend: a click on a
// dropdown item reaches the store and closes the popover; the model picker
// is absent without models; the terminal button follows the dock flag; a
// dropdown opens under its trigger where the window has room, else above;
// the folder bar shows the chat's folder and its hint, and its popover
// lists the folder and binds a row;
// the manual path field's hint; the dock follows appended lines (also a
// rotating full list) but keeps its place for a same-count refresh, rebuilds
// no delegate for an unchanged one, draws an echo line's prompt word in the
// monospaced font, clears, collapses, and shows its placeholder without a
// terminal.
#include <QtCore/QDir>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QtTest>

#include <filesystem>

#include "chat/workdir_picker_controller.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/fake_desktop_backend.hpp"
#include "desktop/support/fake_environment_backend.hpp"
#include "desktop/support/manual_scheduler.hpp"
#include "desktop/support/screen_check.hpp"
#include "desktop/support/wait_limit.hpp"
#include "i18n/i18n.hpp"
#include "state/desktop_app_state.hpp"
#include "chat/terminal_lines_model.hpp"
#include "theme/latte.hpp"
#include "theme/latte_font.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using desktop::DesktopAppState;
using desktop::TerminalLinesModel;
using quorvane::desktop_test::waitLimitMs;

namespace {

std::vector<TerminalLineDTO> numbered(int from, int to) {
  std::vector<TerminalLineDTO> out;
  for (int i = from; i < to; ++i) out.push_back({std::int64_t(i - from), "line " + std::to_string(i), "normal"});
  return out;
}

/// A store over the fake backend, attached to a view showing `qml`.
struct Rig {
  quorvane::test::DesktopTestServices services;
  desktop::test::FakeDesktopBackend backend;
  desktop::test::FakeEnvironmentBackend env;
  desktop::test::ManualScheduler scheduler;
  QtPoolCalls pool;
  DesktopAppState store{backend, env, pool, scheduler};
  QQuickView view;

  Rig() {
    services.i18n().setLangMode(I18n::LangMode::En);
    env.completed = true;
    backend.status.activeAgentId = "opencode";
    DesktopStatusAgent a;
    a.id = "opencode";
    a.name = "OpenCode";
    a.installed = true;
    backend.status.agents = {a};
    backend.terminals = {{"opencode", "OpenCode", numbered(0, 3), "idle"}, {"codex", "Codex", {}, "idle"}};
    services.services().desktop = &backend;
    services.services().calls = &pool;
    services.services().appState = &store;
  }
  ~Rig() {
    backend.releaseAll();
    pool.waitForDone();
  }
  bool show(const QByteArray& qml) {
    store.start();
    if (!QTest::qWaitFor([&] { return !store.loading(); }, waitLimitMs())) return false;
    services.attach(*view.engine());
    view.resize(900, 600);
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nimport Quorvane.Desktop\n" + qml, QUrl("qrc:/test/Host.qml"));
    auto* root = qobject_cast<QQuickItem*>(component.create());
    if (root == nullptr) {
      qWarning() << component.errors();
      return false;
    }
    view.setContent(QUrl(), &component, root);
    view.show();
    return QTest::qWaitForWindowExposed(&view, waitLimitMs());
  }
  template <typename T = QQuickItem>
  T* find(const char* name) {
    return view.rootObject()->findChild<T*>(QString::fromLatin1(name));
  }
  /// An item anywhere in the window, popups included (they live in the overlay).
  QQuickItem* item(const char* name) { return itemIn(view.contentItem(), QString::fromLatin1(name)); }
  static QQuickItem* itemIn(QQuickItem* under, const QString& name) {
    for (QQuickItem* child : under->childItems()) {
      if (child->objectName() == name) return child;
      if (QQuickItem* found = itemIn(child, name)) return found;
    }
    return nullptr;
  }
  void click(QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
  }
  void setLines(std::vector<TerminalLineDTO> lines) {
    backend.edit([&](desktop::test::FakeDesktopBackend& b) { b.terminals[0].outputLines = std::move(lines); });
    QSignalSpy changed(&store, &DesktopAppState::terminalsChanged);
    store.refreshTerminal();
    QVERIFY(changed.wait(waitLimitMs()));
  }
  /// The delegates the list holds now.
  QSet<QQuickItem*> delegates(QQuickItem* list) {
    auto* content = list->property("contentItem").value<QQuickItem*>();
    QList<QQuickItem*> items = content->childItems();
    return QSet<QQuickItem*>(items.begin(), items.end());
  }
};

const QByteArray kDock = "Item { width: 900; height: 600\n"
                         "  TerminalDock { objectName: 'dock'; width: 900; height: 224 } }";

/// Scrolls to the first line; false when the list is then still at its end.
bool scrollToTop(QQuickItem* list) {
  list->setProperty("contentY", list->property("originY").toReal());
  return !list->property("atYEnd").toBool();
}

bool atEnd(QQuickItem* list) {
  return QTest::qWaitFor([&] { return list->property("atYEnd").toBool(); }, waitLimitMs());
}

}  // namespace

class ComposerToolsViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void approvalItemReachesTheStoreAndClosesThePopover() {
    Rig rig;
    QVERIFY(rig.show("Item { width: 900; height: 600\n"
                     "  ComposerToolbar { objectName: 'bar'; y: 500; width: 880 } }"));
    QVERIFY(!rig.find("modelPicker")->isVisible());  // no models for this agent
    auto* approval = rig.find("approvalPicker");
    QCOMPARE(approval->findChild<QQuickItem*>("dropdownLabel")->property("text").toString(),
             QStringLiteral("Approve safe"));
    rig.click(approval);
    QObject* popover = approval->findChild<QObject*>("dropdownPopover");
    QUORVANE_TRY_VERIFY(popover->property("opened").toBool());
    QQuickItem* askAll = nullptr;
    QUORVANE_TRY_VERIFY((askAll = rig.item("option-askAll")) != nullptr);
    QUORVANE_TRY_VERIFY(askAll->isVisible() && askAll->width() > 0);
    rig.click(askAll);
    QUORVANE_TRY_COMPARE(rig.store.effectiveApprovalModeText(), QStringLiteral("askAll"));
    QUORVANE_TRY_VERIFY(!popover->property("visible").toBool());
    // The trigger is tinted in the warning colour.
    QCOMPARE(approval->property("faceColor").value<QColor>(), Latte::warning());
    QCOMPARE(approval->findChild<QQuickItem*>("dropdownLabel")->property("text").toString(),
             QStringLiteral("Approve askAll"));
  }

  // The selected option shows the accent at 60 %; under the pointer any
  // option, the selected one too, shows it in full.
  void hoveredOptionShowsTheFullAccent() {
    Rig rig;
    QVERIFY(rig.show("Item { width: 900; height: 600\n"
                     "  ComposerToolbar { objectName: 'bar'; y: 20; width: 880 } }"));
    auto* approval = rig.find("approvalPicker");
    rig.click(approval);
    QObject* popover = approval->findChild<QObject*>("dropdownPopover");
    QUORVANE_TRY_VERIFY(popover->property("opened").toBool());
    QQuickItem* selected = nullptr;
    QQuickItem* other = nullptr;
    QUORVANE_TRY_VERIFY((selected = rig.item("option-safe")) != nullptr && selected->isVisible() && selected->width() > 0);
    QUORVANE_TRY_VERIFY((other = rig.item("option-askAll")) != nullptr && other->isVisible());
    QVERIFY(selected->property("selected").toBool());
    const auto fill = [](QQuickItem* option) {
      return option->property("background").value<QQuickItem*>()->property("color").value<QColor>();
    };
    const auto hover = [&](QQuickItem* option) {
      QTest::mouseMove(&rig.view, option->mapToScene(QPointF(option->width() / 2, option->height() / 2)).toPoint());
    };
    QColor partAccent = Latte::accent();
    partAccent.setAlphaF(0.6f);
    hover(other);
    QUORVANE_TRY_COMPARE(fill(other), Latte::accent());
    QCOMPARE(fill(selected), partAccent);
    hover(selected);
    QUORVANE_TRY_COMPARE(fill(selected), Latte::accent());
    QCOMPARE(fill(other), QColor(Qt::transparent));
  }

  void terminalButtonFollowsTheDockFlag() {
    Rig rig;
    QVERIFY(rig.show("Item { width: 900; height: 600\n"
                     "  ComposerToolbar { objectName: 'bar'; y: 500; width: 880 } }"));
    auto* face = rig.find("terminalButtonFace");
    QCOMPARE(face->property("color").value<QColor>(), QColor(Qt::transparent));
    rig.click(rig.find("terminalButton"));
    QVERIFY(rig.store.dockOpen());
    QCOMPARE(face->property("color").value<QColor>(), Latte::accent());
    rig.store.setDockOpen(false);  // changed elsewhere
    QCOMPARE(face->property("color").value<QColor>(), QColor(Qt::transparent));
  }

  void folderBarListsTheChatFolderAndBindsARow() {
    Rig rig;
    const std::filesystem::path project = std::filesystem::path(QDir::homePath().toStdString()) / "proj";
    std::filesystem::create_directories(project / "src");
    rig.store.setWorkdir(QString::fromStdString(project.string()));
    QVERIFY(rig.show("Item { width: 900; height: 600\n"
                     "  WorkdirPicker { y: 540; width: 880 } }"));
    auto* bar = rig.find("workdirButton");
    QCOMPARE(bar->height(), 36.0);
    QCOMPARE(rig.find("workdirLabel")->property("text").toString(), QStringLiteral("proj"));
    QCOMPARE(rig.find("workdirPath")->property("text").toString(), QString::fromStdString(project.string()));
    QCOMPARE(rig.find("workdirHint")->property("text").toString(),
             QStringLiteral("New chat will record this directory (pick another or clear to unbind)"));
    rig.click(bar);
    QObject* popup = rig.find<QObject>("workdirPicker");
    QUORVANE_TRY_VERIFY(popup->property("opened").toBool());
    // No room under a bar at the window's bottom: the popover opens above it.
    auto* popupItem = popup->property("contentItem").value<QQuickItem*>();
    QUORVANE_TRY_VERIFY(popupItem->mapToScene(QPointF(0, popupItem->height())).y() <= bar->mapToScene(QPointF(0, 0)).y());
    QQuickItem* pick = nullptr;
    QUORVANE_TRY_VERIFY((pick = rig.item("pick-src")) != nullptr && pick->isVisible());
    rig.click(pick);
    QUORVANE_TRY_COMPARE(rig.store.effectiveWorkdirText(), QString::fromStdString((project / "src").string()));
    QUORVANE_TRY_VERIFY(!popup->property("visible").toBool());
    QCOMPARE(rig.find("workdirLabel")->property("text").toString(), QStringLiteral("src"));
  }

  // A recent folder with a long name is cut inside its chip, and the chip
  // stays inside the popover; a short one keeps its whole name.
  void aLongRecentFolderStaysInsideThePopover() {
    Rig rig;
    const QString longDir = QStringLiteral("/w/") + QString(120, QLatin1Char('n'));
    ConversationSummary c;
    c.id = "conv_long";
    c.agent_id = "opencode";
    c.workdir_override = longDir.toStdString();
    ConversationSummary s = c;
    s.id = "conv_short";
    s.workdir_override = "/w/app";
    rig.backend.conversations = {c, s};
    QVERIFY(rig.show("Item { width: 900; height: 600\n"
                     "  WorkdirPicker { y: 10; width: 880 } }"));
    rig.click(rig.find("workdirButton"));
    QObject* popup = rig.find<QObject>("workdirPicker");
    QUORVANE_TRY_VERIFY(popup->property("opened").toBool());
    QQuickItem* chip = nullptr;
    QUORVANE_TRY_VERIFY((chip = rig.item(qPrintable("recent-" + longDir))) != nullptr && chip->isVisible());
    auto* background = popup->property("background").value<QQuickItem*>();
    const QRectF box = background->mapRectToScene(QRectF(0, 0, background->width(), background->height()));
    QUORVANE_TRY_VERIFY2(box.contains(chip->mapRectToScene(QRectF(0, 0, chip->width(), chip->height()))),
                         qPrintable(QStringLiteral("chip right %1, popover right %2")
                                        .arg(chip->mapToScene(QPointF(chip->width(), 0)).x())
                                        .arg(box.right())));
    QVERIFY(Rig::itemIn(chip, QStringLiteral("chipLabel"))->property("truncated").toBool());
    QQuickItem* shortChip = rig.item("recent-/w/app");
    QVERIFY(shortChip);
    QVERIFY(!Rig::itemIn(shortChip, QStringLiteral("chipLabel"))->property("truncated").toBool());
  }

  // Without a folder the bar says so; with a conversation open its hint
  // says a change affects only that chat. A bar near the window's top opens
  // its popover under itself.
  void folderBarWithoutAFolderAndPopoverBelow() {
    Rig rig;
    QVERIFY(rig.show("Item { width: 900; height: 600\n"
                     "  WorkdirPicker { y: 10; width: 880 } }"));
    auto* bar = rig.find("workdirButton");
    QVERIFY(rig.find("workdirUnset")->isVisible());
    QVERIFY(!rig.find("workdirFolder")->isVisible());
    rig.store.openConversation(QStringLiteral("conv_1"));
    QUORVANE_TRY_COMPARE(rig.find("workdirHint")->property("text").toString(),
                         QStringLiteral("Directory bound to this chat; changes affect only this chat"));
    rig.click(bar);
    QObject* popup = rig.find<QObject>("workdirPicker");
    QUORVANE_TRY_VERIFY(popup->property("opened").toBool());
    auto* popupItem = popup->property("contentItem").value<QQuickItem*>();
    QVERIFY(popupItem->mapToScene(QPointF(0, 0)).y() >= bar->mapToScene(QPointF(0, bar->height())).y());
    QTest::keyClick(&rig.view, Qt::Key_Escape);
    QUORVANE_TRY_VERIFY(!popup->property("visible").toBool());
  }

  // A toolbar dropdown hangs under its trigger when the window has room
  // below, and opens above a trigger at the window's bottom.
  void dropdownOpensBelowItsTriggerWhenThereIsRoom() {
    QFETCH(int, y);
    QFETCH(bool, below);
    Rig rig;
    QVERIFY(rig.show("Item { width: 900; height: 600\n"
                     "  ComposerToolbar { objectName: 'bar'; y: " +
                     QByteArray::number(y) + "; width: 880 } }"));
    auto* approval = rig.find("approvalPicker");
    rig.click(approval);
    QObject* popover = approval->findChild<QObject*>("dropdownPopover");
    QUORVANE_TRY_VERIFY(popover->property("opened").toBool());
    auto* item = popover->property("contentItem").value<QQuickItem*>();
    const qreal top = item->mapToScene(QPointF(0, 0)).y();
    const qreal bottom = item->mapToScene(QPointF(0, item->height())).y();
    if (below) {
      QVERIFY(top >= approval->mapToScene(QPointF(0, approval->height())).y());
    } else {
      QVERIFY(bottom <= approval->mapToScene(QPointF(0, 0)).y());
    }
    // Centred on its trigger.
    const qreal centre = item->mapToScene(QPointF(item->width() / 2, 0)).x();
    QCOMPARE(qRound(centre), qRound(approval->mapToScene(QPointF(approval->width() / 2, 0)).x()));
  }
  void dropdownOpensBelowItsTriggerWhenThereIsRoom_data() {
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("below");
    QTest::newRow("top of the window") << 20 << true;
    QTest::newRow("bottom of the window") << 560 << false;
  }

  void dockFollowsAppendedLinesOnly() {
    Rig rig;
    rig.backend.terminals[0].outputLines = numbered(0, 60);
    QVERIFY(rig.show(kDock));
    auto* list = rig.find("terminalOutput");
    QVERIFY(list);
    QUORVANE_TRY_COMPARE(list->property("count").toInt(), 60);
    QVERIFY(atEnd(list));

    // One new line: back at the end.
    QVERIFY(scrollToTop(list));
    rig.setLines(numbered(0, 61));
    QVERIFY(atEnd(list));

    // Lines replaced in place, same count: the view stays where it is.
    QVERIFY(scrollToTop(list));
    const qreal top = list->property("contentY").toReal();
    auto lines = numbered(0, 61);
    lines[60].text = "rewritten";
    rig.setLines(lines);
    QVERIFY(quorvane::desktop::test::waitForStillWindow(rig.view));  // the list has laid out
    QCOMPARE(list->property("contentY").toReal(), top);
    QVERIFY(!list->property("atYEnd").toBool());

    // At the cap a new line pushes the oldest out: the count stays, the
    // view follows all the same.
    const int cap = int(TerminalLinesModel::kLineCap);
    rig.setLines(numbered(0, cap));
    QVERIFY(atEnd(list));
    QVERIFY(scrollToTop(list));
    rig.setLines(numbered(1, cap + 1));
    QCOMPARE(list->property("count").toInt(), cap);
    QVERIFY(atEnd(list));
  }

  // The prompt word of an echo line is drawn in the monospaced font, at
  // 12 and semibold, like the command after it, in either language.
  void echoPromptIsMonospacedAndSemibold_data() {
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::newRow("zh") << I18n::LangMode::Zh;
    QTest::newRow("en") << I18n::LangMode::En;
  }
  void echoPromptIsMonospacedAndSemibold() {
    QFETCH(I18n::LangMode, mode);
    Rig rig;
    rig.services.i18n().setLangMode(mode);
    rig.backend.terminals[0].outputLines = {{0, "> run the tests", "system"}, {1, "ok", "normal"}};
    QVERIFY(rig.show(kDock));
    QQuickItem* word = nullptr;
    QUORVANE_TRY_VERIFY((word = rig.item("promptWord")) != nullptr && word->isVisible());
    QCOMPARE(word->property("text").toString(), QStringLiteral("quorvane \u276F "));
    const QFont drawn = word->property("font").value<QFont>();
    QCOMPARE(drawn.families(), LatteFont::mono().families());
    QCOMPARE(drawn.pixelSize(), 12);
    QCOMPARE(drawn.weight(), QFont::DemiBold);
    // The face the text is drawn in: one of the monospaced families, whose
    // narrow and wide letters take the same room.
    const QString used = QFontInfo(drawn).family();
    QVERIFY2(LatteFont::monoFamilies().contains(used), qPrintable(used));
    const QFontMetricsF metrics(drawn);
    QCOMPARE(metrics.horizontalAdvance(QStringLiteral("i")), metrics.horizontalAdvance(QStringLiteral("W")));
  }

  // The manual path field's hint shows its example path with two backslash
  // characters for each separator, in either language.
  void manualPathHintShowsTheExamplePath_data() {
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::addColumn<QString>("before");
    QTest::newRow("zh") << I18n::LangMode::Zh << QStringLiteral("或直接输入目录路径，如 ");
    QTest::newRow("en") << I18n::LangMode::En << QStringLiteral("Or type a directory path, e.g. ");
  }
  void manualPathHintShowsTheExamplePath() {
    QFETCH(I18n::LangMode, mode);
    QFETCH(QString, before);
    Rig rig;
    rig.services.i18n().setLangMode(mode);
    QVERIFY(rig.show("Item { width: 900; height: 600\n"
                     "  WorkdirPicker { y: 10; width: 880 } }"));
    rig.click(rig.find("workdirButton"));
    QObject* popup = rig.find<QObject>("workdirPicker");
    QUORVANE_TRY_VERIFY(popup->property("opened").toBool());
    QQuickItem* field = nullptr;
    QUORVANE_TRY_VERIFY((field = rig.item("manualPath")) != nullptr && field->isVisible());
    const QString twoBackslashes(2, QLatin1Char('\\'));
    QCOMPARE(field->property("placeholderText").toString(),
             before + "D:" + twoBackslashes + "work" + twoBackslashes + "project");
  }

  void unchangedRefreshRebuildsNoDelegate() {
    Rig rig;
    rig.backend.terminals[0].outputLines = numbered(0, 20);
    QVERIFY(rig.show(kDock));
    auto* list = rig.find("terminalOutput");
    QUORVANE_TRY_COMPARE(list->property("count").toInt(), 20);
    QVERIFY(atEnd(list));
    QVERIFY(quorvane::desktop::test::waitForStillWindow(rig.view));  // the list has laid out
    const QSet<QQuickItem*> before = rig.delegates(list);
    // Another agent's lines change: a refresh whose effective lines do not.
    auto* model = rig.find<QQuickItem>("dock")->property("lines").value<TerminalLinesModel*>();
    QVERIFY(model);
    QSignalSpy rows(model, &QAbstractItemModel::dataChanged);
    rig.backend.edit([](desktop::test::FakeDesktopBackend& b) { b.terminals[1].outputLines = numbered(0, 2); });
    QSignalSpy changed(&rig.store, &DesktopAppState::terminalsChanged);
    rig.store.refreshTerminal();
    QVERIFY(changed.wait(waitLimitMs()));
    QCOMPARE(rows.size(), 0);
    QCOMPARE(rig.delegates(list), before);
  }

  void clearCollapseAndPlaceholder() {
    Rig rig;
    rig.store.setDockOpen(true);
    QVERIFY(rig.show(kDock));
    QCOMPARE(rig.find("dockTitle")->property("text").toString(), QStringLiteral("Terminal · OpenCode"));
    rig.click(rig.find("dockClear"));
    QUORVANE_TRY_COMPARE(rig.backend.count("clearTerminal opencode"), 1);
    rig.setLines({});
    QUORVANE_TRY_VERIFY(rig.find("terminalEmpty") && rig.find("terminalEmpty")->isVisible());
    QVERIFY(!rig.find("terminalPlaceholder")->isVisible());
    rig.click(rig.find("dockCollapse"));
    QVERIFY(!rig.store.dockOpen());

    // An agent without a terminal state: the placeholder only.
    rig.store.switchAgent(QStringLiteral("pi"));
    QUORVANE_TRY_VERIFY(rig.find("terminalPlaceholder")->isVisible());
    QVERIFY(!rig.find("terminalOutput")->isVisible());
  }
};

QUORVANE_DESKTOP_TEST(ComposerToolsViewTest, Gui)
#include "composer_tools_view_test.moc"
