// The colour constructor and every colour token, to four decimals.
#include <QtTest/QtTest>

#include <cmath>

#include "desktop/support/desktop_test_main.hpp"
#include "theme/latte.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

namespace {
// Makes computed channels comparable with four-decimal literals: QCOMPARE on doubles allows only a
// tiny relative difference, so 0.20592 has to become 0.2059 first. It also turns a leftover such
// as 1e-17 into 0, which would otherwise not equal 0.0.
double round4(double v) { return std::round(v * 10000) / 10000; }
}  // namespace

// Qt Test calls each _data slot first and then runs the slot of the same name once per row. QFETCH
// finds a value by its column name, so a renamed column must be renamed in both slots.
class LatteTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row gives a token, the hue, saturation and lightness it stands for, the channels these
  // yield, and the 8-bit hex. For 40, 44, 97 the spread is (1 - |2 * 0.97 - 1|) * 0.44 = 0.0264,
  // so red is 0.97 + 0.0132 = 0.9832, blue 0.9568, and green 0.9568 + 0.0264 * 40 / 60 = 0.9744.
  // Values must match the column types, so the numbers stay doubles: 40 instead of 40.0 would stop
  // the test.
  void tokens_data() {
    QTest::addColumn<QColor>("token");
    QTest::addColumn<double>("h");
    QTest::addColumn<double>("s");
    QTest::addColumn<double>("l");
    QTest::addColumn<double>("r");
    QTest::addColumn<double>("g");
    QTest::addColumn<double>("b");
    QTest::addColumn<QString>("hex");
    // clang-format off
    QTest::newRow("background") << Latte::background() << 40.0 << 44.0 << 97.0 << 0.9832 << 0.9744 << 0.9568 << "#fbf8f4";
    QTest::newRow("foreground") << Latte::foreground() << 24.0 << 32.0 << 22.0 << 0.2904 << 0.2059 << 0.1496 << "#4a3526";
    QTest::newRow("card") << Latte::card() << 42.0 << 50.0 << 99.0 << 0.9950 << 0.9920 << 0.9850 << "#fefdfb";
    QTest::newRow("cardForeground") << Latte::cardForeground() << 24.0 << 32.0 << 22.0 << 0.2904 << 0.2059 << 0.1496 << "#4a3526";
    QTest::newRow("popover") << Latte::popover() << 42.0 << 50.0 << 99.0 << 0.9950 << 0.9920 << 0.9850 << "#fefdfb";
    QTest::newRow("popoverForeground") << Latte::popoverForeground() << 24.0 << 32.0 << 22.0 << 0.2904 << 0.2059 << 0.1496 << "#4a3526";
    QTest::newRow("primary") << Latte::primary() << 24.0 << 45.0 << 40.0 << 0.5800 << 0.3640 << 0.2200 << "#945d38";
    QTest::newRow("primaryForeground") << Latte::primaryForeground() << 42.0 << 55.0 << 98.0 << 0.9910 << 0.9844 << 0.9690 << "#fdfbf7";
    QTest::newRow("secondary") << Latte::secondary() << 36.0 << 38.0 << 91.0 << 0.9442 << 0.9168 << 0.8758 << "#f1eadf";
    QTest::newRow("secondaryForeground") << Latte::secondaryForeground() << 24.0 << 32.0 << 26.0 << 0.3432 << 0.2434 << 0.1768 << "#583e2d";
    QTest::newRow("muted") << Latte::muted() << 38.0 << 33.0 << 92.0 << 0.9464 << 0.9270 << 0.8936 << "#f1ece4";
    QTest::newRow("mutedForeground") << Latte::mutedForeground() << 27.0 << 20.0 << 44.0 << 0.5280 << 0.4312 << 0.3520 << "#876e5a";
    QTest::newRow("accent") << Latte::accent() << 34.0 << 42.0 << 88.0 << 0.9304 << 0.8867 << 0.8296 << "#ede2d4";
    QTest::newRow("accentForeground") << Latte::accentForeground() << 24.0 << 32.0 << 24.0 << 0.3168 << 0.2246 << 0.1632 << "#51392a";
    QTest::newRow("destructive") << Latte::destructive() << 10.0 << 55.0 << 44.0 << 0.6820 << 0.2787 << 0.1980 << "#ae4732";
    QTest::newRow("destructiveForeground") << Latte::destructiveForeground() << 42.0 << 55.0 << 98.0 << 0.9910 << 0.9844 << 0.9690 << "#fdfbf7";
    // The one token hue above 60, so green is the largest channel here and red the middle one:
    // 0.2592 + 0.2016 * 0.4 = 0.3398.
    QTest::newRow("success") << Latte::success() << 96.0 << 28.0 << 36.0 << 0.3398 << 0.4608 << 0.2592 << "#577642";
    QTest::newRow("warning") << Latte::warning() << 33.0 << 75.0 << 42.0 << 0.7350 << 0.4515 << 0.1050 << "#bb731b";
    QTest::newRow("border") << Latte::border() << 33.0 << 26.0 << 85.0 << 0.8890 << 0.8539 << 0.8110 << "#e3dacf";
    QTest::newRow("input") << Latte::input() << 36.0 << 30.0 << 88.0 << 0.9160 << 0.8872 << 0.8440 << "#eae2d7";
    // Differs from card only in saturation, 55 against 50. Both round to the same hex, so the
    // four-decimal channels are what tells the two rows apart.
    QTest::newRow("inputField") << Latte::inputField() << 42.0 << 55.0 << 99.0 << 0.9955 << 0.9922 << 0.9845 << "#fefdfb";
    QTest::newRow("inputBorder") << Latte::inputBorder() << 33.0 << 24.0 << 80.0 << 0.8480 << 0.8048 << 0.7520 << "#d8cdc0";
    QTest::newRow("ring") << Latte::ring() << 24.0 << 45.0 << 40.0 << 0.5800 << 0.3640 << 0.2200 << "#945d38";
    QTest::newRow("terminalBg") << Latte::terminalBg() << 39.0 << 38.0 << 95.0 << 0.9690 << 0.9557 << 0.9310 << "#f7f4ed";
    QTest::newRow("terminalForeground") << Latte::terminalForeground() << 24.0 << 30.0 << 26.0 << 0.3380 << 0.2444 << 0.1820 << "#563e2e";
    QTest::newRow("code") << Latte::code() << 38.0 << 36.0 << 93.0 << 0.9552 << 0.9367 << 0.9048 << "#f4efe7";
    QTest::newRow("codeForeground") << Latte::codeForeground() << 24.0 << 30.0 << 24.0 << 0.3120 << 0.2256 << 0.1680 << "#503a2b";
    QTest::newRow("codeBorder") << Latte::codeBorder() << 33.0 << 24.0 << 82.0 << 0.8632 << 0.8243 << 0.7768 << "#dcd2c6";
    QTest::newRow("outputNormal") << Latte::outputNormal() << 24.0 << 25.0 << 32.0 << 0.4000 << 0.3040 << 0.2400 << "#664e3d";
    QTest::newRow("outputSystem") << Latte::outputSystem() << 27.0 << 20.0 << 46.0 << 0.5520 << 0.4508 << 0.3680 << "#8d735e";
    QTest::newRow("outputRemote") << Latte::outputRemote() << 28.0 << 55.0 << 40.0 << 0.6200 << 0.3853 << 0.1800 << "#9e622e";
    QTest::newRow("outputUserInput") << Latte::outputUserInput() << 24.0 << 35.0 << 22.0 << 0.2970 << 0.2046 << 0.1430 << "#4c3424";
    // clang-format on
  }
  // Checks two things per row: that latteRgb turns the listed h, s, l into the listed channels,
  // and that the token itself has the listed hex.
  void tokens() {
    QFETCH(QColor, token);
    QFETCH(double, h);
    QFETCH(double, s);
    QFETCH(double, l);
    QFETCH(double, r);
    QFETCH(double, g);
    QFETCH(double, b);
    QFETCH(QString, hex);
    const LatteRgb rgb = latteRgb(h, s, l);
    QCOMPARE(round4(rgb.r), r);
    QCOMPARE(round4(rgb.g), g);
    QCOMPARE(round4(rgb.b), b);
    QCOMPARE(token.name(), hex);
    // name() gives #rrggbb without alpha, so a translucent token would pass the hex check; opacity
    // needs its own.
    QCOMPARE(token.alphaF(), 1.0f);
  }

  // Inputs outside the usual ranges: hue wraps around the circle, while saturation and lightness
  // are held to their limits.
  void constructorEdges_data() {
    QTest::addColumn<double>("h");
    QTest::addColumn<double>("s");
    QTest::addColumn<double>("l");
    QTest::addColumn<double>("r");
    QTest::addColumn<double>("g");
    QTest::addColumn<double>("b");
    // Reference results for the rows that must equal an in-range call: 400 - 360 and -320 + 360
    // both give hue 40, and saturation 150 must act as 100.
    const LatteRgb at40 = latteRgb(40, 44, 97);
    const LatteRgb sat100 = latteRgb(24, 100, 40);
    QTest::newRow("s = 0 is grey l/100") << 200.0 << 0.0 << 37.0 << 0.37 << 0.37 << 0.37;
    QTest::newRow("negative s is grey") << 10.0 << -5.0 << 50.0 << 0.5 << 0.5 << 0.5;
    // With no saturation each channel is l / 100, so 130 would give 1.3 and -10 would give -0.1
    // without the limit.
    QTest::newRow("grey limited to 1") << 0.0 << 0.0 << 130.0 << 1.0 << 1.0 << 1.0;
    QTest::newRow("grey limited to 0") << 0.0 << 0.0 << -10.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("h 400 is h 40") << 400.0 << 44.0 << 97.0 << at40.r << at40.g << at40.b;
    QTest::newRow("h -320 is h 40") << -320.0 << 44.0 << 97.0 << at40.r << at40.g << at40.b;
    QTest::newRow("s 150 is s 100") << 24.0 << 150.0 << 40.0 << sat100.r << sat100.g << sat100.b;
    QTest::newRow("l 120 is white") << 123.0 << 60.0 << 120.0 << 1.0 << 1.0 << 1.0;
    // At full saturation and half lightness the channels span 0 to 1, so hues 0, 120 and 240 each
    // leave exactly one channel lit. A mixed-up sector or channel order shows here.
    QTest::newRow("pure red") << 0.0 << 100.0 << 50.0 << 1.0 << 0.0 << 0.0;
    QTest::newRow("pure green") << 120.0 << 100.0 << 50.0 << 0.0 << 1.0 << 0.0;
    QTest::newRow("pure blue") << 240.0 << 100.0 << 50.0 << 0.0 << 0.0 << 1.0;
  }
  void constructorEdges() {
    QFETCH(double, h);
    QFETCH(double, s);
    QFETCH(double, l);
    QFETCH(double, r);
    QFETCH(double, g);
    QFETCH(double, b);
    const LatteRgb rgb = latteRgb(h, s, l);
    // The expected side is rounded too, because the reference rows carry latteRgb's full precision
    // rather than four-decimal literals.
    QCOMPARE(round4(rgb.r), round4(r));
    QCOMPARE(round4(rgb.g), round4(g));
    QCOMPARE(round4(rgb.b), round4(b));
  }

  void shadows() {
    const LatteShadowSpec xs = Latte::shadowXs();
    // QColor stores a channel as a 16-bit integer, so 0.24 comes back as about 0.239994 and needs
    // rounding. Going through 8 bits would give 61 / 255 = 0.2392 and fail.
    QCOMPARE(round4(xs.color.redF()), 0.24);
    QCOMPARE(round4(xs.color.alphaF()), 0.08);
    QCOMPARE(xs.radius, 2.0);
    QCOMPARE(xs.y, 1.0);
    const LatteShadowSpec panel = Latte::shadowPanel();
    QCOMPARE(panel.radius, 30.0);
    QCOMPARE(panel.y, 10.0);
    // Spread 0.36 * 0.36 = 0.1296 around 0.18: red 0.2448, blue 0.1152, green 0.1152 + 0.1296 * 28
    // / 60 = 0.1757.
    const LatteRgb popup = latteRgb(28, 36, 18);
    QCOMPARE(round4(popup.r), 0.2448);
    QCOMPARE(round4(popup.g), 0.1757);
    QCOMPARE(round4(popup.b), 0.1152);
    QCOMPARE(Latte::shadowPopup().radius, 28.0);
  }
};

// The class has Q_OBJECT inside a .cpp, so the moc output is included below; its name follows this
// file's name.
QUORVANE_DESKTOP_TEST(LatteTest, Guiless)
#include "latte_test.moc"
