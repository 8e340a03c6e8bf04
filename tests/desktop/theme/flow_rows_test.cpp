// The flow layout's row rules, size and placement.
#include <QtTest/QtTest>

#include <limits>

#include "desktop/support/desktop_test_main.hpp"
#include "theme/flow_rows.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

using Sizes = std::vector<FlowChildSize>;
using Rows = QList<QList<int>>;
// Rows needs no such line: Qt registers a QList of a known type by itself, but not a std::vector
// of the layout's own struct.
Q_DECLARE_METATYPE(Sizes)

namespace {

// Gives the children one common height, so that in the rows built with it only the widths decide
// the outcome.
Sizes widths(std::initializer_list<double> ws, double height = 20) {
  Sizes out;
  for (double w : ws) out.push_back({w, height});
  return out;
}

// Keeps only the child indices of each row; the row widths are compared on their own, so a failure
// tells a wrong break from a wrong sum.
Rows indices(const std::vector<FlowRowSpan>& rows) {
  Rows out;
  for (const FlowRowSpan& row : rows) out.append(QList<int>(row.indices.begin(), row.indices.end()));
  return out;
}

// computeRows() takes an unlimited width as infinity, while flowSize() takes it as an empty
// optional.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

class FlowRowsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void rows_data() {
    QTest::addColumn<double>("maxWidth");
    QTest::addColumn<Sizes>("children");
    QTest::addColumn<double>("spacing");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<QList<double>>("rowWidths");
    // 3 * 40 + 2 * 8 = 136: a row that comes out equal to the limit still fits.
    QTest::newRow("exact fit") << 136.0 << widths({40, 40, 40}) << 8.0 << Rows{{0, 1, 2}}
                               << QList<double>{136};
    // The first two take 40 + 8 + 40 = 88; the third would bring the row to 136, one over the
    // limit.
    QTest::newRow("one short wraps the third") << 135.0 << widths({40, 40, 40}) << 8.0
                                               << Rows{{0, 1}, {2}} << QList<double>{88, 40};
    // A child wider than the limit is neither dropped nor shrunk: its row is 300 wide in a limit
    // of 200, and the next child starts a new row.
    QTest::newRow("overflowing child stands alone")
        << 200.0 << widths({50, 300, 50}) << 8.0 << Rows{{0}, {1}, {2}}
        << QList<double>{50, 300, 50};
    // No empty row may come before a first child that is too wide.
    QTest::newRow("overflowing first child") << 100.0 << widths({150, 40, 40}) << 8.0
                                             << Rows{{0}, {1, 2}} << QList<double>{150, 88};
    QTest::newRow("no width: one row") << kInfinity << widths({50, 60, 70}) << 6.0
                                       << Rows{{0, 1, 2}} << QList<double>{192};
    QTest::newRow("zero width: one child per row")
        << 0.0 << widths({10, 10}) << 6.0 << Rows{{0}, {1}} << QList<double>{10, 10};
    // No children give no rows at all, not one empty row.
    QTest::newRow("no children") << 100.0 << Sizes{} << 6.0 << Rows{} << QList<double>{};
  }
  void rows() {
    QFETCH(double, maxWidth);
    QFETCH(Sizes, children);
    QFETCH(double, spacing);
    QFETCH(Rows, rows);
    QFETCH(QList<double>, rowWidths);
    const std::vector<FlowRowSpan> got = computeRows(maxWidth, children, spacing);
    QCOMPARE(indices(got), rows);
    QList<double> gotWidths;
    for (const FlowRowSpan& row : got) gotWidths.append(row.width);
    QCOMPARE(gotWidths, rowWidths);
  }

  void size_data() {
    QTest::addColumn<double>("proposed");  // negative: none
    QTest::addColumn<Sizes>("children");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::newRow("no children, no width") << -1.0 << Sizes{} << 0.0 << 0.0;
    QTest::newRow("no children, width 300") << 300.0 << Sizes{} << 300.0 << 0.0;
    QTest::newRow("no width: sum plus spacings") << -1.0 << widths({40, 50, 60}) << 162.0
                                                 << 20.0;
    // The children need only 40 + 50 + 20 + 2 * 6 = 122, but the flow takes the full width it is
    // offered.
    QTest::newRow("proposed width wins") << 500.0 << widths({40, 50, 20}) << 500.0 << 20.0;
    // Three in a row would need 132, so the third wraps: 20 + 4 + 20 = 44 high.
    QTest::newRow("two lines with line spacing") << 125.0 << widths({40, 40, 40}) << 125.0
                                                 << 44.0;
    // 50 + 6 + 50 is over 60, so there are two rows, 0 and 10 high; the total is 10, not 14.
    QTest::newRow("zero-height first row adds no spacing")
        << 60.0 << Sizes{{50, 0}, {50, 10}} << 60.0 << 10.0;
  }
  void size() {
    QFETCH(double, proposed);
    QFETCH(Sizes, children);
    QFETCH(double, width);
    QFETCH(double, height);
    const std::optional<double> proposal =
        proposed < 0 ? std::nullopt : std::optional<double>(proposed);
    // 6 goes between children in a row and 4 between rows; the differing values show up a swap of
    // the two.
    const FlowChildSize got = flowSize(proposal, children, 6, 4);
    QCOMPARE(got.width, width);
    QCOMPARE(got.height, height);
  }

  // In a width of 90 the first two take 40 + 6 + 40 = 86 and the third wraps. The 10-high child
  // stays at y 0 beside the 30-high one, not centred against it.
  void placementTopAlignsRowsUnderTheTallest() {
    const Sizes children = {{40, 10}, {40, 30}, {40, 12}};
    const std::vector<FlowPoint> points = flowPlacement(90, children, 6, 6);
    // A failed QCOMPARE leaves the test here, before the indexing below could run past the end.
    QCOMPARE(points.size(), size_t{3});
    QCOMPARE(points[0].x, 0.0);
    QCOMPARE(points[0].y, 0.0);
    QCOMPARE(points[1].x, 46.0);
    QCOMPARE(points[1].y, 0.0);
    QCOMPARE(points[2].x, 0.0);
    QCOMPARE(points[2].y, 36.0);  // tallest 30 plus line spacing 6
  }
};

QUORVANE_DESKTOP_TEST(FlowRowsTest, Guiless)
#include "flow_rows_test.moc"
