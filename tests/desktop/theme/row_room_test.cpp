// How a line of texts shares its width: whole texts while it has room, then
// the lower orders first, the longest of a group first, down to floors;
// flexible gaps take what is left.
#include <QtCore/QRandomGenerator>
#include <QtTest/QtTest>

#include <numeric>

#include "desktop/support/desktop_test_main.hpp"
#include "theme/row_room.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

using Texts = std::vector<RoomText>;
Q_DECLARE_METATYPE(Texts)

namespace {

/// A text that keeps its width.
RoomText fixed(double width) { return {width, width, 0, false}; }
/// A text that gives way in `order`, down to `floor`.
RoomText cut(double width, double floor, int order) { return {width, floor, order, false}; }
RoomText filler() { return {0, 0, 0, true}; }

}  // namespace

class RowRoomTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void widths_data() {
    QTest::addColumn<double>("room");
    QTest::addColumn<Texts>("texts");
    QTest::addColumn<QList<double>>("widths");
    // Spacing 8 in every row.
    // A provider's meta line: a base URL (first to give way), a package
    // badge, the key badge that never gives way.
    const Texts meta{cut(200, 48, 0), cut(120, 28, 1), fixed(50)};
    QTest::newRow("room to spare") << 500.0 << meta << QList<double>{200, 120, 50};
    QTest::newRow("exact fit") << 386.0 << meta << QList<double>{200, 120, 50};
    QTest::newRow("one pixel short: the URL gives it") << 385.0 << meta << QList<double>{199, 120, 50};
    QTest::newRow("fractional room: whole pixels that fit") << 385.6 << meta << QList<double>{199, 120, 50};
    QTest::newRow("the URL to its floor before the badge gives") << 234.0 << meta << QList<double>{48, 120, 50};
    QTest::newRow("then the badge") << 200.0 << meta << QList<double>{48, 86, 50};
    QTest::newRow("floors reached: the rest is the caller's") << 100.0 << meta << QList<double>{48, 28, 50};
    // A name line: the title and the key badge give way together.
    QTest::newRow("a short title beside a long key stays whole")
        << 200.0 << Texts{cut(60, 40, 1), cut(300, 28, 1)} << QList<double>{60, 132};
    QTest::newRow("a long title beside a short key: the key stays whole")
        << 200.0 << Texts{cut(300, 40, 1), cut(60, 28, 1)} << QList<double>{132, 60};
    QTest::newRow("two long ones are cut to one width")
        << 208.0 << Texts{cut(300, 40, 1), cut(250, 28, 1)} << QList<double>{100, 100};
    QTest::newRow("a floor holds while the other gives")
        << 76.0 << Texts{cut(300, 40, 1), cut(250, 28, 1)} << QList<double>{40, 28};
    QTest::newRow("unequal floors: the longer floor stays, the other goes on")
        << 82.0 << Texts{cut(300, 40, 1), cut(250, 28, 1)} << QList<double>{40, 34};
    QTest::newRow("a floor above the width keeps the width") << 10.0 << Texts{cut(30, 40, 0)} << QList<double>{30};
    QTest::newRow("fixed texts never give") << 10.0 << Texts{fixed(30), fixed(20)} << QList<double>{30, 20};
    QTest::newRow("no texts") << 100.0 << Texts{} << QList<double>{};
    // A tool's head line: name, flexible gap, installed mark (its version
    // gives way first).
    const Texts head{cut(80, 48, 1), filler(), cut(160, 100, 0)};
    QTest::newRow("the gap takes what is left") << 300.0 << head << QList<double>{80, 44, 160};
    QTest::newRow("no room left: the gap is empty") << 256.0 << head << QList<double>{80, 0, 160};
    QTest::newRow("the mark gives first") << 216.0 << head << QList<double>{80, 0, 120};
    QTest::newRow("then the name") << 170.0 << head << QList<double>{54, 0, 100};
    QTest::newRow("two gaps share the rest")
        << 100.0 << Texts{filler(), fixed(40), filler()} << QList<double>{22, 40, 22};
  }
  void widths() {
    QFETCH(double, room);
    QFETCH(Texts, texts);
    QFETCH(QList<double>, widths);
    const std::vector<double> got = shareRoom(room, texts, 8);
    QCOMPARE(QList<double>(got.begin(), got.end()), widths);
  }

  // Whatever the room: each width lies between its floor and its natural
  // width, and the line fits the room whenever its floors do. Random lines
  // from a fixed seed.
  void boundsHold() {
    QRandomGenerator random(72);
    for (int round = 0; round < 2000; ++round) {
      Texts texts;
      const int count = random.bounded(1, 6);
      for (int i = 0; i < count; ++i) {
        const double natural = random.bounded(1, 400);
        const bool gives = random.bounded(3) != 0;
        texts.push_back(gives ? cut(natural, random.bounded(0, 60), random.bounded(3)) : fixed(natural));
      }
      const double room = random.bounded(0, 900);
      const std::vector<double> got = shareRoom(room, texts, 8);
      QCOMPARE(got.size(), texts.size());
      double floors = 8.0 * (count - 1);
      double naturals = floors;
      for (size_t i = 0; i < texts.size(); ++i) {
        const double low = std::min(texts[i].floor, texts[i].natural);
        floors += low;
        naturals += texts[i].natural;
        QVERIFY2(got[i] >= low && got[i] <= texts[i].natural, qPrintable(QString("round %1 text %2").arg(round).arg(i)));
      }
      const double used = std::accumulate(got.begin(), got.end(), 8.0 * (count - 1));
      if (naturals <= room) {
        QCOMPARE(used, naturals);
      } else if (floors <= room) {
        QVERIFY2(used <= room && used > room - count, qPrintable(QString("round %1: %2 of %3").arg(round).arg(used).arg(room)));
      } else {
        QCOMPARE(used, floors);
      }
    }
  }
};

QUORVANE_DESKTOP_TEST(RowRoomTest, Appless)
#include "row_room_test.moc"
