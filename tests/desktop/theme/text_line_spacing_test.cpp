// Line spacing for text views: every block of the document gets the line
// distance, again after the text is replaced, and a text view with it lays
// out taller by the spacing between its lines, with none below the last.
// Text that brings its spacing along (spaced HTML, or plain text handed to
// the spacing) is laid out as the spacing would lay it out, and only once.
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QTextLayout>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtQuick/QQuickTextDocument>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include <cmath>
#include <memory>

#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "theme/text_line_spacing.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

namespace {

bool everyBlockHas(const QTextDocument& document, double spacing) {
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QTextBlockFormat format = block.blockFormat();
    if (format.lineHeightType() != QTextBlockFormat::LineDistanceHeight || format.lineHeight() != spacing) {
      return false;
    }
  }
  return true;
}

}  // namespace

class TextLineSpacingTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void everyBlockOnceAndNoMore() {
    QTextDocument document;
    document.setPlainText(QStringLiteral("one\ntwo\n\nfour"));
    TextLineSpacing::apply(document, 6.3);
    QVERIFY(everyBlockHas(document, 6.3));
    // Done already: no further change to the document.
    QSignalSpy changed(&document, &QTextDocument::contentsChanged);
    TextLineSpacing::apply(document, 6.3);
    QCOMPARE(changed.count(), 0);
  }

  // The space goes between lines: one line is as tall as without spacing,
  // n lines are taller by n - 1 spacings (Qt keeps the bottom margin that
  // takes the last one back in whole pixels, so within half a pixel).
  void onlyBetweenLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rich");
    QTest::addColumn<int>("gaps");
    QTest::newRow("one line") << QStringLiteral("one") << false << 0;
    QTest::newRow("empty") << QString() << false << 0;
    QTest::newRow("two blocks") << QStringLiteral("one\ntwo") << false << 1;
    QTest::newRow("wrapped") << QStringLiteral("a line long enough to wrap onto a second and a third line here") << false << 2;
    QTest::newRow("paragraphs") << QStringLiteral("<p>one</p><p>two</p>") << true << 1;
  }
  void onlyBetweenLines() {
    QFETCH(QString, text);
    QFETCH(bool, rich);
    QFETCH(int, gaps);
    const auto height = [&](double spacing) {
      QTextDocument document;
      document.setDocumentMargin(0);
      document.setTextWidth(180);
      if (rich) document.setHtml(text); else document.setPlainText(text);
      if (spacing > 0) TextLineSpacing::apply(document, spacing);
      return document.size().height();
    };
    const double plain = height(0);
    const double spaced = height(6.3);
    QVERIFY2(std::abs(spaced - (plain + gaps * 6.3)) <= 0.5,
             qPrintable(QStringLiteral("plain %1, spaced %2, %3 gaps").arg(plain).arg(spaced).arg(gaps)));
  }

  // HTML that carries its spacing lays out line for line as the same HTML
  // spaced afterwards, and leaves the spacing nothing to change.
  void spacedHtmlIsAlreadySpaced_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<double>("spacing");
    const QString lines = QStringLiteral(
        "<span style=\"white-space: pre-wrap;\">a line long enough to wrap onto a second line, <b>bold</b>\n"
        "then a break\n\nand a blank one</span>");
    QTest::newRow("body text") << lines << 6.3;
    QTest::newRow("no spacing") << lines << 0.0;
    QTest::newRow("one line") << QStringLiteral("<span style=\"white-space: pre-wrap;\">one</span>") << 6.3;
  }
  void spacedHtmlIsAlreadySpaced() {
    QFETCH(QString, html);
    QFETCH(double, spacing);
    const auto lay = [](QTextDocument& document) {
      document.setDocumentMargin(0);
      document.setTextWidth(220);
    };
    QTextDocument after;
    lay(after);
    after.setHtml(html);
    TextLineSpacing::apply(after, spacing);
    QTextDocument ahead;
    lay(ahead);
    ahead.setHtml(TextLineSpacing::spacedHtml(html, spacing));
    QCOMPARE(ahead.toPlainText(), after.toPlainText());
    QVERIFY(everyBlockHas(ahead, spacing));
    QCOMPARE(ahead.size(), after.size());
    QTextBlock a = ahead.begin();
    for (QTextBlock b = after.begin(); b.isValid(); b = b.next(), a = a.next()) {
      QCOMPARE(ahead.documentLayout()->blockBoundingRect(a), after.documentLayout()->blockBoundingRect(b));
    }
    QSignalSpy changed(&ahead, &QTextDocument::contentsChanged);
    TextLineSpacing::apply(ahead, spacing);
    QCOMPARE(changed.count(), 0);
  }

  // A text view whose plain text comes through its spacing, at its width:
  // the text arrives spaced and wrapped at that width in one change of the
  // document (each change lays the whole text out); a later text the same.
  void plainTextIsLaidOutOnce() {
    quorvane::test::DesktopTestServices services;
    QQmlEngine engine;
    services.attach(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Quorvane.Desktop\n"
                      "LSelectableText { id: edit; width: 120; wrapMode: TextEdit.Wrap\n"
                      "  property string shown: 'one two three four five six seven\\nlast'\n"
                      "  TextLineSpacing { spacing: 6.3; textWidth: edit.width; plainText: edit.shown;\n"
                      "                    document: edit.textDocument } }",
                      QUrl(QStringLiteral("qrc:/test/PlainSpacing.qml")));
    QObject* object = component.beginCreate(engine.rootContext());
    QVERIFY2(object != nullptr, qPrintable(component.errorString()));
    std::unique_ptr<QObject> root(object);
    auto* edit = qobject_cast<QQuickItem*>(object);
    QTextDocument* document = edit->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    QSignalSpy changed(document, &QTextDocument::contentsChange);
    component.completeCreate();
    QCOMPARE(edit->property("text").toString(), QStringLiteral("one two three four five six seven\nlast"));
    QVERIFY(everyBlockHas(*document, 6.3));
    QCOMPARE(document->textWidth(), 120.0);
    QVERIFY(document->firstBlock().layout()->lineCount() > 1);
    QCOMPARE(changed.count(), 1);

    edit->setProperty("shown", QStringLiteral("a\nb"));
    QCOMPARE(edit->property("text").toString(), QStringLiteral("a\nb"));
    QVERIFY(everyBlockHas(*document, 6.3));
    QCOMPARE(changed.count(), 2);
  }

  // A rich text view whose HTML comes through its spacing: the text
  // arrives spaced, with its links, and is read in when the view completes,
  // one layout at the view's width; a new text, or a new spacing, replaces
  // it spaced.
  void richTextComesInThroughItsSpacing() {
    quorvane::test::DesktopTestServices services;
    QQmlEngine engine;
    services.attach(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Quorvane.Desktop\n"
                      "MarkdownText { width: 160; lineSpacing: 6.3\n"
                      "  html: '<a href=\"https://example.com/\">link</a> and words enough to wrap onto more lines' }",
                      QUrl(QStringLiteral("qrc:/test/RichSpacing.qml")));
    QObject* object = component.beginCreate(engine.rootContext());
    QVERIFY2(object != nullptr, qPrintable(component.errorString()));
    std::unique_ptr<QObject> root(object);
    auto* edit = qobject_cast<QQuickItem*>(object);
    QTextDocument* document = edit->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    QSignalSpy changed(document, &QTextDocument::contentsChanged);
    component.completeCreate();
    QCOMPARE(document->toPlainText(), QStringLiteral("link and words enough to wrap onto more lines"));
    QVERIFY(everyBlockHas(*document, 6.3));
    QCOMPARE(document->textWidth(), 160.0);
    QVERIFY(document->firstBlock().layout()->lineCount() > 1);
    QCOMPARE(changed.count(), 1);
    QString link;
    QVERIFY(QMetaObject::invokeMethod(edit, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, 5), Q_ARG(qreal, 5)));
    QCOMPARE(link, QStringLiteral("https://example.com/"));

    edit->setProperty("html", QStringLiteral("<b>new</b> text"));
    QCOMPARE(document->toPlainText(), QStringLiteral("new text"));
    QVERIFY(everyBlockHas(*document, 6.3));
    edit->setProperty("lineSpacing", 3.0);
    QCOMPARE(document->toPlainText(), QStringLiteral("new text"));
    QVERIFY(everyBlockHas(*document, 3.0));
  }

  void textViewsKeepItAcrossNewText() {
    quorvane::test::DesktopTestServices services;
    QQmlEngine engine;
    services.attach(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Quorvane.Desktop\n"
                      "Item {\n"
                      "  property alias spaced: spaced\n"
                      "  property alias plain: plain\n"
                      "  LSelectableText { id: spaced; width: 400; text: 'a\\nb\\nc'\n"
                      "    TextLineSpacing { document: spaced.textDocument; spacing: 6.3 } }\n"
                      "  LSelectableText { id: plain; width: 400; text: 'a\\nb\\nc' }\n"
                      "}",
                      QUrl(QStringLiteral("qrc:/test/Spacing.qml")));
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root != nullptr, qPrintable(component.errorString()));
    auto* spaced = root->property("spaced").value<QQuickItem*>();
    auto* plain = root->property("plain").value<QQuickItem*>();
    const auto extra = [&] { return spaced->implicitHeight() - plain->implicitHeight(); };
    QUORVANE_TRY_VERIFY2(std::abs(extra() - 2 * 6.3) <= 0.5, qPrintable(QString::number(extra())));
    spaced->setProperty("text", QStringLiteral("new\ntext"));
    plain->setProperty("text", QStringLiteral("new\ntext"));
    QUORVANE_TRY_VERIFY2(std::abs(extra() - 6.3) <= 0.5, qPrintable(QString::number(extra())));
    spaced->setProperty("text", QStringLiteral("one line"));
    plain->setProperty("text", QStringLiteral("one line"));
    QUORVANE_TRY_VERIFY2(std::abs(extra()) <= 0.5, qPrintable(QString::number(extra())));
  }

  // A rich text view takes its cursor from its spacing: the text cursor
  // over its text, selectable or not, the pointing hand over a link, and
  // the text cursor again once the mouse leaves the link.
  void richTextCursorFollowsLinks() {
    quorvane::test::DesktopTestServices services;
    QQmlEngine engine;
    services.attach(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Quorvane.Desktop\n"
                      "Item {\n"
                      "  width: 400; height: 200\n"
                      "  MarkdownText { width: 400; font.pixelSize: 20\n"
                      "    html: '<a href=\"https://example.com/\">linklinklinklink</a> and text' }\n"
                      "  MarkdownText { y: 100; width: 400; selectByMouse: false; html: 'heading' }\n"
                      "}",
                      QUrl(QStringLiteral("qrc:/test/Cursor.qml")));
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root != nullptr, qPrintable(component.errorString()));
    QQuickWindow window;
    window.resize(400, 200);
    qobject_cast<QQuickItem*>(root.get())->setParentItem(window.contentItem());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, waitLimitMs()));
    const struct {
      QPoint at;
      Qt::CursorShape shape;
    } steps[] = {
        {{300, 10}, Qt::IBeamCursor},
        {{20, 10}, Qt::PointingHandCursor},
        {{300, 10}, Qt::IBeamCursor},
        {{10, 108}, Qt::IBeamCursor},
    };
    for (const auto& step : steps) {
      QTest::mouseMove(&window, step.at);
      QUORVANE_TRY_COMPARE(window.cursor().shape(), step.shape);
    }
  }
};

QUORVANE_DESKTOP_TEST(TextLineSpacingTest, Gui)
#include "text_line_spacing_test.moc"
