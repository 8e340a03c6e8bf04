// The chat column's width rules, where panels and sheets stand in the
// window, and the fixed sizes.
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_main.hpp"
#include "theme/latte_metrics.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

class LatteMetricsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void widths_data() {
    QTest::addColumn<double>("available");
    QTest::addColumn<double>("column");
    QTest::addColumn<double>("gutter");
    QTest::addColumn<double>("conversation");
    QTest::newRow("10") << 10.0 << 10.0 << 12.0 << 0.0;
    QTest::newRow("300") << 300.0 << 300.0 << 12.0 << 276.0;
    QTest::newRow("600") << 600.0 << 600.0 << 12.0 << 576.0;
    QTest::newRow("639.9") << 639.9 << 639.9 << 12.0 << 615.9;
    QTest::newRow("640") << 640.0 << 640.0 << 16.0 << 608.0;
    QTest::newRow("900") << 900.0 << 736.0 << 16.0 << 704.0;
    QTest::newRow("2000") << 2000.0 << 736.0 << 16.0 << 704.0;
    QTest::newRow("-5") << -5.0 << 0.0 << 12.0 << 0.0;
    QTest::newRow("-50") << -50.0 << 0.0 << 12.0 << 0.0;
  }
  void widths() {
    QFETCH(double, available);
    QFETCH(double, column);
    QFETCH(double, gutter);
    QFETCH(double, conversation);
    QCOMPARE(LatteMetrics::columnWidth(available), column);
    QCOMPARE(LatteMetrics::columnGutter(available), gutter);
    QCOMPARE(LatteMetrics::conversationWidth(available), conversation);
  }

  // A popover hangs under its trigger while it fits (8 from the window's
  // edge), flips above when only that side has room, and takes the roomier
  // side when neither does. Window 720 high, gap 4.
  void popoverSide_data() {
    QTest::addColumn<double>("triggerTop");
    QTest::addColumn<double>("triggerHeight");
    QTest::addColumn<double>("popoverHeight");
    QTest::addColumn<bool>("below");
    QTest::newRow("room below") << 40.0 << 28.0 << 300.0 << true;
    QTest::newRow("exactly fits below") << 100.0 << 28.0 << 580.0 << true;    // 720-8-132 = 580
    QTest::newRow("no room below, room above") << 500.0 << 28.0 << 300.0 << false;
    QTest::newRow("composer at the bottom") << 640.0 << 28.0 << 200.0 << false;
    QTest::newRow("exactly fits above") << 640.0 << 28.0 << 628.0 << false;  // 640-4-8 = 628
    QTest::newRow("fits nowhere, more room below") << 300.0 << 28.0 << 700.0 << true;
    QTest::newRow("fits nowhere, more room above") << 420.0 << 28.0 << 700.0 << false;
  }
  void popoverSide() {
    QFETCH(double, triggerTop);
    QFETCH(double, triggerHeight);
    QFETCH(double, popoverHeight);
    QFETCH(bool, below);
    QCOMPARE(LatteMetrics::popoverBelow(triggerTop, triggerHeight, popoverHeight, 720, 4), below);
  }

  // The height a popover may take on its side: down to 8 above the window's
  // bottom, or up to 8 below its top; nothing when the trigger leaves none.
  // Window 520 high, gap 4.
  void popoverRoom_data() {
    QTest::addColumn<double>("triggerTop");
    QTest::addColumn<double>("triggerHeight");
    QTest::addColumn<bool>("below");
    QTest::addColumn<double>("room");
    QTest::newRow("below the sidebar's filter") << 143.0 << 24.0 << true << 341.0;  // 520-8-171
    QTest::newRow("above the working-folder bar") << 430.0 << 36.0 << false << 418.0;  // 430-4-8
    QTest::newRow("trigger at the bottom edge") << 500.0 << 24.0 << true << 0.0;
    QTest::newRow("trigger at the top edge") << 4.0 << 24.0 << false << 0.0;
  }
  void popoverRoom() {
    QFETCH(double, triggerTop);
    QFETCH(double, triggerHeight);
    QFETCH(bool, below);
    QFETCH(double, room);
    QCOMPARE(LatteMetrics::popoverRoom(triggerTop, triggerHeight, 520, 4, below), room);
  }

  // A row that scrolls sideways follows either wheel: a notch down (or to
  // the right) moves it 48 towards its end, the larger of the two deltas
  // counts, a touchpad's pixels count as they are, and it stops at both ends.
  // Offset 100 of at most 300.
  void wheelOffset_data() {
    QTest::addColumn<QPointF>("angle");
    QTest::addColumn<QPointF>("pixels");
    QTest::addColumn<double>("offset");
    QTest::newRow("vertical notch down") << QPointF(0, -120) << QPointF() << 148.0;
    QTest::newRow("vertical notch up") << QPointF(0, 120) << QPointF() << 52.0;
    QTest::newRow("sideways notch right") << QPointF(-120, 0) << QPointF() << 148.0;
    QTest::newRow("sideways wins when larger") << QPointF(120, -60) << QPointF() << 52.0;
    QTest::newRow("half a notch") << QPointF(0, -60) << QPointF() << 124.0;
    QTest::newRow("touchpad pixels") << QPointF(0, -120) << QPointF(0, -10) << 110.0;
    QTest::newRow("stops at the end") << QPointF(0, -720) << QPointF() << 300.0;
    QTest::newRow("stops at the start") << QPointF(0, 720) << QPointF() << 0.0;
    QTest::newRow("no turn") << QPointF() << QPointF() << 100.0;
  }
  void wheelOffset() {
    QFETCH(QPointF, angle);
    QFETCH(QPointF, pixels);
    QFETCH(double, offset);
    QCOMPARE(LatteMetrics::wheelOffset(100, 300, angle, pixels), offset);
    // A row that fits its view never moves.
    QCOMPARE(LatteMetrics::wheelOffset(0, -40, angle, pixels), 0.0);
  }

  // A clicked tab comes whole into view with 32 of the row beyond it, the
  // row moving as little as it can and never past its ends. View 200 wide
  // at offset 100 (showing 100..300), at most 400.
  void revealOffset_data() {
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("offset");
    QTest::newRow("already whole, with room around") << 150.0 << 60.0 << 100.0;
    QTest::newRow("whole but at the edge") << 240.0 << 60.0 << 132.0;
    QTest::newRow("half out on the right") << 270.0 << 60.0 << 162.0;
    QTest::newRow("half out on the left") << 80.0 << 60.0 << 48.0;
    QTest::newRow("first tab: no room before it") << 0.0 << 60.0 << 0.0;
    QTest::newRow("last tab: stops at the end") << 560.0 << 40.0 << 400.0;
    QTest::newRow("wide tab: less than 32 each side") << 250.0 << 180.0 << 240.0;
    QTest::newRow("wider than the view: its start") << 250.0 << 260.0 << 250.0;
  }
  void revealOffset() {
    QFETCH(double, left);
    QFETCH(double, width);
    QFETCH(double, offset);
    QCOMPARE(LatteMetrics::revealOffset(100, 200, 400, left, width, 32), offset);
  }

  // A panel or sheet keeps its size, centred, while the window has room; in
  // a smaller window it takes the window less 16 on each side, and its top
  // stays below the 28-high drag strip that holds the window's buttons.
  void sheetRect_data() {
    QTest::addColumn<QSizeF>("wanted");
    QTest::addColumn<QSizeF>("window");
    QTest::addColumn<QRectF>("rect");
    QTest::newRow("settings, roomy") << QSizeF(780, 620) << QSizeF(1080, 720) << QRectF(150, 50, 780, 620);
    QTest::newRow("sheet, roomy") << QSizeF(560, 620) << QSizeF(1600, 1000) << QRectF(520, 190, 560, 620);
    QTest::newRow("settings, smallest window") << QSizeF(780, 620) << QSizeF(520, 520) << QRectF(16, 28, 488, 476);
    QTest::newRow("sheet, smallest window") << QSizeF(560, 620) << QSizeF(520, 520) << QRectF(16, 28, 488, 476);
    QTest::newRow("model sheet, smallest window") << QSizeF(460, 530) << QSizeF(520, 520) << QRectF(30, 28, 460, 476);
    QTest::newRow("exactly wide enough") << QSizeF(780, 620) << QSizeF(812, 720) << QRectF(16, 50, 780, 620);
    QTest::newRow("tall enough only below the strip") << QSizeF(560, 620) << QSizeF(1080, 670)
                                                      << QRectF(260, 28, 560, 620);
    QTest::newRow("centred once below the strip") << QSizeF(560, 620) << QSizeF(1080, 700)
                                                  << QRectF(260, 40, 560, 620);
    QTest::newRow("a window smaller than its margins") << QSizeF(560, 620) << QSizeF(20, 30)
                                                       << QRectF(10, 28, 0, 0);
  }
  void sheetRect() {
    QFETCH(QSizeF, wanted);
    QFETCH(QSizeF, window);
    QFETCH(QRectF, rect);
    QCOMPARE(LatteMetrics::sheetRect(wanted.width(), wanted.height(), window.width(), window.height()), rect);
  }

  void sizes() {
    QCOMPARE(LatteMetrics::controlHeight(), 36.0);
    QCOMPARE(LatteMetrics::sidebarWidth(), 208.0);
    QCOMPARE(LatteMetrics::titleBarHeight(), 28.0);
    QCOMPARE(LatteMetrics::headerHeight(), 36.0);
    QCOMPARE(LatteMetrics::conversationContentWidth(), 736.0);
    QCOMPARE(LatteMetrics::defaultViewportWidth(), 1024.0);
  }
};

QUORVANE_DESKTOP_TEST(LatteMetricsTest, Guiless)
#include "latte_metrics_test.moc"
