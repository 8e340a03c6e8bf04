// Font tokens: pixel sizes and weights, and Chinese coverage on both
// families.
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QRawFont>
#include <QtGui/QTextLayout>
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_main.hpp"
#include "theme/latte_font.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

class LatteFontTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void tokens_data() {
    QTest::addColumn<QFont>("font");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<int>("weight");
    QTest::addColumn<bool>("mono");
    QTest::newRow("base") << LatteFont::base() << 14 << int(QFont::Normal) << false;
    QTest::newRow("mono") << LatteFont::mono() << 12 << int(QFont::Normal) << true;
    QTest::newRow("mono11") << LatteFont::mono11() << 11 << int(QFont::Normal) << true;
    QTest::newRow("monoXS") << LatteFont::monoXS() << 10 << int(QFont::Normal) << true;
    QTest::newRow("xs") << LatteFont::xs() << 12 << int(QFont::Normal) << false;
    QTest::newRow("sm") << LatteFont::sm() << 14 << int(QFont::Normal) << false;
    QTest::newRow("font10") << LatteFont::font10() << 10 << int(QFont::Normal) << false;
    QTest::newRow("font9") << LatteFont::font9() << 9 << int(QFont::Normal) << false;
    QTest::newRow("font11") << LatteFont::font11() << 11 << int(QFont::Normal) << false;
    QTest::newRow("xl") << LatteFont::xl() << 20 << int(QFont::DemiBold) << true;
    QTest::newRow("landing") << LatteFont::landing() << 36 << int(QFont::DemiBold) << false;
  }
  void tokens() {
    QFETCH(QFont, font);
    QFETCH(int, pixelSize);
    QFETCH(int, weight);
    QFETCH(bool, mono);
    QCOMPARE(font.pixelSize(), pixelSize);
    QCOMPARE(int(font.weight()), weight);
    QCOMPARE(font.families(), mono ? LatteFont::monoFamilies() : LatteFont::sansFamilies());
  }

  void bothFamiliesDrawChinese_data() {
    QTest::addColumn<QFont>("font");
    QTest::newRow("sans") << LatteFont::sm();
    QTest::newRow("mono") << LatteFont::mono();
  }
  void bothFamiliesDrawChinese() {
    QFETCH(QFont, font);
    // Every glyph of a Chinese text comes from a font that has it.
    QTextLayout layout(QStringLiteral("新对话 终端输出"), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    QVERIFY(!runs.isEmpty());
    for (const QGlyphRun& run : runs) {
      for (quint32 glyph : run.glyphIndexes()) QVERIFY2(glyph != 0, "missing glyph");
    }
  }

  void baseLineSpacing() { QCOMPARE(LatteFont::baseLineSpacing(), 6.3); }

  // A token at another weight or size keeps the token's whole family list.
  void derivedKeepsTheFamilies() {
    const QFont font = LatteFont::derived(
        LatteFont::font10(), {{"weight", int(QFont::DemiBold)},
                              {"letterSpacing", 0.6},
                              {"capitalization", int(QFont::AllUppercase)}});
    QCOMPARE(font.families(), LatteFont::sansFamilies());
    QVERIFY(font.families().size() >= 2);
    QCOMPARE(font.pixelSize(), 10);
    QCOMPARE(int(font.weight()), int(QFont::DemiBold));
    QVERIFY(qAbs(font.letterSpacing() - 0.6) < 0.01);  // kept in 1/64 pixels
    QCOMPARE(font.letterSpacingType(), QFont::AbsoluteSpacing);
    QCOMPARE(font.capitalization(), QFont::AllUppercase);
    const QFont mono = LatteFont::derived(LatteFont::mono(), {{"pixelSize", 14}});
    QCOMPARE(mono.families(), LatteFont::monoFamilies());
    QCOMPARE(mono.pixelSize(), 14);
    QTest::ignoreMessage(QtWarningMsg, "LatteFont.derived: unknown change \"bold\"");
    QCOMPARE(LatteFont::derived(LatteFont::sm(), {{"bold", true}}), LatteFont::sm());
  }
};

QUORVANE_DESKTOP_TEST(LatteFontTest, Gui)
#include "latte_font_test.moc"
