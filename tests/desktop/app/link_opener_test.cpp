// Links open only for http(s) with a host and mailto; everything else is
// refused before it reaches the system, and an accepted link reaches the
// system's handler unchanged.
#include <QDesktopServices>
#include <QObject>
#include <QTest>
#include <QUrl>

#include "app/link_opener.hpp"

using namespace quorvane::desktop;

namespace {

class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened.append(url); }
};

}  // namespace

class LinkOpenerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    for (const char* scheme : {"http", "https", "mailto", "file", "javascript", "data", "ftp", "ssh"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder_, "open");
  }
  void cleanupTestCase() {
    for (const char* scheme : {"http", "https", "mailto", "file", "javascript", "data", "ftp", "ssh"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }
  void init() { recorder_.opened.clear(); }

  void opensOnlySafeLinks_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "https://example.com/a?b=c#d" << true;
    QTest::newRow("http upper-case scheme") << "HTTP://example.com" << true;
    QTest::newRow("mailto") << "mailto:someone@example.com" << true;
    QTest::newRow("surrounding spaces") << "  https://example.com  " << true;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
    QTest::newRow("ftp") << "ftp://example.com/x" << false;
    QTest::newRow("ssh") << "ssh://example.com" << false;
    QTest::newRow("http without host") << "http:///path" << false;
    QTest::newRow("mailto without address") << "mailto:" << false;
    QTest::newRow("relative") << "/etc/passwd" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("invalid") << "https://exa mple.com" << false;
  }
  void opensOnlySafeLinks() {
    QFETCH(QString, url);
    QFETCH(bool, opens);
    LinkOpener opener;
    QCOMPARE(opener.canOpen(url), opens);
    QCOMPARE(opener.open(url), opens);
    QCOMPARE(recorder_.opened.size(), opens ? 1 : 0);
    if (opens) QCOMPARE(recorder_.opened.front(), QUrl(url.trimmed()));
  }

 private:
  UrlRecorder recorder_;
};

QTEST_GUILESS_MAIN(LinkOpenerTest)
#include "link_opener_test.moc"
