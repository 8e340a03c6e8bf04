// The conversation sidebar over the state store and a scripted backend: the
// rows and notices for the usual shapes of the conversation list, then the
// real Sidebar.qml on the offscreen platform: the hover rule, the clicks
// that reach the store (with the wanted pin state), a click or tap that
// comes with the pointer or was made before the actions showed (never an
// action's), the hover a row's actions take with them, collapsing a group,
// an archived row that never opens and is never active, and the spacing of
// the rows and of the filter popover.
#include <algorithm>

#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QPointingDevice>
#include <QTest>

#include "app/desktop_services.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "i18n/i18n.hpp"
#include "state/desktop_app_state.hpp"
#include "theme/drawn_gate.hpp"
#include "support/desktop_test_env.hpp"
#include "support/fake_desktop_backend.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/manual_scheduler.hpp"
#include "support/screen_check.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop::test::FakeDesktopBackend;
using quorvane::desktop_test::waitLimitMs;

using Collapsed = std::map<std::string, bool>;
using Summaries = std::vector<ConversationSummary>;

namespace {

ConversationSummary conv(const std::string& id, std::optional<std::string> dir, double updated, bool archived = false,
                         std::optional<std::string> title = std::string("Title"), const std::string& agent = "opencode") {
  ConversationSummary c;
  c.id = id;
  c.agent_id = agent;
  c.title = std::move(title);
  c.updated_at_ms = updated;
  c.workdir_override = std::move(dir);
  c.archived = archived;
  c.message_count = 3;
  return c;
}

struct Rig {
  FakeDesktopBackend backend;
  quorvane::desktop::test::FakeEnvironmentBackend env;
  quorvane::desktop::test::ManualScheduler scheduler;
  QtPoolCalls calls;
  DesktopAppState state{backend, env, calls, scheduler};

  explicit Rig(std::vector<ConversationSummary> list) {
    env.completed = true;
    backend.status.runtimeState = "online";
    backend.status.agents = {{"opencode", "OpenCode", true, true, {}, {}}};
    backend.conversations = std::move(list);
    state.start();
  }
  ~Rig() { backend.releaseAll(); }
  bool loaded() { return QTest::qWaitFor([this] { return !state.loading(); }, waitLimitMs()); }
};

/// The model's rows as "kind:key" words: G group header, C conversation,
/// A archived header, R archived row; a collapsed header as "G-".
QString shape(const SidebarModel& m) {
  QStringList out;
  for (const SidebarRow& r : m.rows()) {
    switch (r.kind) {
      case SidebarRow::Kind::groupHeader:
        out << QStringLiteral("G%1%2(%3)")
                   .arg(r.collapsed ? "-" : "", QString::fromStdString(r.groupKey))
                   .arg(r.itemCount);
        break;
      case SidebarRow::Kind::conversation: out << "C" + QString::fromStdString(r.conversationId); break;
      case SidebarRow::Kind::archivedHeader: out << QStringLiteral("A(%1)").arg(r.itemCount); break;
      case SidebarRow::Kind::archivedConversation: out << "R" + QString::fromStdString(r.conversationId); break;
    }
  }
  return out.join(' ');
}

QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name && item->isVisible()) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

QPoint centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

/// Whether `row` shows its actions and they take clicks: a frame has shown
/// them where they stand.
bool actionsReady(QQuickItem* row) {
  QQuickItem* actions = findItem(row, QStringLiteral("rowActions"));
  return actions != nullptr && actions->isEnabled();
}

/// The pointer arriving at `at` together with a click: the move, the press
/// and the release handed to the window as the platform hands them, one
/// after another with no frame between them (a jump of the pointer, an
/// automated click).
void clickWithThePointer(QQuickWindow& window, QPoint at) {
  const QPointF global = window.mapToGlobal(QPointF(at));
  int& stamp = QTest::lastMouseTimestamp;
  qt_handleMouseEvent(&window, at, global, Qt::NoButton, Qt::NoButton, QEvent::MouseMove, {}, stamp += 20);
  qt_handleMouseEvent(&window, at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {}, ++stamp);
  qt_handleMouseEvent(&window, at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, {}, ++stamp);
  stamp += QTest::mouseDoubleClickInterval;
}

/// The pointer moved to `at`, stamped as made at `stamp` (milliseconds of
/// the monotonic clock, as a display server stamps it).
void moveWithStamp(QQuickWindow& window, QPoint at, int stamp) {
  qt_handleMouseEvent(&window, at, window.mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton, QEvent::MouseMove,
                      {}, stamp);
}

/// A press and a release at `at`, the press stamped as made at `stamp`.
void clickWithStamp(QQuickWindow& window, QPoint at, int stamp) {
  const QPointF global = window.mapToGlobal(QPointF(at));
  qt_handleMouseEvent(&window, at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {}, stamp);
  qt_handleMouseEvent(&window, at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, {}, stamp + 1);
}

/// Sidebar.qml in a window 220 wide, over the rig's store.
struct SidebarWindow {
  quorvane::test::DesktopTestServices services;
  QQuickView view;

  bool load(DesktopAppState& state, BackgroundCalls& calls) {
    services.i18n().setLangMode(I18n::LangMode::En);
    services.services().appState = &state;
    services.services().calls = &calls;
    services.attach(*view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(220, 700);
    view.setSource(QUrl(QStringLiteral("qrc:/Quorvane/Desktop/chat/qml/Sidebar.qml")));
    if (view.status() != QQuickView::Ready) {
      for (const auto& e : view.errors()) qWarning() << e.toString();
      return false;
    }
    view.show();
    return QTest::qWaitForWindowExposed(&view, waitLimitMs());
  }
  QQuickItem* root() const { return view.rootObject(); }
};

/// Scene y of the top and of the bottom of `item`.
double top(QQuickItem* item) { return item->mapToScene(QPointF(0, 0)).y(); }
double bottom(QQuickItem* item) { return item->mapToScene(QPointF(0, item->height())).y(); }

}  // namespace

class SidebarTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QGuiApplication::setQuitOnLastWindowClosed(false); }

  void rows_data() {
    QTest::addColumn<Summaries>("list");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<Collapsed>("collapsed");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<SidebarNotice>("notice");
    constexpr SidebarNotice none = SidebarNotice::None;
    constexpr SidebarNotice empty = SidebarNotice::NoConversations;
    constexpr SidebarNotice filtered = SidebarNotice::FilterEmpty;
    using C = Collapsed;
    QTest::newRow("no conversations") << Summaries{} << "__all__" << C{} << "" << empty;
    QTest::newRow("only archived")
        << Summaries{conv("conv_1", "/w/a", 1, true), conv("conv_2", std::nullopt, 2, true)} << "__all__" << C{}
        << "A(2) Rconv_1 Rconv_2" << empty;
    QTest::newRow("a filter with no match keeps the archive")
        << Summaries{conv("conv_1", "/w/a", 1), conv("conv_2", "/w/z", 2, true)} << "/w/z" << C{}
        << "A(1) Rconv_2" << filtered;
    QTest::newRow("the unbound group comes last")
        << Summaries{conv("conv_1", std::nullopt, 9), conv("conv_2", "/w/a", 1)} << "__all__" << C{}
        << "G/w/a(1) Cconv_2 G__unbound__(1) Cconv_1" << none;
    QTest::newRow("a collapsed header keeps its count")
        << Summaries{conv("conv_1", "/w/a", 2), conv("conv_2", "/w/a", 1), conv("conv_3", "/w/b", 0)} << "__all__"
        << C{{"/w/a", true}} << "G-/w/a(2) G/w/b(1) Cconv_3" << none;
    QTest::newRow("the unbound filter")
        << Summaries{conv("conv_1", std::nullopt, 2), conv("conv_2", "/w/a", 1)} << "__unbound__" << C{}
        << "G__unbound__(1) Cconv_1" << none;
  }
  void rows() {
    QFETCH(Summaries, list);
    QFETCH(QString, filter);
    QFETCH(Collapsed, collapsed);
    QFETCH(QString, expected);
    QFETCH(SidebarNotice, notice);
    Rig rig(list);
    QVERIFY(rig.loaded());
    rig.state.setDirFilterText(filter);
    for (const auto& [key, value] : collapsed) rig.state.setGroupCollapsed(QString::fromStdString(key), value);
    QCOMPARE(shape(*rig.state.sidebarModel()), expected);
    QCOMPARE(rig.state.sidebarNotice(), notice);
  }

  void rowsCarryNamesCountsAndTitles() {
    Rig rig({conv("conv_1", std::nullopt, 3, false, std::nullopt), conv("conv_2", std::nullopt, 2, false, ""),
             conv("conv_3", std::nullopt, 1, false, "T", "mystery")});
    QVERIFY(rig.loaded());
    const auto& rows = rig.state.sidebarModel()->rows();
    QCOMPARE(rows.size(), std::size_t(4));
    QCOMPARE(rows[1].hasTitle, false);  // no title: "(untitled)"
    QCOMPARE(rows[2].hasTitle, true);   // an empty title stays empty
    QCOMPARE(rows[2].label, std::string());
    QCOMPARE(rows[1].agentName, std::string("OpenCode"));
    QCOMPARE(rows[3].agentName, std::string("mystery"));  // an agent the status does not name
    QCOMPARE(rows[1].messageCount, std::int64_t(3));
  }

  // --- The view -------------------------------------------------------------

  // Every row keeps 4 free at its trailing edge, hovered or not; the filter
  // popover keeps 2 between all its items, the divider and the section
  // title among them.
  void rowPaddingAndFilterSpacing() {
    Rig rig({conv("conv_1", "/w/app", 2), conv("conv_2", std::nullopt, 1)});
    QVERIFY(rig.loaded());
    SidebarWindow window;
    QVERIFY(window.load(rig.state, rig.calls));
    QQuickItem* root = window.root();

    QQuickItem* row = findItem(root, QStringLiteral("row:conv_1"));
    QVERIFY(row);
    const auto rightInRow = [row](QQuickItem* item) { return item->mapToItem(row, QPointF(item->width(), 0)).x(); };
    QQuickItem* open = findItem(row, QStringLiteral("openButton"));
    QUORVANE_TRY_COMPARE(rightInRow(open), row->width() - 4);
    QTest::mouseMove(&window.view, centre(row));
    QUORVANE_TRY_COMPARE(root->property("hoveredConversation").toString(), QStringLiteral("conv_1"));
    QQuickItem* actions = findItem(row, QStringLiteral("rowActions"));
    QVERIFY(actions);
    QUORVANE_TRY_COMPARE(rightInRow(actions), row->width() - 4);
    QCOMPARE(rightInRow(open) + 4, actions->mapToItem(row, QPointF(0, 0)).x());

    QTest::mouseClick(&window.view, Qt::LeftButton, {}, centre(findItem(root, QStringLiteral("dirFilterMenu"))));
    QQuickItem* content = window.view.contentItem();
    QQuickItem* folder = nullptr;
    QUORVANE_TRY_VERIFY((folder = findItem(content, QStringLiteral("dirFilterRow:/w/app"))) != nullptr);
    const QList<QQuickItem*> items{findItem(content, QStringLiteral("dirFilterRow:__all__")),
                                   findItem(content, QStringLiteral("dirFilterRow:__unbound__")),
                                   findItem(content, QStringLiteral("dirFilterDivider")),
                                   findItem(content, QStringLiteral("dirFilterSection")), folder};
    for (QQuickItem* item : items) QVERIFY(item);
    for (int i = 1; i < items.size(); ++i) {
      QUORVANE_TRY_COMPARE(top(items[i]) - bottom(items[i - 1]), 2.0);
    }
    // The divider keeps 4 above and below its line.
    QCOMPARE(items[2]->height(), 9.0);
  }

  // A group header: its label padded 6 left and right and 4 above and
  // below its tallest part; that rectangle is the hover highlight and takes
  // clicks, the header's 6 above it takes neither.
  void groupHeaderPaddingAndClickArea() {
    Rig rig({conv("conv_1", "/w/app", 2), conv("conv_2", "/w/app", 1)});
    QVERIFY(rig.loaded());
    SidebarWindow window;
    QVERIFY(window.load(rig.state, rig.calls));
    QQuickItem* root = window.root();
    const QString name = QStringLiteral("group:/w/app");
    QQuickItem* group = findItem(root, name);
    QVERIFY(group);
    QQuickItem* highlight = findItem(group, QStringLiteral("groupHighlight"));
    auto* label = group->property("contentItem").value<QQuickItem*>();
    QVERIFY(highlight && label);
    QUORVANE_TRY_VERIFY(label->width() > 0);

    const QRectF header = group->mapRectToScene(QRectF(0, 0, group->width(), group->height()));
    const QRectF lit = highlight->mapRectToScene(QRectF(0, 0, highlight->width(), highlight->height()));
    const QRectF inner = label->mapRectToScene(QRectF(0, 0, label->width(), label->height()));
    QCOMPARE(lit.top() - header.top(), 6.0);
    QCOMPARE(lit.bottom(), header.bottom());
    QCOMPARE(lit.left(), header.left());
    QCOMPARE(lit.right(), header.right());
    QCOMPARE(inner.left() - lit.left(), 6.0);
    QCOMPARE(lit.right() - inner.right(), 6.0);
    QCOMPARE(inner.top() - lit.top(), 4.0);
    QCOMPARE(lit.bottom() - inner.bottom(), 4.0);
    // The label is as tall as its tallest part, no taller.
    double tallest = 0;
    for (QQuickItem* part : label->childItems()) tallest = std::max(tallest, part->height());
    QCOMPARE(label->height(), tallest);

    const auto collapsed = [&rig] {
      const auto& groups = rig.state.collapsedGroups();
      const auto it = groups.find("/w/app");
      return it != groups.end() && it->second;
    };
    const int x = int(lit.center().x());
    const QPoint inset(x, int(header.top()) + 3);
    const QPoint edge(x, int(lit.top()) + 1);
    QTest::mouseMove(&window.view, inset);
    QTest::qWait(0);
    QVERIFY(!group->property("hovered").toBool());
    QVERIFY(!highlight->property("hovering").toBool());
    QTest::mouseClick(&window.view, Qt::LeftButton, {}, inset);
    QVERIFY(!collapsed());
    QTest::mouseMove(&window.view, edge);
    QUORVANE_TRY_VERIFY(group->property("hovered").toBool());
    QVERIFY(highlight->property("hovering").toBool());
    QTest::mouseClick(&window.view, Qt::LeftButton, {}, edge);
    QVERIFY(collapsed());
  }

  // A message into a conversation far down the list moves its row to the
  // top of its group; the list the user scrolled stays where it was.
  void reorderKeepsTheScrollPosition() {
    Summaries list;
    for (int i = 0; i < 40; ++i) list.push_back(conv("conv_" + std::to_string(i), "/w/app", 100 - i));
    Rig rig(list);
    QVERIFY(rig.loaded());
    SidebarWindow window;
    QVERIFY(window.load(rig.state, rig.calls));
    QQuickItem* root = window.root();
    auto* sidebarList = qobject_cast<QQuickItem*>(root->findChild<QObject*>(QStringLiteral("sidebarList")));
    QVERIFY(sidebarList);
    QUORVANE_TRY_VERIFY(sidebarList->property("contentHeight").toDouble() > sidebarList->height() + 400);
    // The user scrolled the list down by a few rows.
    sidebarList->setProperty("contentY", sidebarList->property("originY").toDouble() + 300);
    QCOMPARE(sidebarList->property("contentY").toDouble(), sidebarList->property("originY").toDouble() + 300);
    const double scrolled = sidebarList->property("contentY").toDouble();

    SidebarModel* model = rig.state.sidebarModel();
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy moves(model, &QAbstractItemModel::rowsMoved);
    rig.backend.edit([](FakeDesktopBackend& b) {
      b.conversations[30].updated_at_ms = 200;
      std::rotate(b.conversations.begin(), b.conversations.begin() + 30, b.conversations.begin() + 31);
    });
    rig.state.refreshConversations();
    QUORVANE_TRY_COMPARE(QString::fromStdString(model->rows().at(1).conversationId), QStringLiteral("conv_30"));
    QCOMPARE(resets.count(), 0);
    QCOMPARE(moves.count(), 1);
    sidebarList->ensurePolished();
    QCOMPARE(sidebarList->property("contentY").toDouble(), scrolled);
    QVERIFY(sidebarList->property("contentY").toDouble() > sidebarList->property("originY").toDouble());
  }

  // The card's content starts at the card's own edge (New Chat 8 in from
  // it, under the 36-high brand row), and its translucent border is seen
  // over the card's fill: #E3DACF at half opacity over #FEFDFB.
  void cardGeometryAndBorder() {
    Rig rig({conv("conv_1", "/w/app", 5)});
    QVERIFY(rig.loaded());
    SidebarWindow window;
    QVERIFY(window.load(rig.state, rig.calls));
    QQuickItem* card = findItem(window.root(), QStringLiteral("sidebarCard"));
    QQuickItem* newChat = findItem(window.root(), QStringLiteral("newChatButton"));
    const QPointF cardAt = card->mapToScene(QPointF(0, 0));
    QCOMPARE(cardAt, QPointF(8, 4));
    QUORVANE_TRY_COMPARE(newChat->mapToScene(QPointF(0, 0)), cardAt + QPointF(8, 36 + 8));
    QVERIFY(quorvane::desktop::test::waitForStillWindow(window.view));
    const QImage image = window.view.grabWindow();
    const QColor border = image.pixelColor(8, 350);
    const QColor wanted(0xF1, 0xEC, 0xE5);
    QVERIFY2(qAbs(border.red() - wanted.red()) <= 2 && qAbs(border.green() - wanted.green()) <= 2 &&
                 qAbs(border.blue() - wanted.blue()) <= 2,
             qPrintable(border.name()));
  }

  // Archiving or deleting the row under the pointer takes its hover and its
  // actions away at once; the pointer does not have to move first.
  void aRowArchivedOrDeletedUnderThePointerLosesItsHover() {
    Rig rig({conv("conv_1", "/w/app", 5), conv("conv_2", "/w/app", 4), conv("conv_9", "/w/old", 1, true)});
    QVERIFY(rig.loaded());
    SidebarWindow window;
    QVERIFY(window.load(rig.state, rig.calls));
    QQuickView& view = window.view;
    QQuickItem* root = window.root();

    QQuickItem* row = findItem(root, QStringLiteral("row:conv_2"));
    QVERIFY(row);
    QTest::mouseMove(&view, centre(row));
    QUORVANE_TRY_COMPARE(root->property("hoveredConversation").toString(), QStringLiteral("conv_2"));
    QUORVANE_TRY_VERIFY(actionsReady(row));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre(findItem(row, QStringLiteral("archiveAction"))));
    QCOMPARE(root->property("hoveredConversation").toString(), QString());
    QVERIFY(!row->property("hovered").toBool());
    QVERIFY(findItem(root, QStringLiteral("rowActions")) == nullptr);
    QUORVANE_TRY_COMPARE(rig.backend.count("setConversationArchived conv_2 true"), 1);

    QQuickItem* archived = findItem(root, QStringLiteral("archived:conv_9"));
    QVERIFY(archived);
    QTest::mouseMove(&view, centre(archived));
    QUORVANE_TRY_COMPARE(root->property("hoveredConversation").toString(), QStringLiteral("conv_9"));
    QUORVANE_TRY_VERIFY(actionsReady(archived));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre(findItem(archived, QStringLiteral("deleteAction"))));
    QCOMPARE(root->property("hoveredConversation").toString(), QString());
    QVERIFY(findItem(root, QStringLiteral("rowActions")) == nullptr);
    QUORVANE_TRY_COMPARE(rig.backend.count("deleteConversation conv_9"), 1);
  }

  // Restoring a row under the pointer: the restored row, now at the top of
  // its group, shows neither the hover fill nor the actions; the pointer
  // has to enter a row again for that.
  void aRestoredRowLeavesItsHoverBehind() {
    // Restored, the row joins its group above the archived section, away
    // from the pointer.
    Rig rig({conv("conv_1", "/w/app", 5), conv("conv_2", "/w/app", 4), conv("conv_9", "/w/app", 1, true),
             conv("conv_8", "/w/app", 0.5, true)});
    rig.backend.keepsConversations = true;
    for (const char* id : {"conv_1", "conv_2", "conv_9", "conv_8"}) rig.backend.details[id] = {};
    QVERIFY(rig.loaded());
    SidebarWindow window;
    QVERIFY(window.load(rig.state, rig.calls));
    QQuickView& view = window.view;
    QQuickItem* root = window.root();

    QQuickItem* archived = findItem(root, QStringLiteral("archived:conv_9"));
    QVERIFY(archived);
    QTest::mouseMove(&view, centre(archived));
    QUORVANE_TRY_VERIFY(actionsReady(archived));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre(findItem(archived, QStringLiteral("restoreAction"))));
    QCOMPARE(root->property("hoveredConversation").toString(), QString());
    QQuickItem* restored = nullptr;
    QUORVANE_TRY_VERIFY((restored = findItem(root, QStringLiteral("row:conv_9"))) != nullptr);
    QUORVANE_TRY_VERIFY(findItem(root, QStringLiteral("archived:conv_9")) == nullptr);
    QVERIFY(!restored->property("hovered").toBool());
    QCOMPARE(findItem(restored, QStringLiteral("rowBackground"))->property("color").value<QColor>().alpha(), 0);
    QVERIFY(findItem(root, QStringLiteral("rowActions")) == nullptr);
    QCOMPARE(rig.backend.count("setConversationArchived conv_9 false"), 1);
  }

  // A click that comes with the pointer onto a row never hovered (a jump
  // of the pointer, an automated click, a tap on a touch screen): the
  // actions it would show are not yet drawn, so it never archives or
  // deletes. On the title it opens the row (an archived row's does
  // nothing); at the trailing edge, where the actions then show, too. Once
  // a frame has shown them there, a click there is theirs.
  void aClickThatComesWithThePointerNeverActs_data() {
    QTest::addColumn<bool>("archived");
    QTest::addColumn<QString>("where");  // "title": near the row's leading edge; "trailing": over the last action
    QTest::addColumn<QString>("how");
    for (const char* how : {"click", "tap"}) {
      for (const char* where : {"title", "trailing"}) {
        for (bool archived : {false, true}) {
          QTest::newRow(qPrintable(QStringLiteral("%1 %2, %3").arg(archived ? "archived" : "open", where, how)))
              << archived << QString::fromLatin1(where) << QString::fromLatin1(how);
        }
      }
    }
    // The press is made as the pointer arrives and waits in the queue while
    // the frame that shows the actions goes to the screen: handled after
    // it, it still reaches the title.
    for (bool archived : {false, true}) {
      QTest::newRow(qPrintable(QStringLiteral("%1 trailing, queued click").arg(archived ? "archived" : "open")))
          << archived << QStringLiteral("trailing") << QStringLiteral("queued click");
    }
  }
  void aClickThatComesWithThePointerNeverActs() {
    QFETCH(bool, archived);
    QFETCH(QString, where);
    QFETCH(QString, how);
    Rig rig({conv("conv_1", "/w/app", 5, false, std::string("Delta fivehundred")),
             conv("conv_9", "/w/old", 1, true, std::string("Old one"))});
    QVERIFY(rig.loaded());
    SidebarWindow window;
    QVERIFY(window.load(rig.state, rig.calls));
    QQuickView& view = window.view;
    QQuickItem* root = window.root();
    const QString id = archived ? QStringLiteral("conv_9") : QStringLiteral("conv_1");
    QQuickItem* row = findItem(root, (archived ? "archived:" : "row:") + id);
    QVERIFY(row);
    QVERIFY(quorvane::desktop::test::waitForStillWindow(view));
    QCOMPARE(root->property("hoveredConversation").toString(), QString());
    // The last action, 22 wide, ends 4 before the row's trailing edge.
    QQuickItem* title = findItem(row, QStringLiteral("rowTitle"));
    QVERIFY(title);
    const double titleMiddle = title->mapToItem(row, QPointF(0, title->height() / 2)).y();
    const QPoint at = row->mapToScene(QPointF(where == "title" ? 20 : row->width() - 4 - 11, titleMiddle)).toPoint();
    rig.backend.clearCalls();
    if (how == "tap") {
      static QPointingDevice* screen = QTest::createTouchDevice();
      QTest::touchEvent(&view, screen).press(0, at).commit(false);
      QTest::touchEvent(&view, screen).release(0, at).commit(false);
    } else if (how == "queued click") {
      const auto made = static_cast<int>(DrawnGate::monotonicMs());
      moveWithStamp(view, at, made);
      QUORVANE_TRY_VERIFY(actionsReady(row));
      clickWithStamp(view, at, made);
    } else {
      clickWithThePointer(view, at);
    }
    rig.calls.waitForDone();
    QCOMPARE(rig.backend.count("setConversationArchived " + id.toStdString() + " true"), 0);
    QCOMPARE(rig.backend.count("deleteConversation " + id.toStdString()), 0);
    QCOMPARE(rig.backend.count("togglePinConversation " + id.toStdString() + " true"), 0);
    QCOMPARE(rig.backend.count("setConversationArchived " + id.toStdString() + " false"), 0);
    QCOMPARE(rig.state.hasActiveConvId(), !archived);
    if (!archived) QCOMPARE(rig.state.activeConvIdText(), id);
    QVERIFY(findItem(root, (archived ? "archived:" : "row:") + id) != nullptr);
    if (how == "tap") return;

    // The pointer rests: once drawn at the trailing edge, the actions take
    // the click there, and the title still opens.
    QUORVANE_TRY_VERIFY(actionsReady(row));
    QQuickItem* last = findItem(row, archived ? QStringLiteral("deleteAction") : QStringLiteral("archiveAction"));
    QVERIFY(last);
    QCOMPARE(last->mapToScene(QPointF(last->width(), 0)).x(), row->mapToScene(QPointF(row->width() - 4, 0)).x());
    if (how == "queued click") {
      clickWithStamp(view, centre(last), static_cast<int>(DrawnGate::monotonicMs()));
    } else {
      QTest::mouseClick(&view, Qt::LeftButton, {}, centre(last));
    }
    QUORVANE_TRY_COMPARE(rig.backend.count(archived ? "deleteConversation conv_9" : "setConversationArchived conv_1 true"), 1);
  }

  void viewRulesAndClicks() {
    Summaries list{conv("conv_1", "/w/app", 5, false, std::string("First")), conv("conv_2", "/w/app", 4),
                   conv("conv_3", std::nullopt, 3), conv("conv_9", "/w/old", 1, true, std::string("Old"))};
    list[0].is_pinned = true;
    Rig rig(list);
    QVERIFY(rig.loaded());
    SidebarWindow window;
    QVERIFY(window.load(rig.state, rig.calls));
    QQuickView& view = window.view;
    QQuickItem* root = window.root();

    // Hover: entering B after A, then leaving A, keeps B.
    QMetaObject::invokeMethod(root, "rowEntered", Q_ARG(QVariant, QStringLiteral("conv_1")));
    QMetaObject::invokeMethod(root, "rowEntered", Q_ARG(QVariant, QStringLiteral("conv_2")));
    QMetaObject::invokeMethod(root, "rowLeft", Q_ARG(QVariant, QStringLiteral("conv_1")));
    QCOMPARE(root->property("hoveredConversation").toString(), QStringLiteral("conv_2"));
    QMetaObject::invokeMethod(root, "rowLeft", Q_ARG(QVariant, QStringLiteral("conv_2")));
    QCOMPARE(root->property("hoveredConversation").toString(), QString());

    // The pointer over a row shows its actions; only that row's.
    QQuickItem* row1 = findItem(root, QStringLiteral("row:conv_1"));
    QVERIFY(row1);
    QTest::mouseMove(&view, centre(row1));
    QUORVANE_TRY_COMPARE(root->property("hoveredConversation").toString(), QStringLiteral("conv_1"));
    QUORVANE_TRY_VERIFY(actionsReady(row1));
    QCOMPARE(findItem(row1, QStringLiteral("pinGlyph")) != nullptr, true);
    QQuickItem* pin = findItem(row1, QStringLiteral("pinAction"));
    QVERIFY(pin);
    QCOMPARE(pin->property("tooltip").toString(), QStringLiteral("Unpin"));
    QVERIFY(findItem(findItem(root, QStringLiteral("row:conv_2")), QStringLiteral("pinAction")) == nullptr);
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre(pin));
    QUORVANE_TRY_COMPARE(rig.backend.count("togglePinConversation conv_1 false"), 1);
    QQuickItem* archive = findItem(row1, QStringLiteral("archiveAction"));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre(archive));
    QUORVANE_TRY_COMPARE(rig.backend.count("setConversationArchived conv_1 true"), 1);

    // Opening a row: it becomes the active one; New Chat loses its fill.
    QQuickItem* newChat = findItem(root, QStringLiteral("newChatButton"));
    QVERIFY(newChat->property("draftOpen").toBool());
    QQuickItem* row2 = findItem(root, QStringLiteral("row:conv_2"));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre(findItem(row2, QStringLiteral("openButton"))));
    QUORVANE_TRY_COMPARE(rig.backend.count("activateConversation conv_2"), 1);
    QVERIFY(row2->property("active").toBool());
    QVERIFY(!newChat->property("draftOpen").toBool());
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre(newChat));
    QVERIFY(!rig.state.hasActiveConvId());

    // An archived row: the click does nothing, the open conversation never
    // makes it active; its actions restore and delete.
    QQuickItem* old = findItem(root, QStringLiteral("archived:conv_9"));
    QVERIFY(old);
    rig.backend.clearCalls();
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre(findItem(old, QStringLiteral("openButton"))));
    QTest::qWait(0);
    QVERIFY(!rig.state.hasActiveConvId());
    QCOMPARE(rig.backend.count("activateConversation conv_9"), 0);
    rig.state.openConversation(QStringLiteral("conv_9"));
    QVERIFY(!old->property("active").toBool());
    QTest::mouseMove(&view, centre(old));
    QUORVANE_TRY_COMPARE(root->property("hoveredConversation").toString(), QStringLiteral("conv_9"));
    QUORVANE_TRY_VERIFY(actionsReady(old));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre(findItem(old, QStringLiteral("restoreAction"))));
    QUORVANE_TRY_COMPARE(rig.backend.count("setConversationArchived conv_9 false"), 1);
    // Restore takes the row's hover (the fake keeps it archived): the
    // pointer comes back for the delete action.
    QTest::mouseMove(&view, centre(findItem(root, QStringLiteral("settingsButton"))));
    QTest::mouseMove(&view, centre(old));
    QUORVANE_TRY_VERIFY(actionsReady(old));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre(findItem(old, QStringLiteral("deleteAction"))));
    QUORVANE_TRY_COMPARE(rig.backend.count("deleteConversation conv_9"), 1);

    // A group header flips its collapsed state; the count stays.
    QQuickItem* group = findItem(root, QStringLiteral("group:/w/app"));
    QVERIFY(group);
    QCOMPARE(group->property("tooltip").toString(), QStringLiteral("/w/app (click to collapse/expand)"));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre(group));
    QCOMPARE(rig.state.collapsedGroups().at("/w/app"), true);
    QUORVANE_TRY_VERIFY(findItem(root, QStringLiteral("row:conv_2")) == nullptr);
    group = findItem(root, QStringLiteral("group:/w/app"));
    QCOMPARE(findItem(group, QStringLiteral("groupCount"))->property("text").toString(), QStringLiteral("2"));
    QCOMPARE(findItem(group, QStringLiteral("chevron"))->rotation(), -90.0);
    QCOMPARE(findItem(root, QStringLiteral("group:__unbound__"))->property("title").toString(),
             QStringLiteral("Unbound Directory"));

    // Settings & Pairing opens the settings and leaves the section alone.
    rig.state.setSettingsSectionText(QStringLiteral("machine"));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre(findItem(root, QStringLiteral("settingsButton"))));
    QVERIFY(rig.state.settingsOpen());
    QCOMPARE(rig.state.settingsSectionText(), QStringLiteral("machine"));
    QQuickItem* brandState = findItem(root, QStringLiteral("brandState"));
    QCOMPARE(brandState->property("text").toString(), QStringLiteral("ONLINE"));
    // The runtime dot stands 4 before the state text, centred on its line.
    QQuickItem* dot = findItem(root, QStringLiteral("brandStateRow"))->childItems().first();
    QCOMPARE(brandState->mapToScene(QPointF(0, 0)).x() - dot->mapToScene(QPointF(dot->width(), 0)).x(), 4.0);
    QCOMPARE(dot->mapToScene(QPointF(0, dot->height() / 2)).y(),
             brandState->mapToScene(QPointF(0, brandState->height() / 2)).y());
  }
};

QUORVANE_DESKTOP_TEST(SidebarTest, Gui)
#include "sidebar_test.moc"
