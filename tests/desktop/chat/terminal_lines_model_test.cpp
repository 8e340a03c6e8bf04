// The dock's line model: updates by position (an unchanged refresh sends no
// row signal, a changed line one data change, new lines one insertion), the
// appended count that makes the view follow (also when a full list rotates
// at the cap, never for a same-count replacement), clearing, and following
// the store's effective agent (the dock's feed).
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QtTest>

#include "bridge/qt_main_executor.hpp"
#include "base/main_executor.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "state/desktop_app_state.hpp"
#include "chat/terminal_lines_model.hpp"
#include "support/fake_desktop_backend.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/manual_scheduler.hpp"
#include "theme/latte.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

namespace {

std::vector<TerminalLineDTO> numbered(int from, int to, const std::string& type = "normal") {
  std::vector<TerminalLineDTO> out;
  for (int i = from; i < to; ++i) out.push_back({static_cast<std::int64_t>(i - from), "line " + std::to_string(i), type});
  return out;
}

/// Row signals seen on a model.
struct Signals {
  QSignalSpy inserted, removed, changed, reset, appended;
  // The spies count from construction on, so a test fills the model first and creates this
  // afterwards to leave the set-up signals out.
  explicit Signals(TerminalLinesModel& m)
      : inserted(&m, &QAbstractItemModel::rowsInserted),
        removed(&m, &QAbstractItemModel::rowsRemoved),
        changed(&m, &QAbstractItemModel::dataChanged),
        reset(&m, &QAbstractItemModel::modelReset),
        appended(&m, &TerminalLinesModel::appended) {}
  void clear() {
    inserted.clear();
    removed.clear();
    changed.clear();
    reset.clear();
    appended.clear();
  }
  int rowSignals() const {
    return int(inserted.size() + removed.size() + changed.size() + reset.size());
  }
};

}  // namespace

// Drives the line model from three sides: setLines with its returned counts checked against the
// signals sent, the free function rotation on short lists, and a TerminalFeed attached to a real
// store over fake backends. The first two run synchronously; the last has to wait for the store's
// results to arrive.
class TerminalLinesModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void refreshesUpdateByPosition_data() {
    QTest::addColumn<int>("before");       // lines 0..before
    QTest::addColumn<int>("shift");        // the new list starts at this line
    QTest::addColumn<int>("after");        // … and ends before this one
    QTest::addColumn<int>("changed");
    QTest::addColumn<int>("inserted");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("appended");
    QTest::newRow("unchanged") << 40 << 0 << 40 << 0 << 0 << 0 << 0;
    QTest::newRow("two appended") << 40 << 0 << 42 << 0 << 2 << 0 << 2;
    QTest::newRow("first lines") << 0 << 0 << 3 << 0 << 3 << 0 << 3;
    QTest::newRow("cleared") << 40 << 0 << 0 << 0 << 0 << 40 << 0;
    // Positions 0 to 39 all get new text, yet nothing counts as appended, because a same-count
    // list is read as a rotation only at the cap.
    QTest::newRow("same count replaced below the cap") << 40 << 5 << 45 << 40 << 0 << 0 << 0;
    QTest::newRow("full list rotates by one") << 5000 << 1 << 5001 << 5000 << 0 << 0 << 1;
    QTest::newRow("full list rotates by 300") << 5000 << 300 << 5300 << 5000 << 0 << 0 << 300;
    // No old line survives, so the whole list counts as appended. The shift found by rotation is 0
    // in such a case, which means that 0 cannot simply be used as the appended count.
    QTest::newRow("full list wholly new") << 5000 << 6000 << 11000 << 5000 << 0 << 0 << 5000;
    QTest::newRow("full list unchanged") << 5000 << 0 << 5000 << 0 << 0 << 0 << 0;
  }
  void refreshesUpdateByPosition() {
    QFETCH(int, before);
    QFETCH(int, shift);
    QFETCH(int, after);
    QFETCH(int, changed);
    QFETCH(int, inserted);
    QFETCH(int, removed);
    QFETCH(int, appended);
    TerminalLinesModel model;
    // Attached while the model is still empty, so that the first fill is checked for consistent
    // row signals too.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setLines(numbered(0, before));
    Signals s(model);
    const auto applied = model.setLines(numbered(shift, after));
    QCOMPARE(applied.changed, changed);
    QCOMPARE(applied.inserted, inserted);
    QCOMPARE(applied.removed, removed);
    QCOMPARE(applied.appended, appended);
    QCOMPARE(s.reset.size(), 0);
    // This counts signals, not rows: 5000 changed rows must still arrive as a single data change.
    QCOMPARE(s.changed.size(), changed > 0 ? 1 : 0);
    QCOMPARE(s.inserted.size(), inserted > 0 ? 1 : 0);
    QCOMPARE(s.removed.size(), removed > 0 ? 1 : 0);
    QCOMPARE(s.appended.size(), appended > 0 ? 1 : 0);
    QCOMPARE(model.count(), after - shift);
    QCOMPARE(model.lines(), numbered(shift, after));
  }

  void oneChangedLineSignalsOnlyItsRow() {
    TerminalLinesModel model;
    model.setLines(numbered(0, 10));
    Signals s(model);
    auto lines = numbered(0, 10);
    lines[4].text = "rewritten";
    model.setLines(lines);
    QCOMPARE(s.changed.size(), 1);
    // The two arguments are the top and bottom of the changed range; both being 4 shows that the
    // neighbouring rows are left out.
    QCOMPARE(s.changed[0][0].value<QModelIndex>().row(), 4);
    QCOMPARE(s.changed[0][1].value<QModelIndex>().row(), 4);
    QCOMPARE(s.appended.size(), 0);
  }

  void rolesCarryTheLineForm() {
    TerminalLinesModel model;
    model.setLines({{0, "> ls", "system"}, {1, "[iOS] > hi", "system"}, {2, "oops", "error"}, {3, "out", "normal"}});
    auto role = [&](int row, TerminalLinesModel::Role r) { return model.data(model.index(row), int(r)); };
    QCOMPARE(role(0, TerminalLinesModel::Role::prompt).toBool(), true);
    QCOMPARE(role(0, TerminalLinesModel::Role::body).toString(), QStringLiteral("ls"));
    // The text role keeps the raw line, while the body role above has lost the prompt.
    QCOMPARE(role(0, TerminalLinesModel::Role::text).toString(), QStringLiteral("> ls"));
    QCOMPARE(role(1, TerminalLinesModel::Role::prompt).toBool(), false);
    QCOMPARE(role(1, TerminalLinesModel::Role::color).value<QColor>(), Latte::outputRemote());
    QCOMPARE(role(2, TerminalLinesModel::Role::color).value<QColor>(), Latte::warning());
    QCOMPARE(role(3, TerminalLinesModel::Role::body).toString(), QStringLiteral("out"));
    QCOMPARE(role(3, TerminalLinesModel::Role::lineId).toLongLong(), 3);
  }

  void rotationFindsTheSmallestShift_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("shift");
    QTest::newRow("by one") << QStringList{"a", "b", "c"} << QStringList{"b", "c", "d"} << 1;
    QTest::newRow("by two") << QStringList{"a", "b", "c"} << QStringList{"c", "d", "e"} << 2;
    // Shift 1 matches "x", "x" and shift 2 matches a single "x", so both fit. The smaller must
    // win, or one new line would be reported as two.
    QTest::newRow("repeated lines") << QStringList{"x", "x", "x"} << QStringList{"x", "x", "y"} << 1;
    QTest::newRow("no overlap") << QStringList{"a", "b", "c"} << QStringList{"d", "e", "f"} << 0;
    // A shift of 0 stands for an in-place change as well as for no overlap and for empty lists.
    QTest::newRow("in-place change") << QStringList{"a", "b", "c"} << QStringList{"a", "B", "c"} << 0;
    QTest::newRow("empty") << QStringList{} << QStringList{} << 0;
  }
  void rotationFindsTheSmallestShift() {
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(int, shift);
    auto lines = [](const QStringList& texts) {
      std::vector<TerminalLineDTO> out;
      // The id is the position in its own list, so a surviving line changes id: in "by two", "c"
      // goes from 2 to 0. The match therefore has to rest on the text.
      for (const QString& t : texts) out.push_back({std::int64_t(out.size()), t.toStdString(), "normal"});
      return out;
    };
    QCOMPARE(int(rotation(lines(before), lines(after))), shift);
  }

  void followsTheStoresEffectiveAgent() {
    QObject target;
    auto executor = std::make_shared<QtMainExecutor>(&target);
    // The main executor is shared by the whole process, so the previous one is kept and put back
    // at the end.
    auto previous = set_main_executor(executor);
    {
      // The inner scope destroys the feed, the store and the fakes before the executor is closed.
      // Within it the feed is declared after the store, so it goes first and never outlives what
      // it is attached to.
      test::FakeDesktopBackend backend;
      test::FakeEnvironmentBackend env;
      test::ManualScheduler scheduler;
      QtPoolCalls calls;
      backend.status.activeAgentId = "opencode";
      backend.terminals = {{"opencode", "OpenCode", numbered(0, 3), "idle"},
                           {"codex", "Codex", numbered(100, 101), "idle"}};
      DesktopAppState store(backend, env, calls, scheduler);
      TerminalFeed feed;
      TerminalLinesModel& model = *feed.lines();
      feed.attach(&store);
      QVERIFY(!feed.hasTerminal());  // nothing loaded yet
      store.start();
      QUORVANE_TRY_VERIFY(!store.loading());
      QUORVANE_TRY_COMPARE(model.count(), 3);
      QVERIFY(feed.hasTerminal());

      // A refresh brings a new line: one insertion, one appended line.
      QSignalSpy appended(&model, &TerminalLinesModel::appended);
      // The backend gives the full list of four lines, not just the new one; the model has to work
      // out that three stay and 4 - 3 = 1 is appended.
      backend.edit([](test::FakeDesktopBackend& b) { b.terminals[0].outputLines = numbered(0, 4); });
      store.refreshTerminal();
      QUORVANE_TRY_COMPARE(model.count(), 4);
      QCOMPARE(appended.size(), 1);
      QCOMPARE(appended[0][0].toInt(), 1);

      // Another agent: its lines; an agent without a terminal: none.
      store.switchAgent(QStringLiteral("codex"));
      QUORVANE_TRY_COMPARE(model.lines(), numbered(100, 101));
      // No entry in backend.terminals has this id, so the feed must drop the lines of the agent
      // shown before.
      store.switchAgent(QStringLiteral("pi"));
      QUORVANE_TRY_VERIFY(!feed.hasTerminal());
      QCOMPARE(model.count(), 0);
      // Releasing comes before waiting, so that a call still held by the backend cannot block the
      // wait, and both come before the objects in this scope are destroyed.
      backend.releaseAll();
      calls.waitForDone();
    }
    executor->close();
    set_main_executor(previous);
  }
};

QUORVANE_DESKTOP_TEST(TerminalLinesModelTest, Gui)
#include "terminal_lines_model_test.moc"
