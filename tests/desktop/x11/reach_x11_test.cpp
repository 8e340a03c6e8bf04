// Every control in reach of a plain mouse at the window's minimum, 520×520,
// on a real X server (Xvfb, see run_under_xvfb.sh) with the machine's
// fonts, in Main.qml as the program's engine set-up builds it, over
// scripted backends, in Chinese and English:
// - the sidebar's folder filter with 16 bound folders stays inside the
//   window; its last row is reached with the wheel and chosen with a click,
//   and the next opening starts at the top again;
// - the working-folder popover over a listing of 40 folders (and three
//   recent ones) stays inside the window, above its bar, with its footer in
//   view; its last folder is reached with the
//   wheel and bound with a click;
// - every tab of the model page is reached with the ordinary (vertical)
//   wheel, and one after another by clicking, each clicked tab coming whole
//   into view with the next one showing;
// - under the setup wizard and under the settings panel the sidebar takes
//   no hover, so its tooltip cannot show over them.
// Shots go to <build>/screens/x11-reach-*.png; the views print no warning.
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QWheelEvent>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/program_rig.hpp"
#include "desktop/support/screen_check.hpp"
#include "desktop/support/wait_limit.hpp"
#include "i18n/i18n.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop::test::findShownItem;
using quorvane::desktop::test::waitForWorkspace;
using quorvane::desktop::test::ProgramRig;
using quorvane::desktop::test::saveScreen;
using quorvane::desktop::test::ScreenShot;
using quorvane::desktop::test::waitForStillWindow;
using quorvane::desktop_test::waitLimitMs;

namespace {

const QRectF kWindow(0, 0, 520, 520);

/// `item`'s rectangle in window coordinates.
QRectF inWindow(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

/// The part of `item` its scrolling `view` shows, in window coordinates.
QRectF shownPart(const QQuickItem* item, const QQuickItem* view) { return inWindow(item).intersected(inWindow(view)); }

QString text(const QRectF& r) {
  return QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString langName(I18n::LangMode mode) { return mode == I18n::LangMode::Zh ? "zh" : "en"; }

/// One notch of the ordinary wheel turned towards the user (down) at `at`.
void wheelDown(QQuickWindow& window, QPointF at) {
  QWheelEvent event(at, window.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  // Each turn later than the last, as the server stamps them.
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  event.setTimestamp(static_cast<quint64>(clock.elapsed()) + 1000);
  QCoreApplication::sendEvent(&window, &event);
}

/// Turns the wheel down over `view` until `item` lies whole inside it
/// (at most `turns` notches); whether it does.
bool wheelIntoView(QQuickWindow& window, QQuickItem* view, QQuickItem* item, int turns) {
  const QPointF at = inWindow(view).center();
  for (int turn = 0; turn <= turns; ++turn) {
    if (inWindow(view).adjusted(-0.5, -0.5, 0.5, 0.5).contains(inWindow(item))) return true;
    wheelDown(window, at);
    // A Flickable's wheel may move it over a few frames: the next notch
    // comes once the window stands still.
    if (!waitForStillWindow(window)) return false;
  }
  return false;
}

void click(QQuickWindow& window, QPointF at) { QTest::mouseClick(&window, Qt::LeftButton, {}, at.toPoint()); }

}  // namespace

class ReachX11Test : public quorvane::desktop::test::X11ProgramTest {
  Q_OBJECT

  struct Window {
    ProgramRig rig;
    QQuickWindow* window = nullptr;
    QQuickItem* root = nullptr;
    Window(I18n::LangMode mode, bool setupDone = true) : rig(mode, setupDone) {}
    /// Loads the window at 520×520 and waits for the workspace, then for
    /// the window to stand still. Each step waits for its event; the limits
    /// only end a test that hangs (a loaded machine takes seconds for each).
    bool start() {
      window = rig.load();
      if (window == nullptr) return false;
      root = window->contentItem();
      if (!waitForWorkspace(window)) return false;
      window->resize(520, 520);
      return QTest::qWaitFor([&] { return window->size() == QSize(520, 520); }, waitLimitMs()) &&
             waitForStillWindow(*window);
    }
    QQuickItem* shown(const QString& name) { return findShownItem(root, name); }
    void shoot(const QString& name) {
      waitForStillWindow(*window);
      const ScreenShot shot =
          saveScreen(*window, name, quorvane::desktop::test::ScreenWait::none, QSize(520, 520));
      QVERIFY2(shot.ok(), qPrintable(shot.error));
    }
  };

 private Q_SLOTS:
  void languages_data() {
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::newRow("zh") << I18n::LangMode::Zh;
    QTest::newRow("en") << I18n::LangMode::En;
  }

  void folderFilterScrollsToItsLastRow_data() { languages_data(); }
  void folderFilterScrollsToItsLastRow() {
    QFETCH(I18n::LangMode, mode);
    Window w(mode);
    QStringList folders;
    for (int i = 1; i <= 16; ++i) folders << QStringLiteral("/home/me/work/project-%1").arg(i, 2, 10, QChar('0'));
    w.rig.backend.edit([&](auto& b) {
      for (int i = 0; i < folders.size(); ++i) {
        auto conv = quorvane::desktop::test::makeConversation("c" + std::to_string(i), "opencode", 2);
        conv.workdirOverride = folders[i].toStdString();
        conv.updatedAtMs = 1000.0 * (100 - i);
        b.details[conv.id] = conv;
        b.conversations.push_back(quorvane::desktop::test::summaryOf(conv));
      }
    });
    QVERIFY(w.start());
    QQuickItem* trigger = nullptr;
    QUORVANE_TRY_VERIFY((trigger = w.shown(QStringLiteral("dirFilterMenu"))) != nullptr);
    const QString last = "dirFilterRow:" + folders.back();

    for (int opening = 1; opening <= 2; ++opening) {
      click(*w.window, inWindow(trigger).center());
      QQuickItem* rows = nullptr;
      QUORVANE_TRY_VERIFY((rows = w.shown(QStringLiteral("dirFilterRows"))) != nullptr);
      QQuickItem* lastRow = nullptr;
      QUORVANE_TRY_VERIFY((lastRow = findShownItem(rows, last)) != nullptr);
      QVERIFY(waitForStillWindow(*w.window));
      // The popover lies inside the window, 8 from its bottom at most, and
      // below its button.
      QQuickItem* popup = rows->parentItem();
      QVERIFY(popup);
      const QRectF box = inWindow(popup);
      QVERIFY2(kWindow.adjusted(8, 8, -8, -8).adjusted(-0.5, -0.5, 0.5, 0.5).contains(box), qPrintable(text(box)));
      QVERIFY2(box.top() >= inWindow(trigger).bottom(), qPrintable(text(box)));
      // Every opening starts at the top: the two fixed rows in view.
      for (const char* fixed : {"dirFilterRow:__all__", "dirFilterRow:__unbound__"}) {
        QQuickItem* row = findShownItem(rows, QString::fromLatin1(fixed));
        QVERIFY2(row != nullptr, fixed);
        QVERIFY2(inWindow(rows).contains(inWindow(row)), qPrintable(QStringLiteral("opening %1: %2 at %3 in %4")
                                                                        .arg(opening)
                                                                        .arg(fixed, text(inWindow(row)),
                                                                             text(inWindow(rows)))));
      }
      // 16 folders do not fit at 520: the last one is out of view until the
      // wheel brings it, then a click chooses it.
      QVERIFY2(!inWindow(rows).contains(inWindow(lastRow)), qPrintable(text(inWindow(lastRow))));
      QVERIFY2(wheelIntoView(*w.window, rows, lastRow, 40), qPrintable(text(inWindow(lastRow))));
      if (opening == 1) w.shoot("x11-reach-filter-end-" + langName(mode));
      QVERIFY(kWindow.contains(inWindow(lastRow).center()));
      click(*w.window, inWindow(lastRow).center());
      QUORVANE_TRY_COMPARE(w.rig.state->dirFilterText(), folders.back());
      QUORVANE_TRY_VERIFY(w.shown(QStringLiteral("dirFilterRows")) == nullptr);
    }
  }

  void workdirPopoverKeepsItsFooterInView_data() { languages_data(); }
  void workdirPopoverKeepsItsFooterInView() {
    QFETCH(I18n::LangMode, mode);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QDir dir(home.path());
    for (int i = 1; i <= 40; ++i) QVERIFY(dir.mkdir(QStringLiteral("folder-%1").arg(i, 2, 10, QChar('0'))));
    Window w(mode);
    w.rig.backend.edit([&](auto& b) {
      b.workdirs["opencode"] = home.path().toStdString();
      // Three recent folders above the listing.
      for (int i = 0; i < 3; ++i) {
        auto conv = quorvane::desktop::test::makeConversation("c" + std::to_string(i), "opencode", 2);
        conv.workdirOverride = "/home/me/recent-" + std::to_string(i);
        b.details[conv.id] = conv;
        b.conversations.push_back(quorvane::desktop::test::summaryOf(conv));
      }
    });
    QVERIFY(w.start());
    QQuickItem* bar = nullptr;
    QUORVANE_TRY_VERIFY((bar = w.shown(QStringLiteral("workdirButton"))) != nullptr);
    QUORVANE_TRY_VERIFY(w.shown(QStringLiteral("workdirFolder")) != nullptr);
    click(*w.window, inWindow(bar).center());
    QQuickItem* list = nullptr;
    QUORVANE_TRY_VERIFY((list = w.shown(QStringLiteral("dirList"))) != nullptr);
    QUORVANE_TRY_COMPARE(list->property("count").toInt(), 40);
    QVERIFY(waitForStillWindow(*w.window));
    QQuickItem* footer = w.shown(QStringLiteral("workdirFooter"));
    QVERIFY(footer);
    const QRectF box = inWindow(footer->parentItem()->parentItem());  // the popover's own item
    QVERIFY2(kWindow.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box), qPrintable(text(box)));
    // Too tall for the room above its bar, it is cut to that room rather
    // than pushed over the bar.
    QVERIFY2(box.bottom() <= inWindow(bar).top() + 0.5, qPrintable(text(box) + " over the bar " + text(inWindow(bar))));
    QVERIFY2(box.adjusted(-0.5, -0.5, 0.5, 0.5).contains(inWindow(footer)),
             qPrintable(text(inWindow(footer)) + " outside the popover " + text(box)));
    QVERIFY2(kWindow.contains(inWindow(footer)), qPrintable(text(inWindow(footer))));
    w.shoot("x11-reach-workdir-" + langName(mode));
    // The last folder comes with the wheel, and its check mark binds it.
    const QString lastName = QStringLiteral("folder-40");
    QQuickItem* pick = nullptr;
    for (int turn = 0; turn < 60 && (pick = w.shown("pick-" + lastName)) == nullptr; ++turn) {
      wheelDown(*w.window, inWindow(list).center());
      QVERIFY(waitForStillWindow(*w.window));
    }
    QVERIFY2(pick != nullptr, "the last folder never came into the listing");
    QVERIFY(wheelIntoView(*w.window, list, pick, 20));
    click(*w.window, inWindow(pick).center());
    QUORVANE_TRY_COMPARE(w.rig.state->composer().workdir(), QDir(home.path()).filePath(lastName));
  }

  void everyModelTabInReach_data() {
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::addColumn<bool>("byWheel");
    QTest::newRow("zh, wheel") << I18n::LangMode::Zh << true;
    QTest::newRow("en, wheel") << I18n::LangMode::En << true;
    QTest::newRow("zh, clicks") << I18n::LangMode::Zh << false;
    QTest::newRow("en, clicks") << I18n::LangMode::En << false;
  }
  void everyModelTabInReach() {
    QFETCH(I18n::LangMode, mode);
    QFETCH(bool, byWheel);
    Window w(mode);
    auto agent = [](const char* id, const char* name) {
      DesktopStatusAgent a;
      a.id = id;
      a.name = name;
      a.installed = true;
      return a;
    };
    w.rig.backend.edit([&](auto& b) {
      b.status.agents = {agent("claude-code", "Claude Code"), agent("codex", "Codex CLI"),
                         agent("opencode", "OpenCode"), agent("pi", "pi")};
    });
    QVERIFY(w.start());
    w.rig.state->setSettingsSectionText(QStringLiteral("models"));
    w.rig.state->setSettingsOpen(true);
    QQuickItem* tabBar = nullptr;
    QUORVANE_TRY_VERIFY((tabBar = w.shown(QStringLiteral("tabBar"))) != nullptr);
    QUORVANE_TRY_VERIFY(findShownItem(tabBar, QStringLiteral("tab-pi")) != nullptr);
    QVERIFY(waitForStillWindow(*w.window));
    QVERIFY2(kWindow.contains(inWindow(tabBar)), qPrintable(text(inWindow(tabBar))));
    // At 520 the tabs are wider than their bar: "pi" starts out of view.
    QQuickItem* pi = findShownItem(tabBar, QStringLiteral("tab-pi"));
    QVERIFY2(shownPart(pi, tabBar).width() < pi->width(), qPrintable(text(inWindow(pi))));

    const QStringList tabs{"", "claude-code", "codex", "opencode", "pi"};
    for (int i = 0; i < tabs.size(); ++i) {
      QQuickItem* tab = findShownItem(tabBar, "tab-" + tabs[i]);
      QVERIFY2(tab != nullptr, qPrintable(tabs[i]));
      if (byWheel) {
        QVERIFY2(wheelIntoView(*w.window, tabBar, tab, 20), qPrintable(tabs[i] + " at " + text(inWindow(tab))));
        click(*w.window, inWindow(tab).center());
      } else {
        // The tab shows at least in part (the click on the one before
        // brought it in); a click on what shows brings it whole.
        const QRectF part = shownPart(tab, tabBar);
        QVERIFY2(part.width() >= 4, qPrintable(tabs[i] + " does not show: " + text(inWindow(tab))));
        click(*w.window, part.center());
        QUORVANE_TRY_VERIFY2(inWindow(tabBar).adjusted(-0.5, -0.5, 0.5, 0.5).contains(inWindow(tab)),
                             qPrintable(tabs[i] + " at " + text(inWindow(tab))));
      }
      QUORVANE_TRY_VERIFY2(tab->property("selected").toBool(), qPrintable(tabs[i]));
    }
    QUORVANE_TRY_VERIFY(findShownItem(w.root, QStringLiteral("agentSection")) != nullptr);
    w.shoot(QStringLiteral("x11-reach-tabs-%1-%2").arg(byWheel ? "wheel" : "clicks", langName(mode)));
  }

  // The sidebar's settings button under the wizard, then under the settings
  // panel: the pointer over it highlights nothing there and so shows no
  // tooltip. With both closed, the same move does (the check sees a hover
  // at all).
  void noHoverUnderTheOverlays() {
    Window w(I18n::LangMode::En, false);
    QVERIFY(w.start());
    QUORVANE_TRY_VERIFY(w.shown(QStringLiteral("setupWizard")) != nullptr);
    QQuickItem* settings = findShownItem(w.root, QStringLiteral("settingsButton"));
    QVERIFY(settings);
    const QPoint at = inWindow(settings).center().toPoint();
    QVERIFY(kWindow.contains(at));
    const auto hoverAt = [&](QPoint where) {
      QTest::mouseMove(w.window, where + QPoint(0, 1));
      QTest::mouseMove(w.window, where);
    };
    hoverAt(at);
    QVERIFY2(!settings->property("hovered").toBool(), "the settings button is hovered under the wizard");

    w.rig.state->setSetupWizardOpen(false);
    QUORVANE_TRY_VERIFY(w.shown(QStringLiteral("setupWizard")) == nullptr);
    w.rig.state->setSettingsOpen(true);
    QUORVANE_TRY_VERIFY(w.shown(QStringLiteral("settingsPanel")) != nullptr);
    // At 520 the panel covers the button; the pointer there meets no
    // control of the panel, so only the backdrop can keep the hover.
    hoverAt(at);
    QVERIFY2(!settings->property("hovered").toBool(), "the settings button is hovered under the settings backdrop");

    w.rig.state->setSettingsOpen(false);
    QUORVANE_TRY_VERIFY(w.shown(QStringLiteral("settingsPanel")) == nullptr);
    hoverAt(at);
    QUORVANE_TRY_VERIFY2(settings->property("hovered").toBool(), "with nothing over it the button takes the hover");
  }
};

QUORVANE_DESKTOP_TEST(ReachX11Test, Gui)
#include "reach_x11_test.moc"
