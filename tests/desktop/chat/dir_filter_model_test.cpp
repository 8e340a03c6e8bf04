// The directory filter menu's rows: the two fixed rows, one row per folder
// in list order, the selection by exact value, and the model following the
// state store (folders of archived conversations included) and setting its
// filter.
#include <QSignalSpy>
#include <QTest>

#include "chat/dir_filter_model.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "state/desktop_app_state.hpp"
#include "support/fake_desktop_backend.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/manual_scheduler.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

using Dirs = std::vector<std::string>;

namespace {
/// "value[label|desc]" per row, "*" after the selected one, "^" before the first folder.
QString describe(const std::vector<DirFilterRow>& rows) {
  // One string per row list lets a single comparison check order, values, labels and both flags
  // together.
  QStringList out;
  for (const DirFilterRow& r : rows) {
    QString s = r.firstDir ? QStringLiteral("^") : QString();
    s += QString::fromStdString(r.value);
    // Fixed rows print only their value, so their label and description are not compared. The
    // two-argument arg() fills both places in one pass, so a "%2" inside a folder name is not
    // replaced.
    if (r.kind == DirFilterRow::Kind::dir) s += QStringLiteral("[%1|%2]").arg(QString::fromStdString(r.label), QString::fromStdString(r.desc));
    if (r.selected) s += '*';
    out << s;
  }
  return out.join(' ');
}

// Passing std::nullopt for dir makes a conversation bound to no folder, which adds no row of its
// own.
ConversationSummary conv(const std::string& id, std::optional<std::string> dir, bool archived) {
  ConversationSummary c;
  c.id = id;
  c.agent_id = "opencode";
  c.workdir_override = std::move(dir);
  c.archived = archived;
  return c;
}
}  // namespace

// Tests the menu at two levels: rows() calls buildDirFilterRows directly with a folder list and a
// filter, while followsTheStoreAndSetsItsFilter() runs the model against a real store over the
// fake backend, where choices go out through choose() and folders come back through a refresh.
class DirFilterModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void rows_data() {
    QTest::addColumn<Dirs>("dirs");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no folder: the two fixed rows only") << Dirs{} << "__all__" << "__all__* __unbound__";
    QTest::newRow("unbound selected") << Dirs{"/a"} << "__unbound__" << "__all__ __unbound__* ^/a[a|/a]";
    QTest::newRow("a folder selected, list order kept")
        << Dirs{"/z/b", "/a/c"} << "/a/c" << "__all__ __unbound__ ^/z/b[b|/z/b] /a/c[c|/a/c]*";
    // The second "/x" is dropped and the first keeps its place ahead of "/y".
    QTest::newRow("a repeated folder gives one row where it first stands")
        << Dirs{"/x", "/y", "/x"} << "__all__" << "__all__* __unbound__ ^/x[x|/x] /y[y|/y]";
    // Rows are told apart by the full path, so two folders both labelled "app" stay separate.
    QTest::newRow("same last segment, different paths")
        << Dirs{"/one/app", "/two/app"} << "__all__" << "__all__* __unbound__ ^/one/app[app|/one/app] /two/app[app|/two/app]";
    // The label skips the trailing separator, but the value keeps it; a trimmed "/w/app" would no
    // longer equal the filter.
    QTest::newRow("a trailing separator keeps the stored value")
        << Dirs{"/w/app/"} << "/w/app/" << "__all__ __unbound__ ^/w/app/[app|/w/app/]*";
    // A filter with no matching row must not fall back to marking "__all__".
    QTest::newRow("a stale filter selects nothing") << Dirs{"/a"} << "/gone" << "__all__ __unbound__ ^/a[a|/a]";
  }
  void rows() {
    QFETCH(Dirs, dirs);
    QFETCH(QString, filter);
    QFETCH(QString, expected);
    QCOMPARE(describe(buildDirFilterRows(dirs, filter.toStdString())), expected);
  }

  void followsTheStoreAndSetsItsFilter() {
    quorvane::desktop::test::FakeDesktopBackend backend;
    quorvane::desktop::test::FakeEnvironmentBackend env;
    env.completed = true;
    quorvane::desktop::test::ManualScheduler scheduler;
    QtPoolCalls calls;
    // Set before start() so that the first load already finds them.
    backend.conversations = {conv("conv_1", "/w/live", false), conv("conv_2", "/w/shelved", true),
                             conv("conv_3", std::nullopt, false)};
    // Locals are destroyed in reverse order, so the model goes first, then the state, then the
    // backends, calls and scheduler handed to it.
    DesktopAppState state(backend, env, calls, scheduler);
    DirFilterModel model;
    // Attached before start(), while no conversations are loaded, so the rows checked below must
    // come from following the store.
    model.setState(&state);
    state.start();
    QUORVANE_TRY_VERIFY(!state.loading());
    // Two fixed rows plus "/w/live" and "/w/shelved"; conv_3 has no folder.
    QCOMPARE(model.rowCount(), 4);  // the folder used only by an archived conversation has its row
    QCOMPARE(model.data(model.index(3), static_cast<int>(DirFilterModel::Role::value)).toString(),
             QStringLiteral("/w/shelved"));
    QVERIFY(!model.filterActive());

    // Created after loading, so it counts only the change made by choose().
    QSignalSpy active(&model, &DirFilterModel::filterActiveChanged);
    model.choose(QStringLiteral("/w/shelved"));
    QCOMPARE(state.dirFilterText(), QStringLiteral("/w/shelved"));
    QVERIFY(model.filterActive());
    QCOMPARE(active.count(), 1);
    QVERIFY(model.data(model.index(3), static_cast<int>(DirFilterModel::Role::selected)).toBool());
    model.choose(QStringLiteral("/w/shelved"));  // the selected row again: same value, nothing breaks
    QCOMPARE(state.dirFilterText(), QStringLiteral("/w/shelved"));

    // The conversation leaves: the filter stays set, no row is selected.
    backend.edit([](quorvane::desktop::test::FakeDesktopBackend& b) { b.conversations.pop_back(); b.conversations.erase(b.conversations.begin() + 1); });
    // The edit removed conv_3 from the end and then conv_2 at index 1, leaving only conv_1 for the
    // reload.
    state.refreshConversations();
    // Two fixed rows and "/w/live" remain.
    QUORVANE_TRY_COMPARE(model.rowCount(), 3);
    // The filter counts as active by its value, even when no row matches it.
    QVERIFY(model.filterActive());
    for (int i = 0; i < model.rowCount(); ++i) {
      QVERIFY(!model.data(model.index(i), static_cast<int>(DirFilterModel::Role::selected)).toBool());
    }
    // Choosing "__all__" is the way out of a filter whose folder is gone.
    model.choose(QStringLiteral("__all__"));
    QVERIFY(!model.filterActive());
    backend.releaseAll();
  }
};

QUORVANE_DESKTOP_TEST(DirFilterModelTest, Gui)
#include "dir_filter_model_test.moc"
