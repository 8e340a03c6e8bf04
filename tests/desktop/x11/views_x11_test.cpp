// The terminal dock and the narrowest window on a real X server (Xvfb, see
// run_under_xvfb.sh) with the machine's fonts, in Main.qml as the
// program's engine set-up builds it, over scripted backends, in Chinese and
// English:
// - the dock opened with no lines, opened again after Collapse, and emptied
//   by Clear shows its cursor inside the output area;
// - at 520×520 the working-folder bar, with no folder and with a folder
//   whose name has 62 characters, stays inside the window with its hint cut
//   (not dropped) and its chevron in view, and the three composer pickers
//   each keep a cut label.
// Shots go to <build>/screens/x11-*.png; the views print no warning.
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
using quorvane::desktop::test::ProgramRig;
using quorvane::desktop::test::saveScreen;
using quorvane::desktop::test::ScreenShot;
using quorvane::desktop::test::findShownItem;
using quorvane::desktop::test::waitForWorkspace;
using quorvane::desktop::test::waitForStillWindow;
using quorvane::desktop_test::waitLimitMs;

namespace {

/// `item`'s rectangle in window coordinates.
QRectF inWindow(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

/// Whether the dock's cursor lies wholly inside its output area.
bool cursorInView(QQuickItem* root, QString* why) {
  QQuickItem* output = findShownItem(root, QStringLiteral("terminalOutput"));
  QQuickItem* cursor = findShownItem(root, QStringLiteral("terminalCursor"));
  if (output == nullptr || cursor == nullptr) {
    *why = QStringLiteral("no output area or cursor");
    return false;
  }
  const QRectF area = inWindow(output);
  const QRectF c = inWindow(cursor);
  if (c.top() >= area.top() && c.bottom() <= area.bottom() + 0.5) return true;
  *why = QStringLiteral("the cursor spans %1..%2, the output area %3..%4 (contentY %5, contentHeight %6, count %7)")
             .arg(c.top())
             .arg(c.bottom())
             .arg(area.top())
             .arg(area.bottom())
             .arg(output->property("contentY").toDouble())
             .arg(output->property("contentHeight").toDouble())
             .arg(output->property("count").toInt());
  return false;
}

QString langName(I18n::LangMode mode) { return mode == I18n::LangMode::Zh ? "zh" : "en"; }

}  // namespace

class ViewsX11Test : public quorvane::desktop::test::X11ProgramTest {
  Q_OBJECT

  struct Window {
    ProgramRig rig;
    QQuickWindow* window = nullptr;
    QQuickItem* root = nullptr;
    explicit Window(I18n::LangMode mode) : rig(mode, true) {
      window = rig.load();
      if (window != nullptr) root = window->contentItem();
    }
    bool started() { return waitForWorkspace(window); }
  };

 private Q_SLOTS:
  void languages_data() {
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::newRow("zh") << I18n::LangMode::Zh;
    QTest::newRow("en") << I18n::LangMode::En;
  }

  void dockShowsItsCursor_data() { languages_data(); }
  void dockShowsItsCursor() {
    QFETCH(I18n::LangMode, mode);
    Window w(mode);
    QVERIFY(w.started());
    QString why;
    // Opened with no lines, then collapsed and opened again.
    for (int opening = 1; opening <= 2; ++opening) {
      w.rig.state->setDockOpen(true);
      QUORVANE_TRY_VERIFY(findShownItem(w.root, QStringLiteral("terminalEmpty")) != nullptr);
      // The cursor pulses, so the window never stands still: a few seconds
      // let the dock settle for the shot below; the check waits for itself.
      static_cast<void>(waitForStillWindow(*w.window, std::chrono::seconds(5)));
      QVERIFY2(QTest::qWaitFor([&] { return cursorInView(w.root, &why); }, waitLimitMs()),
               qPrintable(QStringLiteral("opening %1: %2").arg(opening).arg(why)));
      if (opening == 2) {
        const ScreenShot shot = saveScreen(*w.window, "x11-dock-empty-" + langName(mode),
                                           quorvane::desktop::test::ScreenWait::none);
        QVERIFY2(shot.ok(), qPrintable(shot.error));
      }
      w.rig.state->setDockOpen(false);
      QUORVANE_TRY_VERIFY(findShownItem(w.root, QStringLiteral("terminalDock")) == nullptr);
    }
    // Lines, then Clear: the core empties them and the refresh brings none.
    std::vector<TerminalLineDTO> lines;
    for (int i = 0; i < 30; ++i) lines.push_back({i, "line " + std::to_string(i), "normal"});
    w.rig.backend.edit([&](auto& b) { b.terminals.front().outputLines = lines; });
    w.rig.state->setDockOpen(true);
    w.rig.state->refreshTerminal();
    QUORVANE_TRY_VERIFY(findShownItem(w.root, QStringLiteral("terminalOutput")) != nullptr &&
                        findShownItem(w.root, QStringLiteral("terminalOutput"))->property("count").toInt() == 30);
    QVERIFY2(QTest::qWaitFor([&] { return cursorInView(w.root, &why); }, waitLimitMs()), qPrintable("lines: " + why));
    w.rig.backend.edit([&](auto& b) { b.terminals.front().outputLines.clear(); });
    w.rig.state->clearTerminal();
    w.rig.state->refreshTerminal();
    QUORVANE_TRY_VERIFY(findShownItem(w.root, QStringLiteral("terminalEmpty")) != nullptr);
    QVERIFY2(QTest::qWaitFor([&] { return cursorInView(w.root, &why); }, waitLimitMs()), qPrintable("cleared: " + why));
  }

  // At the window's minimum, 520×520: the working-folder bar keeps inside
  // the window, its hint cut with an ellipsis and its chevron in view; the
  // three pickers keep a label each, cut rather than dropped.
  void narrowestWindow_data() {
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::addColumn<QString>("folder");
    const QString longName = QStringLiteral("release-pipeline-of-the-quorvane-desktop-build-and-its-mirrors");
    QCOMPARE(longName.size(), 62);
    QTest::newRow("zh, no folder") << I18n::LangMode::Zh << QString();
    QTest::newRow("en, no folder") << I18n::LangMode::En << QString();
    QTest::newRow("zh, long folder") << I18n::LangMode::Zh << "/home/me/" + longName;
    QTest::newRow("en, long folder") << I18n::LangMode::En << "/home/me/" + longName;
  }
  void narrowestWindow() {
    QFETCH(I18n::LangMode, mode);
    QFETCH(QString, folder);
    Window w(mode);
    // Three pickers: the agent, a model and the approval mode.
    AgentModelsInfo models;
    ProviderInfo provider;
    provider.id = "anthropic";
    provider.name = "Anthropic";
    provider.models = {ProviderModel{"claude-sonnet-4-5", "Claude Sonnet 4.5"}};
    models.providers = {provider};
    w.rig.backend.edit([&](auto& b) { b.models["opencode"] = models; });
    if (!folder.isEmpty()) w.rig.backend.edit([&](auto& b) { b.workdirs["opencode"] = folder.toStdString(); });
    QVERIFY(w.started());
    w.window->resize(520, 520);
    QUORVANE_TRY_COMPARE(w.window->size(), QSize(520, 520));
    QUORVANE_TRY_VERIFY(findShownItem(w.root, QStringLiteral("modelPicker")) != nullptr);
    if (!folder.isEmpty()) QUORVANE_TRY_VERIFY(findShownItem(w.root, QStringLiteral("workdirFolder")) != nullptr);
    QVERIFY(waitForStillWindow(*w.window));
    const QString name = QStringLiteral("x11-narrow-%1-%2").arg(folder.isEmpty() ? "no-folder" : "long-folder",
                                                               langName(mode));
    const ScreenShot shot = saveScreen(*w.window, name, quorvane::desktop::test::ScreenWait::none, QSize(520, 520));
    QVERIFY2(shot.ok(), qPrintable(shot.error));

    const QRectF window(0, 0, 520, 520);
    QQuickItem* bar = findShownItem(w.root, QStringLiteral("workdirButton"));
    QVERIFY(bar);
    QVERIFY2(window.contains(inWindow(bar)), "the working-folder bar inside the window");
    for (const char* part : {"workdirHint", "workdirChevron"}) {
      QQuickItem* item = findShownItem(bar, QString::fromLatin1(part));
      QVERIFY2(item != nullptr, part);
      const QRectF r = inWindow(item);
      QVERIFY2(r.width() > 0 && inWindow(bar).contains(r), qPrintable(QString::fromLatin1(part) + " inside the bar"));
    }
    QQuickItem* hint = findShownItem(bar, QStringLiteral("workdirHint"));
    QVERIFY2(hint->property("truncated").toBool(), "the hint is cut at 520");
    // Cut with an ellipsis after some of its text, never to nothing.
    QVERIFY2(hint->property("contentWidth").toReal() <= hint->width() + 1 && hint->property("contentWidth").toReal() > 20,
             qPrintable(QStringLiteral("hint %1 wide").arg(hint->property("contentWidth").toReal())));
    for (const char* picker : {"agentPicker", "modelPicker", "approvalPicker"}) {
      QQuickItem* p = findShownItem(w.root, QString::fromLatin1(picker));
      QVERIFY2(p != nullptr, picker);
      QQuickItem* label = findShownItem(p, QStringLiteral("dropdownLabel"));
      QVERIFY2(label != nullptr, qPrintable(QString::fromLatin1(picker) + ": a label"));
      QVERIFY2(label->width() > 20 && label->property("contentWidth").toReal() > 0,
               qPrintable(QStringLiteral("%1: label %2 wide").arg(QString::fromLatin1(picker)).arg(label->width())));
      QVERIFY2(window.contains(inWindow(p)), picker);
    }
  }
};

QUORVANE_DESKTOP_TEST(ViewsX11Test, Gui)
#include "views_x11_test.moc"
