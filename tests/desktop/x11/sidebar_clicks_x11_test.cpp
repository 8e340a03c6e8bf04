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
// - On the spot of a row's last action, a press made a few milliseconds
//   after the pointer came, while the window runs, never acts when the
//   actions were not on the screen as it was made (the spot grabbed from the
//   screen at the press still shows the row as it was): the title takes it.
//   Made while the frame that shows them is synced, and handled after that
//   frame went to the screen, it never acts either. After the pointer
//   has rested, the same click acts.
// xdotool is one of the packages scripts/bootstrap installs; without it the
// test is skipped, saying so. The views print no warning.
#include <QtCore/QProcess>
#include <QtCore/QSemaphore>
#include <QtCore/QStandardPaths>
#include <QtGui/QScreen>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include <atomic>

#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/program_rig.hpp"
#include "desktop/support/screen_check.hpp"
#include "desktop/support/wait_limit.hpp"
#include "i18n/i18n.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop::test::findShownItem;
using quorvane::desktop::test::ProgramRig;
using quorvane::desktop::test::waitForStillWindow;
using quorvane::desktop::test::waitForWorkspace;
using quorvane::desktop_test::waitLimitMs;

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

/// Empty when xdotool, run with `args`, ended well; else what went wrong.
QString xdotoolOutcome(QProcess& tool, const QStringList& args) {
  if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
    return QStringLiteral("xdotool %1: exit %2: %3")
        .arg(args.join(' '))
        .arg(tool.exitCode())
        .arg(QString::fromLocal8Bit(tool.readAllStandardError()));
  }
  return {};
}

/// Runs xdotool with `args` on the test's X server; empty when it ran and
/// ended well, else what went wrong.
QString xdotool(const QStringList& args) {
  QProcess tool;
  tool.start(QStandardPaths::findExecutable(QStringLiteral("xdotool")), args);
  if (!tool.waitForFinished(waitLimitMs())) {
    tool.kill();
    tool.waitForFinished(waitLimitMs());
    return QStringLiteral("xdotool did not end");
  }
  return xdotoolOutcome(tool, args);
}

/// The first item named `name` at or below `item`, shown or not.
QQuickItem* findAnyItem(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findAnyItem(child, name)) return found;
  }
  return nullptr;
}

/// Runs xdotool with `args` while the window goes on handling its input and
/// drawing its frames; empty when it ran and ended well, else what went
/// wrong.
QString xdotoolLive(const QStringList& args) {
  QProcess tool;
  QSignalSpy ended(&tool, &QProcess::finished);
  tool.start(QStandardPaths::findExecutable(QStringLiteral("xdotool")), args);
  if (!tool.waitForStarted(waitLimitMs())) return QStringLiteral("xdotool did not start");
  if (!ended.wait(waitLimitMs())) {
    tool.kill();
    tool.waitForFinished(waitLimitMs());
    return QStringLiteral("xdotool did not end");
  }
  return xdotoolOutcome(tool, args);
}

/// The 24×24 square of the screen around `centre` (window coordinates), as
/// the X server holds it.
QImage grabSpot(QQuickWindow& window, QPoint centre) {
  return window.screen()->grabWindow(window.winId(), centre.x() - 12, centre.y() - 12, 24, 24).toImage();
}

/// Where a row's last action stands once shown: 22 wide, ending 4 before
/// the row's trailing edge, in the middle of its line (window coordinates).
QPoint lastActionSpot(const QQuickItem* row) {
  const QRectF box = inWindow(row);
  return QPointF(box.right() - 4 - 11, box.top() + (box.height() - 2) / 2).toPoint();
}

/// Presses the pointer's button while the window syncs the first frame
/// that shows `watched`, before that frame is drawn (the GUI thread waits
/// meanwhile, so it asks for no other frame and handles nothing); then holds
/// the window's handling of that press until the frame has been swapped,
/// the notices queued meanwhile have been heard and `watched` takes input,
/// as after a long stall of the GUI thread.
class PressWhileTheFrameIsDrawn : public QObject {
 public:
  PressWhileTheFrameIsDrawn(QQuickWindow& window, const QQuickItem* watched) : window_(window), watched_(watched) {
    // Connected after the window's own items: each runs after theirs.
    synced_ = QObject::connect(
        &window, &QQuickWindow::afterSynchronizing, &window,
        [this, watched] {
          if (!armed_ || !watched->isVisible()) return;
          armed_ = false;
          pressError_ = xdotool({"mousedown", "1"});
          awaitingSwap_ = true;
        },
        Qt::DirectConnection);
    swapped_ = QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [this] {
          if (!awaitingSwap_) return;
          awaitingSwap_ = false;
          presented_.release();
        },
        Qt::DirectConnection);
    // Before the window and what watches it hear the press.
    qApp->installEventFilter(this);
  }
  ~PressWhileTheFrameIsDrawn() override {
    QObject::disconnect(synced_);
    QObject::disconnect(swapped_);
  }
  PressWhileTheFrameIsDrawn(const PressWhileTheFrameIsDrawn&) = delete;
  PressWhileTheFrameIsDrawn& operator=(const PressWhileTheFrameIsDrawn&) = delete;

  /// Empty once the press was made and handled after its frame went to the
  /// screen; else what went otherwise.
  QString outcome() const {
    if (armed_) return QStringLiteral("no frame showed the actions");
    if (!pressError_.isEmpty()) return pressError_;
    if (!handled_) return QStringLiteral("the press was not handled");
    if (!afterTheFrame_) return QStringLiteral("the frame never reached the screen");
    if (!open_) return QStringLiteral("the actions never took input");
    return {};
  }
  bool handled() const { return handled_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::MouseButtonPress && !armed_ && !handled_) {
      handled_ = true;
      afterTheFrame_ = presented_.tryAcquire(1, waitLimitMs());
      QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
      open_ = QTest::qWaitFor([this] { return watched_->isEnabled(); }, waitLimitMs());
    }
    return false;
  }

 private:
  QQuickWindow& window_;
  const QQuickItem* watched_;
  QMetaObject::Connection synced_, swapped_;
  std::atomic<bool> armed_{true};
  std::atomic<bool> awaitingSwap_{false};
  QString pressError_;  // written before awaitingSwap_, read after the swap
  bool handled_ = false;
  bool afterTheFrame_ = false;
  bool open_ = false;
  QSemaphore presented_;
};

/// What a row's last action does, as the backend hears it.
std::string lastActionCall(const QString& id, bool archived) {
  return archived ? "deleteConversation " + id.toStdString() : "setConversationArchived " + id.toStdString() + " true";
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
    QUORVANE_TRY_VERIFY((row = findShownItem(root, (archived ? "archived:" : "row:") + id)) != nullptr);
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
    QUORVANE_TRY_COMPARE(sidebar->property("hoveredConversation").toString(), QStringLiteral("conv_2"));
    if (!archived) QUORVANE_TRY_COMPARE(rig.backend.count("activateConversation conv_1"), 1);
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
    QUORVANE_TRY_COMPARE(sidebar->property("hoveredConversation").toString(), id);
    QQuickItem* actions = nullptr;
    QUORVANE_TRY_VERIFY((actions = findShownItem(row, QStringLiteral("rowActions"))) != nullptr && actions->isEnabled());
    QVERIFY(waitForStillWindow(*window));
    QCOMPARE(inWindow(actions).right(), box.right() - 4);
    QVERIFY2(!inWindow(actions).contains(title), "the actions stand clear of the point clicked");
  }

  // A row of each kind per pause, each one never under the pointer before.
  void aPressBeforeTheActionsShowNeverActs_data() { languagesAndKinds(); }
  void aPressBeforeTheActionsShowNeverActs() {
    QFETCH(I18n::LangMode, mode);
    QFETCH(bool, archived);
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
      QSKIP("xdotool is not installed (scripts/bootstrap installs it)");
    }
    const std::vector<int> pausesMs{0, 5, 10, 15, 20, 25, 30, 40};
    QString failed = xdotool({"mousemove", "1900", "1180"});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    ProgramRig rig(mode, true);
    std::vector<QString> ids;
    for (std::size_t i = 0; i < pausesMs.size(); ++i) ids.push_back(QStringLiteral("conv_%1").arg(i + 1));
    rig.backend.edit([&](auto& b) {
      b.conversations = {conversation("conv_0", "Alpha", 9000, !archived)};
      for (std::size_t i = 0; i < ids.size(); ++i) {
        b.conversations.push_back(conversation(ids[i].toStdString().c_str(), ("Row " + std::to_string(i + 1)).c_str(),
                                               8000 - 100.0 * static_cast<double>(i), archived));
      }
    });
    QQuickWindow* window = rig.load();
    QVERIFY(waitForWorkspace(window));
    QQuickItem* root = window->contentItem();
    QQuickItem* sidebar = findShownItem(root, QStringLiteral("sidebar"));
    QVERIFY(sidebar);
    const QString win = QString::number(window->winId());
    const QString prefix = archived ? QStringLiteral("archived:") : QStringLiteral("row:");

    int unseen = 0;
    for (std::size_t i = 0; i < pausesMs.size(); ++i) {
      const QString& id = ids[i];
      QQuickItem* row = nullptr;
      QUORVANE_TRY_VERIFY((row = findShownItem(root, prefix + id)) != nullptr);
      QVERIFY(waitForStillWindow(*window));
      QCOMPARE(sidebar->property("hoveredConversation").toString(), QString());
      const QPoint spot = lastActionSpot(row);
      const QImage before = grabSpot(*window, spot);
      rig.backend.clearCalls();

      // Onto the spot, a pause, the press; the spot grabbed at once.
      failed = xdotoolLive({"mousemove", "--window", win, QString::number(spot.x()), QString::number(spot.y()),
                            "sleep", QString::number(pausesMs[i] / 1000.0), "mousedown", "1"});
      QVERIFY2(failed.isEmpty(), qPrintable(failed));
      const QImage atPress = grabSpot(*window, spot);
      failed = xdotoolLive({"mouseup", "1"});
      QVERIFY2(failed.isEmpty(), qPrintable(failed));
      // Handled once the window has seen the pointer leave after it.
      failed = xdotoolLive({"mousemove", "1900", "1180"});
      QVERIFY2(failed.isEmpty(), qPrintable(failed));
      QUORVANE_TRY_COMPARE(sidebar->property("hoveredConversation").toString(), QString());
      rig.calls.waitForDone();

      const bool shown = atPress != before;
      const int acted = rig.backend.count(lastActionCall(id, archived));
      qInfo("%s: pause %d ms, actions %s at the press, %s", qPrintable(id), pausesMs[i],
            shown ? "on the screen" : "not yet on the screen", acted > 0 ? "acted" : "did not act");
      if (!shown) {
        ++unseen;
        QVERIFY2(acted == 0, qPrintable(QStringLiteral("%1 acted on a press made before its actions showed").arg(id)));
        QCOMPARE(rig.backend.count("togglePinConversation " + id.toStdString() + " true"), 0);
        QCOMPARE(rig.backend.count("setConversationArchived " + id.toStdString() + " false"), 0);
        // The title took it.
        QCOMPARE(rig.backend.count("activateConversation " + id.toStdString()), archived ? 0 : 1);
      }
      failed = restThenClickActs(rig, *window, id, archived, acted + 1);
      QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
    qInfo("%d of %zu presses were made before the actions were on the screen", unseen, pausesMs.size());
  }

  // The press is made while the frame that first shows the actions is
  // synced, before it is drawn, and handled only after that frame has gone
  // to the screen and the actions have come to take input.
  void aPressQueuedWhileTheActionsAreDrawnNeverActs_data() { languagesAndKinds(); }
  void aPressQueuedWhileTheActionsAreDrawnNeverActs() {
    QFETCH(I18n::LangMode, mode);
    QFETCH(bool, archived);
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
      QSKIP("xdotool is not installed (scripts/bootstrap installs it)");
    }
    QString failed = xdotool({"mousemove", "1900", "1180"});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    ProgramRig rig(mode, true);
    rig.backend.edit([&](auto& b) {
      b.conversations = {conversation("conv_0", "Alpha", 9000, !archived),
                         conversation("conv_1", "Delta fivehundred", 8000, archived)};
    });
    QQuickWindow* window = rig.load();
    QVERIFY(waitForWorkspace(window));
    QQuickItem* root = window->contentItem();
    QQuickItem* sidebar = findShownItem(root, QStringLiteral("sidebar"));
    QVERIFY(sidebar);
    const QString id = QStringLiteral("conv_1");
    QQuickItem* row = nullptr;
    QUORVANE_TRY_VERIFY((row = findShownItem(root, (archived ? "archived:" : "row:") + id)) != nullptr);
    QVERIFY(waitForStillWindow(*window));
    QQuickItem* actions = findAnyItem(row, QStringLiteral("rowActions"));
    QVERIFY(actions);
    const QPoint spot = lastActionSpot(row);
    const QString win = QString::number(window->winId());
    rig.backend.clearCalls();
    {
      PressWhileTheFrameIsDrawn press(*window, actions);
      failed = xdotoolLive({"mousemove", "--window", win, QString::number(spot.x()), QString::number(spot.y())});
      QVERIFY2(failed.isEmpty(), qPrintable(failed));
      QUORVANE_TRY_VERIFY(press.handled());
      QVERIFY2(press.outcome().isEmpty(), qPrintable(press.outcome()));
      failed = xdotoolLive({"mouseup", "1"});
      QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
    failed = xdotoolLive({"mousemove", "1900", "1180"});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QUORVANE_TRY_COMPARE(sidebar->property("hoveredConversation").toString(), QString());
    rig.calls.waitForDone();
    QCOMPARE(rig.backend.count(lastActionCall(id, archived)), 0);
    QCOMPARE(rig.backend.count("activateConversation " + id.toStdString()), archived ? 0 : 1);
    failed = restThenClickActs(rig, *window, id, archived, 1);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
  }

 private:
  void languagesAndKinds() {
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::addColumn<bool>("archived");
    for (auto [lang, mode] : {std::pair{"zh", I18n::LangMode::Zh}, std::pair{"en", I18n::LangMode::En}}) {
      QTest::newRow(qPrintable(QStringLiteral("%1, conversations").arg(lang))) << mode << false;
      QTest::newRow(qPrintable(QStringLiteral("%1, archived ones").arg(lang))) << mode << true;
    }
  }

  /// The pointer rests on `id`'s last action until the actions
  /// take input; a click there then acts (the backend has heard it `times`
  /// times in all). The pointer leaves again. Empty when so, else what
  /// went otherwise.
  static QString restThenClickActs(ProgramRig& rig, QQuickWindow& window, const QString& id, bool archived,
                                   int times) {
    QQuickItem* root = window.contentItem();
    QQuickItem* sidebar = findShownItem(root, QStringLiteral("sidebar"));
    QQuickItem* row = findShownItem(root, (archived ? "archived:" : "row:") + id);
    if (sidebar == nullptr || row == nullptr) return id + QStringLiteral(": no row");
    // Still on the action, 8 to the left of the press before: a second
    // press so near it would be taken for a double click.
    const QPoint spot = lastActionSpot(row) - QPoint(8, 0);
    const QString win = QString::number(window.winId());
    QString failed = xdotoolLive({"mousemove", "--window", win, QString::number(spot.x()), QString::number(spot.y())});
    if (!failed.isEmpty()) return failed;
    if (!QTest::qWaitFor([&] {
          QQuickItem* actions = findShownItem(row, QStringLiteral("rowActions"));
          return actions != nullptr && actions->isEnabled();
        }, waitLimitMs())) {
      return id + QStringLiteral(": the actions never took input");
    }
    failed = xdotoolLive({"click", "1"});
    if (!failed.isEmpty()) return failed;
    const std::string call = lastActionCall(id, archived);
    if (!QTest::qWaitFor([&] { return rig.backend.count(call) == times; }, waitLimitMs())) {
      return QStringLiteral("%1: a click after a rest: \"%2\" heard %3 times, not %4")
          .arg(id, QString::fromStdString(call))
          .arg(rig.backend.count(call))
          .arg(times);
    }
    failed = xdotoolLive({"mousemove", "1900", "1180"});
    if (!failed.isEmpty()) return failed;
    if (!QTest::qWaitFor([&] { return sidebar->property("hoveredConversation").toString().isEmpty(); }, waitLimitMs())) {
      return id + QStringLiteral(": the pointer left, the row still hovered");
    }
    return {};
  }
};

QUORVANE_DESKTOP_TEST(SidebarClicksX11Test, Gui)
#include "sidebar_clicks_x11_test.moc"
