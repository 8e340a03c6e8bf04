// A line of texts while it goes: its children are unparented by the item
// underneath after the row itself is gone, and what they signal then must
// not reach the row.
#include <QtQuick/QQuickItem>
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_main.hpp"
#include "theme/text_row_item.hpp"

using namespace quorvane::desktop;

namespace {

/// A row that says when its own destruction has begun: everything the row
/// does after that runs on an object that is no longer a row.
class DyingRow : public TextRowItem {
 public:
  explicit DyingRow(bool* dying) : dying_(dying) {}
  ~DyingRow() override { *dying_ = true; }

 private:
  bool* dying_;
};

}  // namespace

class TextRowItemTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void aRowThatGoesHearsNothingFromItsChildren() {
    bool dying = false;
    auto* row = new DyingRow(&dying);
    row->setSpacing(8);
    for (int i = 0; i < 3; ++i) {
      auto* child = new QQuickItem(row);  // owned by the row, as QML makes them
      child->setParentItem(row);
      child->setImplicitWidth(40 + i);
      child->setImplicitHeight(20);
      child->setHeight(20);
      // As a text bound to its parent does, a child changes its size when
      // it loses the row.
      QObject::connect(child, &QQuickItem::parentChanged, child,
                       [child] { child->setImplicitWidth(child->implicitWidth() + 1); });
    }
    QCOMPARE(row->naturalWidth(), 40 + 41 + 42 + 2 * 8.0);

    int heardWhileDying = 0;
    QObject::connect(row, &TextRowItem::naturalWidthChanged, [&] {
      if (dying) ++heardWhileDying;
    });
    delete row;
    QVERIFY(dying);
    QCOMPARE(heardWhileDying, 0);
  }

  void aChildTakenAwayIsNoLongerWatched() {
    TextRowItem row;
    QQuickItem kept(&row);
    kept.setParentItem(&row);
    kept.setImplicitWidth(30);
    QQuickItem taken;
    taken.setParentItem(&row);
    taken.setImplicitWidth(50);
    QCOMPARE(row.naturalWidth(), 30 + 50 + 0.0);

    taken.setParentItem(nullptr);
    QCOMPARE(row.naturalWidth(), 30.0);
    int heard = 0;
    QObject::connect(&row, &TextRowItem::naturalWidthChanged, [&] { ++heard; });
    taken.setImplicitWidth(500);
    QCOMPARE(heard, 0);
    kept.setImplicitWidth(35);
    QCOMPARE(row.naturalWidth(), 35.0);
    QCOMPARE(heard, 1);
  }
};

QUORVANE_DESKTOP_TEST(TextRowItemTest, Gui)
#include "text_row_item_test.moc"
