// Line spacing for text views: every block of the document gets the line
// distance, again after the text is replaced, and a text view with it lays
// out taller by about the spacing per line.
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtTest/QtTest>

#include <memory>

#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "theme/text_line_spacing.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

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
    QTRY_VERIFY(spaced->implicitHeight() >= plain->implicitHeight() + 2 * 6);
    spaced->setProperty("text", QStringLiteral("new\ntext"));
    plain->setProperty("text", QStringLiteral("new\ntext"));
    QTRY_VERIFY(spaced->implicitHeight() >= plain->implicitHeight() + 6);
  }
};

QUORVANE_DESKTOP_TEST(TextLineSpacingTest, Gui)
#include "text_line_spacing_test.moc"
