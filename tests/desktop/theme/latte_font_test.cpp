// Font tokens: pixel sizes and weights, and Chinese coverage on both
// families; the natural width of a text as a plain Text item measures it.
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QRawFont>
#include <QtGui/QTextLayout>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtTest/QtTest>

#include <memory>

#include "desktop/support/desktop_test_main.hpp"
#include "theme/latte_font.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

// Fonts are checked by what they ask for (size, weight, family list) and also by what comes out:
// the glyphs found and the width measured on the machine that runs the test.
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
    QTest::newRow("xsSemibold") << LatteFont::xsSemibold() << 12 << int(QFont::DemiBold) << false;
    // Levels 1, 2 and 6 are sampled: the size falls from 18 to 13 while the weight stays.
    QTest::newRow("heading 1") << LatteFont::heading(1) << 18 << int(QFont::DemiBold) << false;
    QTest::newRow("heading 2") << LatteFont::heading(2) << 16 << int(QFont::DemiBold) << false;
    QTest::newRow("heading 6") << LatteFont::heading(6) << 13 << int(QFont::DemiBold) << false;
    QTest::newRow("sm") << LatteFont::sm() << 14 << int(QFont::Normal) << false;
    QTest::newRow("font10") << LatteFont::font10() << 10 << int(QFont::Normal) << false;
    QTest::newRow("font9") << LatteFont::font9() << 9 << int(QFont::Normal) << false;
    QTest::newRow("font11") << LatteFont::font11() << 11 << int(QFont::Normal) << false;
    // The one row here that is both semibold and in the mono families.
    QTest::newRow("xl") << LatteFont::xl() << 20 << int(QFont::DemiBold) << true;
    QTest::newRow("landing") << LatteFont::landing() << 36 << int(QFont::DemiBold) << false;
  }
  void tokens() {
    QFETCH(QFont, font);
    QFETCH(int, pixelSize);
    QFETCH(int, weight);
    QFETCH(bool, mono);
    // pixelSize() is -1 for a font sized in points, so a token switched to points fails here too.
    QCOMPARE(font.pixelSize(), pixelSize);
    QCOMPARE(int(font.weight()), weight);
    // Compares the whole list, order included, because Qt tries the families in that order.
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
    // A layout has no glyph runs until its lines are made. No width is set on the line, so this
    // one line takes the whole text.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // Without this a layout that produced nothing would pass, as the loop below would have nothing
    // to check.
    QVERIFY(!runs.isEmpty());
    for (const QGlyphRun& run : runs) {
      // Glyph 0 is the font's mark for a character it lacks.
      for (quint32 glyph : run.glyphIndexes()) QVERIFY2(glyph != 0, "missing glyph");
    }
  }

  // QCOMPARE matches doubles with a small tolerance, so 6.3 need not be equal to the last bit.
  void baseLineSpacing() { QCOMPARE(LatteFont::baseLineSpacing(), 6.3); }

  // A token at another weight or size keeps the token's whole family list.
  void derivedKeepsTheFamilies() {
    // Three changes at once, none of which touches the size or the families: those must come
    // through from font10.
    const QFont font = LatteFont::derived(
        LatteFont::font10(), {{"weight", int(QFont::DemiBold)},
                              {"letterSpacing", 0.6},
                              {"capitalization", int(QFont::AllUppercase)}});
    QCOMPARE(font.families(), LatteFont::sansFamilies());
    // With a single family, the check above could not tell a kept list from one cut to its first
    // name.
    QVERIFY(font.families().size() >= 2);
    QCOMPARE(font.pixelSize(), 10);
    QCOMPARE(int(font.weight()), int(QFont::DemiBold));
    QVERIFY(qAbs(font.letterSpacing() - 0.6) < 0.01);  // kept in 1/64 pixels
    // Absolute spacing is in pixels; read as a percentage, 0.6 would squeeze the letters together.
    QCOMPARE(font.letterSpacingType(), QFont::AbsoluteSpacing);
    QCOMPARE(font.capitalization(), QFont::AllUppercase);
    const QFont mono = LatteFont::derived(LatteFont::mono(), {{"pixelSize", 14}});
    QCOMPARE(mono.families(), LatteFont::monoFamilies());
    QCOMPARE(mono.pixelSize(), 14);
    // Has to come before the call that warns. It also demands the warning: QtTest fails the test
    // if the message never arrives.
    QTest::ignoreMessage(QtWarningMsg, "LatteFont.derived: unknown change \"bold\"");
    // An unknown change is skipped with the warning, and the font comes back equal to the one
    // passed in.
    QCOMPARE(LatteFont::derived(LatteFont::sm(), {{"bold", true}}), LatteFont::sm());
  }

  // The user's bubble hugs its text by this width: it is what a plain Text
  // item reports for the same text, whatever the script or line count.
  void naturalWidthIsAPlainTextsWidth_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("one line") << QStringLiteral("Please look at the failing test.");
    // The widest line decides the width, not the first or the last.
    QTest::newRow("lines, the second longest") << QStringLiteral("short\na much longer second line\nend");
    QTest::newRow("chinese") << QStringLiteral("运行测试并告诉我结果");
    QTest::newRow("right to left") << QStringLiteral("مرحبا بالعالم");
    QTest::newRow("trailing spaces and a tab") << QStringLiteral("tab\there   ");
    QTest::newRow("empty") << QString();
  }
  void naturalWidthIsAPlainTextsWidth() {
    QFETCH(QString, text);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // PlainText is set because Text otherwise guesses the format and could read markup into a
    // text.
    component.setData("import QtQuick\nText { textFormat: Text.PlainText }", QUrl());
    // The item belongs to this pointer. Being declared after the engine and the component, it is
    // destroyed before both.
    std::unique_ptr<QObject> item(component.create());
    // create() gives null when the QML fails to load; errorString() then says why.
    QVERIFY2(item != nullptr, qPrintable(component.errorString()));
    item->setProperty("font", LatteFont::sm());
    item->setProperty("text", text);
    // The expected width is read from a live item, not written as a number, because it depends on
    // the fonts installed. The font and text set above must be the same ones passed to
    // naturalWidth().
    QCOMPARE(LatteFont::naturalWidth(text, LatteFont::sm()), item->property("implicitWidth").toDouble());
  }
};

QUORVANE_DESKTOP_TEST(LatteFontTest, Gui)
#include "latte_font_test.moc"
