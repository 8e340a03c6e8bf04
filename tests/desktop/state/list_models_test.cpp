// The list models update row by row: polling a growing transcript appends,
// a changed row reports a change, a left row is removed, and a change of
// order moves rows, never resets. The sidebar's flat rows follow groups and
// collapse.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include "desktop/support/desktop_test_main.hpp"
#include "state/message_list_model.hpp"
#include "state/derived_values.hpp"
#include "state/sidebar_model.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

namespace {

// Role and timestamp are the same for each row, so two lists built here can differ only in ids,
// texts and order. A dataChanged between two steps therefore comes from a text.
std::vector<ChatMessage> rows(std::initializer_list<std::pair<const char*, const char*>> items) {
  std::vector<ChatMessage> out;
  for (const auto& [id, text] : items) out.push_back(ChatMessage{id, "assistant", text, 1.0});
  return out;
}

// Reads the ids through data() and the id role, as a view would, so the checks see what the model
// hands out and not the list it was given.
QStringList idsOf(const MessageListModel& m) {
  QStringList out;
  for (int i = 0; i < m.rowCount(); ++i) {
    out << m.data(m.index(i), static_cast<int>(MessageListModel::Role::id)).toString();
  }
  return out;
}

}  // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in _data fills the table for
// the slot of the same name and must keep that pairing.
class ListModelsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // One model lives through all the steps, so the numbers of a step describe the difference from
  // the step before it. Adding, dropping or reordering a step changes what the next one must
  // expect.
  void messageRowsChangeInPlace() {
    struct Step {
      const char* name;
      std::vector<ChatMessage> next;
      // These count signals, not rows: the first load brings two rows in one rowsInserted, and
      // "all gone" takes two rows away in one rowsRemoved.
      int inserted, removed, changed, resets;
      QStringList ids;
    };
    // Rows are matched by id. The finished answer has the id c_2 where the live row had
    // streaming_x, so that step is one removal and one insertion, while growing text under the
    // same id is one change. The order step has no column for moves: its four zeros and the id
    // list show that the rows were neither reset nor removed and inserted again.
    const Step steps[] = {
        {"first load", rows({{"c_0", "a"}, {"c_1", "b"}}), 1, 0, 0, 0, {"c_0", "c_1"}},
        {"same again", rows({{"c_0", "a"}, {"c_1", "b"}}), 0, 0, 0, 0, {"c_0", "c_1"}},
        {"live row appended", rows({{"c_0", "a"}, {"c_1", "b"}, {"streaming_x", "par"}}), 1, 0, 0, 0,
         {"c_0", "c_1", "streaming_x"}},
        {"live text grows", rows({{"c_0", "a"}, {"c_1", "b"}, {"streaming_x", "partial"}}), 0, 0, 1, 0,
         {"c_0", "c_1", "streaming_x"}},
        {"answer replaces the live row", rows({{"c_0", "a"}, {"c_1", "b"}, {"c_2", "done"}}), 1, 1, 0, 0,
         {"c_0", "c_1", "c_2"}},
        {"middle row leaves", rows({{"c_0", "a"}, {"c_2", "done"}}), 0, 1, 0, 0, {"c_0", "c_2"}},
        {"order changes", rows({{"c_2", "done"}, {"c_0", "a"}}), 0, 0, 0, 0, {"c_2", "c_0"}},
        {"all gone", {}, 0, 1, 0, 0, {}},
    };
    MessageListModel model;
    // Attached before the first load, so the model's signals and indexes are checked for
    // consistency at every update; a breach fails the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    for (const Step& step : steps) {
      // The spies keep adding up, so they are emptied before each update to count that step alone.
      inserted.clear();
      removed.clear();
      changed.clear();
      resets.clear();
      model.setMessages(step.next);
      // The steps are a plain loop and not data rows, so the name is passed along to tell which
      // one failed.
      QVERIFY2(inserted.count() == step.inserted, step.name);
      QVERIFY2(removed.count() == step.removed, step.name);
      QVERIFY2(changed.count() == step.changed, step.name);
      QVERIFY2(resets.count() == step.resets, step.name);
      QVERIFY2(idsOf(model) == step.ids, step.name);
      QCOMPARE(model.count(), int(step.ids.size()));
    }
  }

  // A change of order moves the rows that left their place (the fewest
  // moves) while rows come, go and change: every row a view holds (a
  // persistent index) still shows the same key afterwards, and nothing resets.
  void reorderMovesRows_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    // The fewest moves are the surviving rows less the longest run of them already in the right
    // relative order. For "two swap", a, c, d, f keep their order, so 6 - 4 = 2; reversed keeps
    // one row, so 6 - 1 = 5. With e gone and x new, five rows survive and a, b, c, f stay, which
    // leaves 1.
    QTest::addColumn<int>("moves");
    const QStringList abcdef{"a", "b", "c", "d", "e", "f"};
    QTest::newRow("one row to the top") << abcdef << QStringList{"e", "a", "b", "c", "d", "f"} << 1;
    QTest::newRow("the top row to the end") << abcdef << QStringList{"b", "c", "d", "e", "f", "a"} << 1;
    QTest::newRow("two swap") << abcdef << QStringList{"a", "e", "c", "d", "b", "f"} << 2;
    QTest::newRow("reversed") << abcdef << QStringList{"f", "e", "d", "c", "b", "a"} << 5;
    QTest::newRow("moved, one gone, one new") << abcdef << QStringList{"d", "a", "x", "b", "c", "f"} << 1;
    QTest::newRow("new rows around a move") << QStringList{"a", "b"} << QStringList{"x", "b", "y", "a", "z"} << 1;
    QTest::newRow("all new") << QStringList{"a", "b"} << QStringList{"x", "y"} << 0;
  }
  void reorderMovesRows() {
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(int, moves);
    auto build = [](const QStringList& ids, const char* text) {
      std::vector<ChatMessage> out;
      for (const QString& id : ids) out.push_back(ChatMessage{id.toStdString(), "assistant", text, 1.0});
      return out;
    };
    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setMessages(build(before, "old"));
    // Taken before the second update, each with the id it showed then; the model has to carry
    // these indexes along with their rows.
    std::vector<std::pair<QPersistentModelIndex, QString>> held;
    for (int i = 0; i < model.rowCount(); ++i) held.emplace_back(model.index(i), idsOf(model)[i]);
    // Created after the first load, so the spies see only the signals of the second update.
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Every row's text changes too, so each survivor also reports a change.
    model.setMessages(build(after, "new"));
    QCOMPARE(idsOf(model), after);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(moved.count(), moves);
    for (const auto& [index, id] : held) {
      // A row that left must invalidate its index, not let it slide onto the row that took its
      // place.
      if (!after.contains(id)) {
        QVERIFY(!index.isValid());
        continue;
      }
      QVERIFY(index.isValid());
      QCOMPARE(index.data(static_cast<int>(MessageListModel::Role::id)).toString(), id);
    }
    // Each survivor reports its change on its own, even beside another one, and a new row reports
    // none. With e gone and x new that makes five changes; with all rows new, none.
    int survivors = 0;
    for (const QString& id : before) survivors += after.contains(id) ? 1 : 0;
    QCOMPARE(changed.count(), survivors);
  }

  void sidebarRowsFollowGroupsAndCollapse() {
    ConversationSummary a;
    a.id = "c1";
    a.title = "First";
    a.workdir_override = "/w/app";
    ConversationSummary b;
    b.id = "c2";
    ConversationSummary old;
    old.id = "c3";
    old.archived = true;
    std::vector<DirGroup> groups{{"/w/app", {a}}, {"__unbound__", {b}}};

    // The keys show kind and order together: g: is a group header, c: a conversation under it, a
    // alone the archive header and a: an archived conversation.
    auto kinds = [](const std::vector<SidebarRow>& rs) {
      std::vector<std::string> out;
      for (const SidebarRow& r : rs) out.push_back(r.key());
      return out;
    };
    QCOMPARE(kinds(buildSidebarRows(groups, {old}, {})),
             (std::vector<std::string>{"g:/w/app", "c:c1", "g:__unbound__", "c:c2", "a", "a:c3"}));
    // Collapsing drops the conversations of the group but keeps its header, which still counts the
    // hidden one. With nothing archived there is no archive header either.
    std::vector<SidebarRow> collapsed = buildSidebarRows(groups, {}, {{"/w/app", true}});
    QCOMPARE(kinds(collapsed), (std::vector<std::string>{"g:/w/app", "g:__unbound__", "c:c2"}));
    QVERIFY(collapsed.front().collapsed);
    QCOMPARE(collapsed.front().label, std::string("app"));
    QCOMPARE(collapsed.front().itemCount, 1);

    SidebarModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRows(buildSidebarRows(groups, {old}, {}));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // Only c:c1 goes, so six rows become five with one removal; the header stays in place although
    // its collapsed state changed.
    model.setRows(buildSidebarRows(groups, {old}, {{"/w/app", true}}));
    QCOMPARE(resets.count(), 0);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(model.rowCount(), 5);
  }

  // The store builds its rows straight from the list; they must be the rows
  // of the folder groups and the archive, for every filter and collapse.
  void sidebarRowsFromTheSnapshotMatchTheGroups_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("collapsedKey");
    QTest::newRow("all") << "__all__" << "";
    QTest::newRow("all, one collapsed") << "__all__" << "/a";
    QTest::newRow("unbound collapsed") << "__all__" << "__unbound__";
    QTest::newRow("one folder") << "/a" << "";
    QTest::newRow("empty folder name") << "" << "";
    // /z holds only the archived c5, so this filter picks a folder with no open conversation.
    QTest::newRow("archived-only folder") << "/z" << "";
    QTest::newRow("unknown folder") << "/nowhere" << "";
  }
  void sidebarRowsFromTheSnapshotMatchTheGroups() {
    QFETCH(QString, filter);
    QFETCH(QString, collapsedKey);
    // Pinning follows from the time: above 60 it is set, so c2 (99) and c4 (70) are pinned and the
    // others are not.
    auto conv = [](const char* id, std::optional<std::string> dir, double updated, bool archived = false) {
      ConversationSummary c;
      c.id = id;
      c.agent_id = "opencode";
      c.title = std::string("T ") + id;
      c.workdir_override = std::move(dir);
      c.updated_at_ms = updated;
      c.archived = archived;
      c.is_pinned = updated > 60;
      return c;
    };
    StoreSnapshot s;
    // c3 and c8 share folder and time, so both ways of building the rows must also order a tie
    // alike; c4 is newer than c1 but comes after it in the list.
    s.conversations = {conv("c1", "/a", 10), conv("c2", std::nullopt, 99), conv("c3", "/b", 50),
                       conv("c4", "/a", 70), conv("c5", "/z", 1, true), conv("c6", "", 20),
                       conv("c7", std::nullopt, 5, true), conv("c8", "/b", 50)};
    s.dirFilter = filter.toStdString();
    std::map<std::string, bool> collapsed;
    if (!collapsedKey.isEmpty()) collapsed[collapsedKey.toStdString()] = true;
    // The expectation is computed by the grouping functions and compared as whole rows, not just
    // keys, so a change to how rows are built has to reach both paths.
    std::vector<SidebarRow> expected = buildSidebarRows(visibleGroups(s), archivedConversations(s), collapsed, agentNameMap(s));
    QVERIFY(sidebarRows(s, collapsed) == expected);

    // Without conversations no header may remain, whatever the filter and the collapsed key still
    // say.
    s.conversations.clear();
    QVERIFY(sidebarRows(s, collapsed).empty());
  }
};

QUORVANE_DESKTOP_TEST(ListModelsTest, Gui)
#include "list_models_test.moc"
