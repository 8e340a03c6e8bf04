// A font token is used whole: a QML site that takes only the family of a
// `LatteFont` token gets the first family of its list alone, so Chinese text
// (and the system's sans-serif fallback) would render in another face than
// beside it. Sizes and weights may be changed on top of the whole font.
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/qml_sources.hpp"

namespace {

using quorvane::desktop::test::desktopQmlSources;
using quorvane::desktop::test::qmlCodeOnly;

/// The first place in `source` that takes a token's family alone, or "".
QString familyTaken(const QString& source) {
  static const QRegularExpression family(QStringLiteral("\\bLatteFont\\s*\\.\\s*\\w+\\s*\\.\\s*family\\b"));
  const QRegularExpressionMatch match = family.match(qmlCodeOnly(source));
  return match.hasMatch() ? match.captured(0) : QString();
}

}  // namespace

class QmlFontTokenTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void rule_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    QTest::newRow("whole token") << "LText { font: LatteFont.sm }" << "";
    QTest::newRow("whole token with a weight")
        << "LText {\n  font: LatteFont.sm\n  font.weight: Font.DemiBold\n}" << "";
    QTest::newRow("family alone") << "LText { font.family: LatteFont.xs.family; font.pixelSize: 12 }"
                                  << "LatteFont.xs.family";
    QTest::newRow("family in an expression")
        << "LText { font.family: big ? LatteFont.mono11.family : \"x\" }" << "LatteFont.mono11.family";
    QTest::newRow("spaced") << "LText { font.family: LatteFont . font10 . family }"
                            << "LatteFont . font10 . family";
    QTest::newRow("in a comment") << "// font.family: LatteFont.xs.family\nLText {}" << "";
    QTest::newRow("the family lists") << "LText { font.family: LatteFont.sansFamilies[0] }" << "";
  }
  void rule() {
    QFETCH(QString, source);
    QFETCH(QString, expected);
    QCOMPARE(familyTaken(source), expected);
  }

  void everyQmlFileUsesTheTokensWhole() {
    const auto sources = desktopQmlSources();
    QVERIFY(sources.contains(QStringLiteral("theme/qml/LText.qml")));
    QStringList sites;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
      const QString taken = familyTaken(it.value());
      if (!taken.isEmpty()) sites << it.key() + ": " + taken;
    }
    QVERIFY2(sites.isEmpty(), qPrintable(sites.join(QLatin1Char('\n'))));
  }
};

QUORVANE_DESKTOP_TEST(QmlFontTokenTest, Guiless)
#include "qml_font_token_test.moc"
