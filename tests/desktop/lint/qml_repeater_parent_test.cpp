// No Repeater sits directly inside a Qt Quick layout. On this Qt, when such
// a Repeater's model drops rows, the layout's next polish can read a deleted
// delegate and crash the program; lists of rows stack in a Column (or Row,
// Flow, plain Item) instead, which may itself sit in a layout. A component of
// ours counts as a layout when its file's root item is one.
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/qml_sources.hpp"

namespace {

using quorvane::desktop::test::qmlCodeOnly;

// "QtQuick.Layouts.ColumnLayout" -> "ColumnLayout".
QString bareType(const QString& type) { return type.section(QLatin1Char('.'), -1); }

// The type of a file's root item.
QString rootType(const QString& source) {
  static const QRegularExpression first(QStringLiteral(R"((?:^|\n)\s*([A-Z][\w.]*)\s*\{)"));
  const auto match = first.match(qmlCodeOnly(source));
  return match.hasMatch() ? bareType(match.captured(1)) : QString();
}

using RootTypes = QMap<QString, QString>;  // component name -> its root type

bool isLayout(const QString& type, const RootTypes& roots) {
  QString t = type;
  for (int depth = 0; depth < 16 && !t.isEmpty(); ++depth) {
    if (t == QLatin1String("ColumnLayout") || t == QLatin1String("RowLayout") ||
        t == QLatin1String("GridLayout") || t == QLatin1String("StackLayout")) {
      return true;
    }
    t = roots.value(t);
  }
  return false;
}

// "line N: Repeater in <Type>" for every Repeater whose enclosing item is a
// layout, in source order.
QStringList violations(const QString& source, const RootTypes& roots) {
  static const QRegularExpression token(QStringLiteral(R"((?<![\w.])([A-Z][\w.]*)\s*\{|\{|\}|\n)"));
  const QString code = qmlCodeOnly(source);
  QStringList found;
  QStringList stack;  // enclosing item types; empty for a plain block
  int lineNo = 1;
  auto it = token.globalMatch(code);
  while (it.hasNext()) {
    const auto m = it.next();
    const QString tok = m.captured(0);
    if (tok == QLatin1String("\n")) {
      ++lineNo;
    } else if (tok == QLatin1String("}")) {
      if (!stack.isEmpty()) stack.removeLast();
    } else if (!m.captured(1).isEmpty()) {
      const QString type = bareType(m.captured(1));
      if (type == QLatin1String("Repeater") && !stack.isEmpty() && isLayout(stack.last(), roots)) {
        found << QStringLiteral("line %1: Repeater in %2").arg(lineNo).arg(stack.last());
      }
      stack << type;
      lineNo += tok.count(QLatin1Char('\n'));
    } else {
      stack << QString();
    }
  }
  return found;
}

}  // namespace

class QmlRepeaterParentTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void rule_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("expected");
    const RootTypes none;
    QTest::newRow("in a ColumnLayout")
        << "ColumnLayout {\n  Repeater { model: 3; Item {} }\n}" << QStringList{"line 2: Repeater in ColumnLayout"};
    QTest::newRow("qualified layout")
        << "Item {\n L.RowLayout { Repeater {} }\n}" << QStringList{"line 2: Repeater in RowLayout"};
    QTest::newRow("as a property's layout")
        << "ListView {\n  footer: ColumnLayout {\n    Repeater {}\n  }\n}"
        << QStringList{"line 3: Repeater in ColumnLayout"};
    QTest::newRow("in a Column inside a layout")
        << "ColumnLayout {\n  Column {\n    Repeater { RowLayout {} }\n  }\n}" << QStringList{};
    QTest::newRow("in a Flow") << "ColumnLayout { Flow { Repeater {} } }" << QStringList{};
    QTest::newRow("a layout as the delegate")
        << "Column { Repeater { delegate: ColumnLayout { Item {} } } }" << QStringList{};
    QTest::newRow("after a handler block")
        << "ColumnLayout {\n  onWidthChanged: { if (x) { y() } }\n  Repeater {}\n}"
        << QStringList{"line 3: Repeater in ColumnLayout"};
    QTest::newRow("braces in strings and comments")
        << "ColumnLayout {\n  property string a: \"}\"\n  // }\n  /* } */\n  Repeater {}\n}"
        << QStringList{"line 5: Repeater in ColumnLayout"};
    QTest::newRow("quotes in comments, slashes in strings")
        << "ColumnLayout {\n  // it's a list\n  /* don't\n } */ property url u: \"http://x/{\"; Repeater {}\n}"
        << QStringList{"line 4: Repeater in ColumnLayout"};
    QTest::newRow("our own layout component")
        << "ModelRowsEditor {\n  Repeater {}\n}" << QStringList{"line 2: Repeater in ModelRowsEditor"};
  }
  void rule() {
    QFETCH(QString, source);
    QFETCH(QStringList, expected);
    const RootTypes roots{{QStringLiteral("ModelRowsEditor"), QStringLiteral("ColumnLayout")}};
    QCOMPARE(violations(source, roots), expected);
  }

  void rootTypeSkipsImportsAndComments() {
    QCOMPARE(rootType("import QtQuick\nimport QtQuick.Layouts\n// Item {\nColumnLayout {\n}"),
             QStringLiteral("ColumnLayout"));
    QCOMPARE(rootType("import QtQuick\n/* Row { */\nT.AbstractButton { }"), QStringLiteral("AbstractButton"));
  }

  void everyQmlFileKeepsTheRule() {
    const auto sources = quorvane::desktop::test::desktopQmlSources();
    QVERIFY(sources.contains(QStringLiteral("chat/qml/MarkdownView.qml")));
    RootTypes roots;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
      roots.insert(QFileInfo(it.key()).completeBaseName(), rootType(it.value()));
    }
    QStringList problems;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
      for (const QString& v : violations(it.value(), roots)) problems << it.key() + ": " + v;
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
  }
};

QUORVANE_DESKTOP_TEST(QmlRepeaterParentTest, Guiless)
#include "qml_repeater_parent_test.moc"
