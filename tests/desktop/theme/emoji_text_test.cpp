// Emoji sequences found in text by the Unicode emoji rules, the emoji font
// given to them in a document, and a title cut to its room without
// splitting one.
#include <QtGui/QFontDatabase>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_main.hpp"
#include "theme/emoji_text.hpp"
#include "theme/latte_font.hpp"

using namespace quorvane::desktop;

using Spans = QList<QPair<int, int>>;
// The pair type goes in under its alias because the comma in QPair<int, int> would split the
// macro's argument in two.
Q_DECLARE_METATYPE(Spans)

namespace {

// Turns the found spans into int pairs that QCOMPARE can match and a row can write as {start,
// length}. Both count UTF-16 units, so an emoji beyond U+FFFF, such as the rocket, takes two.
Spans spansOf(const QString& text) {
  Spans out;
  for (const TextSpan& span : emojiSpans(text)) out << qMakePair(int(span.start), int(span.length));
  return out;
}

/// The families of the character at `position` of `document`.
QStringList familiesAt(QTextDocument& document, int position) {
  QTextCursor cursor(&document);
  // A cursor's charFormat() gives the format of the character before it, so the cursor stands one
  // past the character asked about.
  cursor.setPosition(position + 1);
  return cursor.charFormat().fontFamilies().toStringList();
}

}  // namespace

// QtTest runs a slot once for each row of the slot that has its name plus _data, and QFETCH finds
// a column by the variable's name, so these names must change together.
class EmojiTextTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void spans_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<Spans>("spans");
    QTest::newRow("plain text") << QStringLiteral("A plain line, 123 # * \u00A9") << Spans{};
    QTest::newRow("chinese") << QStringLiteral(u"新对话 终端输出") << Spans{};
    QTest::newRow("warning asked for as emoji") << QStringLiteral(u"A \u26A0\uFE0F B") << Spans{{2, 2}};
    QTest::newRow("warning in text style") << QStringLiteral(u"A \u26A0 B") << Spans{};
    QTest::newRow("warning asked for as text") << QStringLiteral(u"A \u26A0\uFE0E B") << Spans{};
    QTest::newRow("rocket asked for as text") << QStringLiteral(u"\U0001F680\uFE0E go") << Spans{};
    QTest::newRow("gear in text style") << QStringLiteral(u"\u2699 Settings") << Spans{};
    QTest::newRow("heart asked for as emoji") << QStringLiteral(u"\u2764\uFE0F") << Spans{{0, 2}};
    QTest::newRow("keycap") << QStringLiteral(u"A 1\uFE0F\u20E3 B") << Spans{{2, 3}};
    QTest::newRow("keycap without selector") << QStringLiteral(u"#\u20E3") << Spans{{0, 2}};
    // The selector alone makes no emoji of a digit: without U+20E3 there is no keycap.
    QTest::newRow("digit with selector only") << QStringLiteral(u"1\uFE0F") << Spans{};
    QTest::newRow("skin tone") << QStringLiteral(u"A \U0001F44D\U0001F3FD B") << Spans{{2, 4}};
    // Person 2, skin tone 2, joiner 1, laptop 2: one span of 7 units, ending before the
    // exclamation mark.
    QTest::newRow("zwj sequence") << QStringLiteral(u"\U0001F469\U0001F3FD\u200D\U0001F4BB!") << Spans{{0, 7}};
    QTest::newRow("rainbow flag") << QStringLiteral(u"\U0001F3F3\uFE0F\u200D\U0001F308") << Spans{{0, 6}};
    QTest::newRow("country flag") << QStringLiteral(u"x\U0001F1E9\U0001F1EAy") << Spans{{1, 4}};
    // Rocket 2 and check mark 1 touch, so they make one span of 3; the six characters of " done "
    // put the next at 9.
    QTest::newRow("neighbours merge") << QStringLiteral(u"\U0001F680\u2705 done \u2705") << Spans{{0, 3}, {9, 1}};
    QTest::newRow("text mark after emoji") << QStringLiteral(u"\u2122\uFE0F \u2122") << Spans{{0, 2}};
  }
  void spans() {
    QFETCH(QString, text);
    QFETCH(Spans, spans);
    QCOMPARE(spansOf(text), spans);
  }

  void theEmojiFontIsAColourFontOfTheSystem() {
    QVERIFY2(QFontDatabase::families().contains(emojiFamily()), qPrintable(emojiFamily()));
  }

  // Only the emoji take the emoji font; marking again changes nothing.
  void markEmojiGivesTheEmojiTheirFont() {
    QTextDocument document;
    document.setPlainText(QStringLiteral(u"A \u26A0\uFE0F B\nno emoji\n\U0001F680x"));
    // True tells that the document was changed; the second call below finds nothing left to change
    // and gives false.
    QVERIFY(markEmoji(document));
    const QStringList emoji{emojiFamily()};
    QCOMPARE(familiesAt(document, 0), QStringList());
    QCOMPARE(familiesAt(document, 2), emoji);
    // Position 3 is the variation selector, which must share its sign's font, as a change of font
    // would split the sequence.
    QCOMPARE(familiesAt(document, 3), emoji);
    QCOMPARE(familiesAt(document, 5), QStringList());
    // Document positions count the earlier lines and their separators: 6 + 1 + 8 + 1 puts the
    // rocket at 16 and the x two units on.
    const int third = document.findBlockByNumber(2).position();
    QCOMPARE(familiesAt(document, third), emoji);
    QCOMPARE(familiesAt(document, third + 2), QStringList());
    QVERIFY(!markEmoji(document));
  }

  void elidedLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("room");
    QTest::addColumn<QString>("shown");
    const QString title = QStringLiteral(u"Deploy \U0001F469\U0001F3FD\u200D\U0001F4BB now");
    const QFont font = LatteFont::xs();
    QTest::newRow("fits") << title << 500.0 << title;
    // The first line would fit whole; the ellipsis stands for the line left out.
    QTest::newRow("second line cut") << QStringLiteral("one\ntwo") << 500.0 << QStringLiteral(u"one\u2026");
    QTest::newRow("no room") << title << 0.0 << QStringLiteral(u"\u2026");
    // Just short of a keycap's end (its digit alone is far narrower): the
    // whole sequence goes, never a part of it.
    const QString keycap = QStringLiteral(u"Deploy 1\uFE0F\u20E3 now");
    // The first 10 units are "Deploy " (7) and the keycap (3). The width is measured in the font
    // that elidedLine() is called with, so the rows hold whatever font is installed.
    const double beforeEnd = LatteFont::naturalWidth(keycap.left(10) + QChar(0x2026), font) - 1;
    QTest::newRow("inside the sequence") << keycap << beforeEnd << QStringLiteral(u"Deploy \u2026");
    // 1.5 more is half a pixel over the full width, so the keycap stays and only the text after it
    // goes.
    QTest::newRow("after the sequence") << keycap << beforeEnd + 1.5 << keycap.left(10) + QChar(0x2026);
  }
  void elidedLine() {
    QFETCH(QString, text);
    QFETCH(double, room);
    QFETCH(QString, shown);
    QCOMPARE(LatteFont::elidedLine(text, LatteFont::xs(), room), shown);
  }
};

QUORVANE_DESKTOP_TEST(EmojiTextTest, Gui)
#include "emoji_text_test.moc"
