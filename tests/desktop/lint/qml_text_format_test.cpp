// Outside text stays plain: in the desktop's QML, text items are LText and
// LSelectableText (theme/qml is the only place that builds on Text, TextEdit
// or Label), and rich-text formats appear only in the Markdown text view.
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/qml_sources.hpp"

namespace {

using quorvane::desktop::test::desktopQmlSources;
using quorvane::desktop::test::qmlCodeOnly;

// The rule broken by `text` at `path`, or the empty string.
QString violation(const QString& path, const QString& source) {
  // The name must follow the start, whitespace or one of `;{}:`, and a brace must follow it. So
  // `LText {` and `TextField {` do not match, while `Controls.Label {` does through the optional
  // qualifier and captures `Label`.
  static const QRegularExpression bareText(
      QStringLiteral("(?:^|[\\s;{}:])(?:\\w+\\.)?(Text|TextEdit|Label|TextArea)\\s*\\{"));
  static const QRegularExpression richFormat(QStringLiteral("\\b(RichText|StyledText|AutoText|MarkdownText)\\b"));
  // Both patterns run on this result, so a `Text { }` inside a comment does not count.
  const QString text = qmlCodeOnly(source);
  const bool themeFolder = path.startsWith(QLatin1String("theme/qml/"));
  // A whole-path comparison: a file of the same name in another folder gets no exemption, unlike
  // the theme's prefix test.
  const bool markdownView = path == QLatin1String("chat/qml/MarkdownText.qml");
  // Checked before the formats, so a file that breaks both rules reports only its first bare item:
  // `Text { textFormat: Text.RichText }` under chat/qml gives "bare Text".
  if (!themeFolder && !markdownView) {
    const auto match = bareText.match(text);
    if (match.hasMatch()) return QStringLiteral("bare %1").arg(match.captured(1));
  }
  // The theme folder is not exempt here: it may build on Text but may not name a rich format.
  if (!markdownView) {
    // "MarkdownText" is the component's name; only the formats count.
    auto it = richFormat.globalMatch(text);
    // The search goes on past the component's name, because a file can use `MarkdownText { }`
    // first and name `Text.RichText` further down.
    while (it.hasNext()) {
      const auto match = it.next();
      if (match.captured(1) != QLatin1String("MarkdownText")) {
        return QStringLiteral("format %1").arg(match.captured(1));
      }
    }
  }
  // A null QString compares equal to the empty `expected` of the passing rows.
  return {};
}

}  // namespace

class QmlTextFormatTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void rule_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    QTest::newRow("LText is fine") << "chat/qml/A.qml" << "LText { text: name }" << "";
    QTest::newRow("bare Text") << "chat/qml/A.qml" << "Item {\n  Text { text: name }\n}"
                               << "bare Text";
    QTest::newRow("bare TextEdit") << "setup/qml/A.qml" << "TextEdit{ }" << "bare TextEdit";
    QTest::newRow("qualified Label") << "app/qml/A.qml" << "Item { Controls.Label { } }"
                                     << "bare Label";
    QTest::newRow("TextArea") << "app/qml/A.qml" << "Item { TextArea { } }" << "bare TextArea";
    QTest::newRow("theme may build on Text") << "theme/qml/LText.qml" << "Text { }" << "";
    QTest::newRow("in a comment") << "chat/qml/A.qml" << "// Text { }\nLText {}" << "";
    QTest::newRow("LText inside is not Text") << "chat/qml/A.qml" << "LSelectableText {}" << "";
    QTest::newRow("TextField is a control, not a text item")
        << "chat/qml/A.qml" << "TextField { }" << "";
    QTest::newRow("rich text outside the Markdown view")
        << "chat/qml/A.qml" << "LText { textFormat: Text.RichText }" << "format RichText";
    QTest::newRow("styled text in theme") << "theme/qml/LText.qml"
                                          << "Text { textFormat: Text.StyledText }"
                                          << "format StyledText";
    // The number is not matched by the pattern; `Text.AutoText` is what makes this row fail.
    QTest::newRow("auto text") << "chat/qml/A.qml" << "LText { textFormat: 2; x: Text.AutoText }"
                               << "format AutoText";
    QTest::newRow("the Markdown view may") << "chat/qml/MarkdownText.qml"
                                           << "TextEdit { textFormat: TextEdit.RichText }" << "";
    // The format pattern does match this name, and the loop in `violation` skips it.
    QTest::newRow("naming the Markdown view") << "chat/qml/B.qml" << "MarkdownText { }" << "";
  }
  void rule() {
    QFETCH(QString, path);
    QFETCH(QString, source);
    QFETCH(QString, expected);
    QCOMPARE(violation(path, source), expected);
  }

  void everyQmlFileKeepsTheRule() {
    const auto sources = desktopQmlSources();
    // Without this, an empty set of sources would pass the loop with nothing checked.
    QVERIFY(sources.contains(QStringLiteral("theme/qml/LText.qml")));
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
      const QString problem = violation(it.key(), it.value());
      // A failure returns from the slot, so a run names one offending file at a time.
      QVERIFY2(problem.isEmpty(), qPrintable(it.key() + ": " + problem));
    }
  }

  // `violation` looks only for formats that are named, and a Text that sets none falls back to
  // Qt's AutoText. These rows therefore require the two base items to state plain text themselves.
  void theTextItemsDefaultToPlainText_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("format");
    QTest::newRow("LText") << "theme/qml/LText.qml" << "textFormat: Text.PlainText";
    QTest::newRow("LSelectableText") << "theme/qml/LSelectableText.qml"
                                     << "textFormat: TextEdit.PlainText";
  }
  void theTextItemsDefaultToPlainText() {
    QFETCH(QString, path);
    QFETCH(QString, format);
    const auto sources = desktopQmlSources();
    QVERIFY(sources.contains(path));
    // An exact substring match, including the single space after the colon.
    QVERIFY(sources.value(path).contains(format));
  }
};

QUORVANE_DESKTOP_TEST(QmlTextFormatTest, Guiless)
#include "qml_text_format_test.moc"
