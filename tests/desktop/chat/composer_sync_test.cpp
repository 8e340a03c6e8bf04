// The composer's rules: what Return and Enter do, when the store's draft may
// replace the editor's text, and the editor's height.
#include <QSignalSpy>
#include <QTest>

#include "chat/composer_sync.hpp"
#include "desktop/support/desktop_test_main.hpp"

using namespace quorvane::desktop;
using Action = ComposerSync::EnterAction;

// Checks ComposerSync on its own, without QML or a window: what a key press does, when the store's
// draft may replace the editor's text, and how reported text heights become the editor's height.
// Qt Test pairs each slot with the _data slot of the same name and runs it once per row, and each
// run starts from a fresh ComposerSync. The draft tests turn on one piece of state, lastPushed,
// which both edited() and a successful takeDraft() move.
class ComposerSyncTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void enterKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("composing");
    QTest::addColumn<Action>("action");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << false << Action::Submit;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << Action::Submit;
    QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false << Action::NewLine;
    // Both modifier bits are set here, so Shift has to be tested as a bit; comparing the whole
    // value with ShiftModifier would miss this row.
    QTest::newRow("Shift+keypad Enter") << int(Qt::Key_Enter) << int(Qt::ShiftModifier | Qt::KeypadModifier) << false
                                        << Action::NewLine;
    QTest::newRow("Ctrl+Return still sends") << int(Qt::Key_Return) << int(Qt::ControlModifier) << false
                                             << Action::Submit;
    // During input method composition Return belongs to the composition, so it must neither send
    // nor break the line, with or without Shift.
    QTest::newRow("Return while composing") << int(Qt::Key_Return) << int(Qt::NoModifier) << true << Action::None;
    QTest::newRow("Shift+Return while composing") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << true
                                                  << Action::None;
    QTest::newRow("another key") << int(Qt::Key_A) << int(Qt::NoModifier) << false << Action::None;
  }
  void enterKeys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, composing);
    QFETCH(Action, action);
    QCOMPARE(ComposerSync::enterActionFor(key, modifiers, composing), action);
    // The int form must agree with the enum form on every row.
    QCOMPARE(ComposerSync::enterAction(key, modifiers, composing), static_cast<int>(action));
  }

  void editorTakesTheDraftOnlyWithoutAnUnseenEdit_data() {
    QTest::addColumn<QString>("pushed");  // text last passed between the two
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("draft");
    QTest::addColumn<bool>("takes");
    QTest::newRow("another conversation's draft") << "typed" << "typed" << "" << true;
    QTest::newRow("coming back to a draft") << "" << "" << "typed" << true;
    QTest::newRow("the same text") << "abc" << "abc" << "abc" << false;
    // The editor holds "abcd" while "abc" was last pushed, so taking "xyz" would lose the typed
    // "d".
    QTest::newRow("an edit the store has not seen") << "abc" << "abcd" << "xyz" << false;
    QTest::newRow("a failed send restores the text") << "" << "" << "hello" << true;
  }
  void editorTakesTheDraftOnlyWithoutAnUnseenEdit() {
    QFETCH(QString, pushed);
    QFETCH(QString, editor);
    QFETCH(QString, draft);
    QFETCH(bool, takes);
    ComposerSync sync;
    // Seeds lastPushed, the value takeDraft() compares with the editor's text.
    sync.edited(pushed);
    QCOMPARE(sync.takeDraft(editor, draft), takes);
    // A refused draft leaves lastPushed alone: after the "xyz" row it is still "abc", so the edit
    // still counts as unseen.
    QCOMPARE(sync.lastPushed(), takes ? draft : pushed);
  }

  void typingRecordsWhatWasPushed() {
    ComposerSync sync;
    QSignalSpy changed(&sync, &ComposerSync::lastPushedChanged);
    sync.edited(QStringLiteral("a"));
    sync.edited(QStringLiteral("a"));
    // The second edit repeats the same text, so it must not signal again.
    QCOMPARE(changed.count(), 1);
    // After typing, a switch to an empty draft replaces the editor...
    QVERIFY(sync.takeDraft(QStringLiteral("a"), QString()));
    // ...and the switch back brings the text again.
    QVERIFY(sync.takeDraft(QString(), QStringLiteral("a")));
  }

  void heightIsClampedAndSmallChangesIgnored_data() {
    QTest::addColumn<QList<double>>("reports");  // text heights, in order
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<int>("changes");
    QTest::newRow("one line stays at the minimum") << QList<double>{17} << 300.0 << 52.0 << 0;
    // Heights round up, 70.2 to 71, so the last line is not cut.
    QTest::newRow("rounded up") << QList<double>{70.2} << 300.0 << 71.0 << 1;
    QTest::newRow("capped") << QList<double>{400} << 300.0 << 156.0 << 1;
    // 79.6 also rounds up to 80, so the second report changes nothing.
    QTest::newRow("the same whole height is no change") << QList<double>{80, 79.6} << 300.0 << 80.0 << 1;
    // Two changes: 52 to 120, then 20 is raised to the minimum of 52.
    QTest::newRow("shrinks back") << QList<double>{120, 20} << 300.0 << 52.0 << 2;
    // At a width of 1 the text height means nothing yet, so 120 is ignored.
    QTest::newRow("not laid out yet") << QList<double>{120} << 1.0 << 52.0 << 0;
    QTest::newRow("not a number") << QList<double>{qQNaN()} << 300.0 << 52.0 << 0;
  }
  void heightIsClampedAndSmallChangesIgnored() {
    QFETCH(QList<double>, reports);
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(int, changes);
    ComposerSync sync;
    QSignalSpy changed(&sync, &ComposerSync::contentHeightChanged);
    // All reports go to one object, since each is judged against the height the previous one left.
    for (double h : reports) sync.reportHeight(h, width);
    QCOMPARE(sync.contentHeight(), height);
    QCOMPARE(changed.count(), changes);
  }
};

QUORVANE_DESKTOP_TEST(ComposerSyncTest, Guiless)
#include "composer_sync_test.moc"
