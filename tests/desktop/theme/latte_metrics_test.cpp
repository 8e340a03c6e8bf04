// The chat column's width rules and the fixed sizes.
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
