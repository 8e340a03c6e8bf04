// A click on a sidebar row on a real X server (Xvfb, see run_under_xvfb.sh)
// with the machine's fonts, in Main.qml as the program's engine set-up
// builds it, over scripted backends, in Chinese and English. The pointer
// comes onto a row it has never been over and clicks there in one xdotool
// command, as a jump of the pointer or an automated click does: the X
// server hands the window the move and the click together.
// - On the title of a conversation the click opens it and never archives
//   it; on an archived row's title it does nothing and never deletes it.
// - Resting there, the pointer shows the row's actions at its trailing
//   edge, off the title.
// xdotool is one of the packages scripts/bootstrap installs; without it the
// test is skipped, saying so. The views print no warning.
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/program_rig.hpp"
#include "desktop/support/screen_check.hpp"
#include "i18n/i18n.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop::test::findShownItem;
using quorvane::desktop::test::ProgramRig;
using quorvane::desktop::test::waitForStillWindow;
using quorvane::desktop::test::waitForWorkspace;

namespace {

QRectF inWindow(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

ConversationSummary conversation(const char* id, const char* title, double updated, bool archived) {
  ConversationSummary c;
  c.id = id;
  c.agent_id = "opencode";
  c.title = title;
  c.updated_at_ms = updated;
  c.workdir_override = "/home/me/work";
  c.archived = archived;
  c.message_count = 4;
  return c;
}

/// Runs xdotool with `args` on the test's X server; empty when it ran and
/// ended well, else what went wrong.
QString xdotool(const QStringList& args) {
  QProcess tool;
  tool.start(QStandardPaths::findExecutable(QStringLiteral("xdotool")), args);
  if (!tool.waitForFinished(30000)) {
    tool.kill();
    tool.waitForFinished(5000);
    return QStringLiteral("xdotool did not end");
  }
  if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
    return QStringLiteral("xdotool %1: exit %2: %3")
        .arg(args.join(' '))
        .arg(tool.exitCode())
        .arg(QString::fromLocal8Bit(tool.readAllStandardError()));
  }
  return {};
}

}  // namespace

class SidebarClicksX11Test : public quorvane::desktop::test::X11ProgramTest {
  Q_OBJECT

 private Q_SLOTS:
  void aClickOnATitleNeverArchivesOrDeletes_data() {
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::addColumn<bool>("archived");
    for (auto [lang, mode] : {std::pair{"zh", I18n::LangMode::Zh}, std::pair{"en", I18n::LangMode::En}}) {
      QTest::newRow(qPrintable(QStringLiteral("%1, a conversation").arg(lang))) << mode << false;
      QTest::newRow(qPrintable(QStringLiteral("%1, an archived one").arg(lang))) << mode << true;
    }
  }
  void aClickOnATitleNeverArchivesOrDeletes() {
    QFETCH(I18n::LangMode, mode);
    QFETCH(bool, archived);
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
      QSKIP("xdotool is not installed (scripts/bootstrap installs it)");
    }
    // The pointer starts away from where the window will show (a case
    // before may have left it over the sidebar).
    QString failed = xdotool({"mousemove", "1900", "1180"});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    ProgramRig rig(mode, true);
    rig.backend.edit([](auto& b) {
      b.conversations = {conversation("conv_1", "Delta fivehundred", 5000, false),
                         conversation("conv_2", "Echo", 4000, false),
                         conversation("conv_9", "Foxtrot archived", 3000, true),
                         conversation("conv_8", "Golf archived", 2000, true)};
    });
    QQuickWindow* window = rig.load();
    QVERIFY(waitForWorkspace(window));
    QQuickItem* root = window->contentItem();
    const QString id = archived ? QStringLiteral("conv_9") : QStringLiteral("conv_1");
    QQuickItem* row = nullptr;
    QTRY_VERIFY((row = findShownItem(root, (archived ? "archived:" : "row:") + id)) != nullptr);
    QQuickItem* sidebar = findShownItem(root, QStringLiteral("sidebar"));
    QVERIFY(sidebar);
    QVERIFY(waitForStillWindow(*window));
    QCOMPARE(sidebar->property("hoveredConversation").toString(), QString());

    // Onto the title, 50 from the window's left edge (the first hover
    // action once stood there), and a click, in one command.
    const QRectF box = inWindow(row);
    const QRectF titleBox = inWindow(findShownItem(row, QStringLiteral("rowTitle")));
    const QPoint title(50, static_cast<int>(titleBox.center().y()));
    QVERIFY2(titleBox.contains(title), "the point lies on the title");
    const QString win = QString::number(window->winId());
    failed = xdotool({"mousemove", "--window", win, QString::number(title.x()), QString::number(title.y()),
                              "click", "1"});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // The window has handled the click once it has seen the pointer's next
    // move, onto another row: the server hands events over in order.
    QQuickItem* other = findShownItem(root, QStringLiteral("row:conv_2"));
    QVERIFY(other);
    const QPoint there = inWindow(other).center().toPoint();
    failed = xdotool({"mousemove", "--window", win, QString::number(there.x()), QString::number(there.y())});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QTRY_COMPARE(sidebar->property("hoveredConversation").toString(), QStringLiteral("conv_2"));
    if (!archived) QTRY_COMPARE(rig.backend.count("activateConversation conv_1"), 1);
    rig.calls.waitForDone();

    const std::string sid = id.toStdString();
    QCOMPARE(rig.backend.count("setConversationArchived " + sid + " true"), 0);
    QCOMPARE(rig.backend.count("setConversationArchived " + sid + " false"), 0);
    QCOMPARE(rig.backend.count("deleteConversation " + sid), 0);
    QCOMPARE(rig.backend.count("togglePinConversation " + sid + " true"), 0);
    QCOMPARE(rig.state->hasActiveConvId(), !archived);
    if (!archived) QCOMPARE(rig.state->activeConvIdText(), id);
    QVERIFY(findShownItem(root, (archived ? "archived:" : "row:") + id) != nullptr);

    // Back on the title, resting: the actions show at the row's trailing
    // edge, 4 in from it, clear of the title's first letters.
    failed = xdotool({"mousemove", "--window", win, QString::number(title.x()), QString::number(title.y())});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QTRY_COMPARE(sidebar->property("hoveredConversation").toString(), id);
    QQuickItem* actions = nullptr;
    QTRY_VERIFY((actions = findShownItem(row, QStringLiteral("rowActions"))) != nullptr && actions->isEnabled());
    QVERIFY(waitForStillWindow(*window));
    QCOMPARE(inWindow(actions).right(), box.right() - 4);
    QVERIFY2(!inWindow(actions).contains(title), "the actions stand clear of the point clicked");
  }
};

QUORVANE_DESKTOP_TEST(SidebarClicksX11Test, Gui)
#include "sidebar_clicks_x11_test.moc"
