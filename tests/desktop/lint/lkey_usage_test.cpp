// Every `LKey.X` that a QML file names is a key, so a misspelt key fails
// here (and in qmllint) instead of showing an empty text.
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QMetaEnum>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_main.hpp"
#include "i18n/lkey.hpp"
#include "support/test_paths.hpp"

namespace {

// Returns the names in source order, repeated if used repeatedly. The whole text is searched, so a
// name in a QML comment must be a key too. The capture stops at a point: "LKey.side.newChat" would
// report "side".
QStringList unknownKeys(const QString& source) {
  static const QRegularExpression use(QStringLiteral("\\bLKey\\.(\\w+)"));
  const QMetaEnum keys = QMetaEnum::fromType<quorvane::desktop::LKey>();
  QStringList unknown;
  auto it = use.globalMatch(source);
  while (it.hasNext()) {
    const QString name = it.next().captured(1);
    bool ok = false;
    // The ok flag decides, because the returned number alone can't tell a failed lookup from an
    // enumerator of value -1.
    keys.keyToValue(name.toLatin1().constData(), &ok);
    if (!ok) unknown << name;
  }
  return unknown;
}

QStringList qmlFilesUnder(const QString& root) {
  QStringList files;
  QDirIterator it(root, {"*.qml"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  return files;
}

}  // namespace

class LKeyUsageTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // These rows prove that the scanner reports bad names, which the test over the real files can't
  // show while they all pass. Only *.qml files are scanned there, so the misspellings here don't
  // count.
  void scanner_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("unknown");
    QTest::newRow("known") << "I18n.tr.t(LKey.TopNewChat)" << QStringList{};
    QTest::newRow("misspelt") << "I18n.tr.t(LKey.TopNewChta)" << QStringList{"TopNewChta"};
    QTest::newRow("lower-case case name") << "I18n.tr.t(LKey.topNewChat)"
                                          << QStringList{"topNewChat"};
    QTest::newRow("raw value style") << "LKey.side" << QStringList{"side"};
    QTest::newRow("several") << "[LKey.SidePin, LKey.Nope, LKey.PendingDeny]"
                             << QStringList{"Nope"};
  }
  void scanner() {
    QFETCH(QString, source);
    QFETCH(QStringList, unknown);
    QCOMPARE(unknownKeys(source), unknown);
  }

  void everyQmlFileNamesRealKeys() {
    QStringList files = qmlFilesUnder(QString::fromStdString(quorvane::test::source_dir() + "/src/desktop"));
    files << qmlFilesUnder(QString::fromStdString(quorvane::test::source_dir() + "/tests/desktop"));
    // Without files the loop would check nothing and pass; this catches a wrong source root.
    QVERIFY(!files.isEmpty());
    int uses = 0;
    for (const QString& path : files) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::ReadOnly));
      const QString source = QString::fromUtf8(file.readAll());
      uses += static_cast<int>(source.count(QStringLiteral("LKey.")));
      const QStringList unknown = unknownKeys(source);
      QVERIFY2(unknown.isEmpty(), qPrintable(path + ": " + unknown.join(", ")));
    }
    // Guards against a scan that reads files but meets no key at all.
    QVERIFY(uses > 0);
  }
};

QUORVANE_DESKTOP_TEST(LKeyUsageTest, Guiless)
#include "lkey_usage_test.moc"
