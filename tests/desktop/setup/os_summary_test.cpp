// The OS line: PRETTY_NAME (quoted or not, escapes undone), else "Linux "
// and the kernel release.
#include <QTest>

#include "desktop/support/desktop_test_main.hpp"
#include "setup/os_summary.hpp"

using namespace quorvane::desktop;

// Checks osSummaryFrom against a table that supplies the os-release text and the kernel release
// directly as strings. Qt Test runs summary once for each row of summary_data. The last test calls
// osSummary on the machine itself, where just a non-empty line can be expected.
class OsSummaryTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void summary_data() {
    QTest::addColumn<QString>("osRelease");
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<QString>("expected");
    QTest::newRow("double quotes") << "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                   << "6.1.0" << "Debian GNU/Linux 12 (bookworm)";
    QTest::newRow("single quotes") << "PRETTY_NAME='Arch Linux'" << "6.6" << "Arch Linux";
    QTest::newRow("unquoted") << "PRETTY_NAME=Gentoo" << "6.6" << "Gentoo";
    QTest::newRow("escaped quote") << "PRETTY_NAME=\"Say \\\"hi\\\" OS\"" << "" << "Say \"hi\" OS";
    QTest::newRow("CRLF lines") << "ID=x\r\nPRETTY_NAME=\"X OS 1\"\r\n" << "" << "X OS 1";
    // An empty value counts the same as a missing key, so the kernel fallback applies.
    QTest::newRow("empty pretty name") << "PRETTY_NAME=\"\"\n" << "6.1.0-13-amd64" << "Linux 6.1.0-13-amd64";
    QTest::newRow("no pretty name") << "NAME=Debian\n" << "6.1.0" << "Linux 6.1.0";
    QTest::newRow("no file") << "" << "6.1.0" << "Linux 6.1.0";
    // With no kernel either, the fallback is the bare word, with no trailing space.
    QTest::newRow("nothing known") << "" << "" << "Linux";
    // The key must open its line; a match after "#" would give "No".
    QTest::newRow("commented line") << "#PRETTY_NAME=\"No\"\n" << "5.10" << "Linux 5.10";
  }
  void summary() {
    QFETCH(QString, osRelease);
    QFETCH(QString, kernel);
    QFETCH(QString, expected);
    QCOMPARE(osSummaryFrom(osRelease, kernel), expected);
  }

  void thisMachineHasALine() { QVERIFY(!osSummary().isEmpty()); }
};

QUORVANE_DESKTOP_TEST(OsSummaryTest, Guiless)
#include "os_summary_test.moc"
