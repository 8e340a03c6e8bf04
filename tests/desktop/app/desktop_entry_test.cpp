// The launcher entry and icon shipped for packaging: the entry names the
// desktop program and an icon file that exists and renders.
#include <QFile>
#include <QSvgRenderer>
#include <QTest>
#include "desktop/support/desktop_test_main.hpp"
#include "support/test_paths.hpp"

// Reads the entry from the source tree rather than from an installed copy, and checks the header,
// the keys and then the icon. The parsed keys carry over to the last step, where the Icon value
// becomes a file name.
class DesktopEntryTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void entryLaunchesTheDesktopWithItsIcon() {
    QFile file(QString::fromStdString(quorvane::test::source_dir() + "/packaging/linux/quorvane-desktop.desktop"));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
    QMap<QString, QString> keys;
    // Splits at the first "=", so "Name=Quorvane" gives eq 4, key "Name" and value "Quorvane". A
    // line without "=" gives -1 and one that starts with it gives 0; both fail, and so does a
    // comment line or second group header without "=".
    for (const QString& line : lines.mid(1)) {
      const qsizetype eq = line.indexOf('=');
      QVERIFY2(eq > 0, qPrintable(line));
      QVERIFY2(!keys.contains(line.left(eq)), qPrintable(line));  // each key once
      keys.insert(line.left(eq), line.mid(eq + 1));
    }
    QCOMPARE(keys.value("Type"), QStringLiteral("Application"));
    QCOMPARE(keys.value("Name"), QStringLiteral("Quorvane"));
    QCOMPARE(keys.value("Exec"), QStringLiteral("quorvane-desktop"));
    QCOMPARE(keys.value("Terminal"), QStringLiteral("false"));
    // A missing key yields an empty string, which fails here too.
    QVERIFY(keys.value("Categories").endsWith(';'));

    QSvgRenderer icon(QString::fromStdString(quorvane::test::source_dir() + "/packaging/linux/icons/") + keys.value("Icon") + ".svg");
    QVERIFY(icon.isValid());
    QCOMPARE(icon.defaultSize(), QSize(256, 256));
  }
};

QUORVANE_DESKTOP_TEST(DesktopEntryTest, Gui)
#include "desktop_entry_test.moc"
