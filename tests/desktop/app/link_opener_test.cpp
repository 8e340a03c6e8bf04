// Links open only for http(s) with a host and mailto; everything else is
// refused before it reaches the system, and an accepted link reaches the
// system's handler unchanged.
#include <QDesktopServices>
#include <QObject>
#include <QTest>
#include <QUrl>

#include "app/link_opener.hpp"
#include "chat/markdown_html.hpp"
#include "desktop/support/desktop_test_main.hpp"

using namespace quorvane::desktop;

namespace {

// Stands in for the system's link handler. QDesktopServices calls the slot by its name, "open", so
// the slot must keep that name and its QUrl parameter. Links are kept in the order they arrive.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened.append(url); }
};

}  // namespace

// Both the table tests and the generated one compare the opener's answer with a separate source:
// the recorder for what reached the system, and the chat's own URL check for what is drawn as a
// link.
class LinkOpenerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    // Schemes that must be refused are registered as well, so a link that slips through is
    // recorded instead of launching a real program. The handlers apply to the whole process.
    for (const char* scheme : {"http", "https", "mailto", "file", "javascript", "data", "ftp", "ssh"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder_, "open");
  }
  void cleanupTestCase() {
    // Must list the same schemes as initTestCase, or a handler would stay registered for the
    // recorder after the tests end.
    for (const char* scheme : {"http", "https", "mailto", "file", "javascript", "data", "ftp", "ssh"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }
  // Qt Test calls this before each test function and each data row, so a row can expect a count of
  // exactly 0 or 1.
  void init() { recorder_.opened.clear(); }

  void opensOnlySafeLinks_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "https://example.com/a?b=c#d" << true;
    QTest::newRow("http upper-case scheme") << "HTTP://example.com" << true;
    QTest::newRow("mailto") << "mailto:someone@example.com" << true;
    QTest::newRow("underscore in the host") << "https://build_box.lan/" << true;
    // The link is accepted with its spaces, but the recorder must receive it trimmed.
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
    // Checked after both calls: a count of 1 shows that open handed the link over once and that
    // canOpen handed over nothing.
    QCOMPARE(recorder_.opened.size(), opens ? 1 : 0);
    if (opens) QCOMPARE(recorder_.opened.front(), QUrl(url.trimmed()));
  }

  // The chat draws a link as clickable exactly when this opener would open
  // it: the everyday forms do both (hosts with "_" among them), and forms a
  // strict URL reader refuses (host labels with "-" at an end, an authority
  // after mailto:) neither.
  void markdownAnchorsAreLinksTheOpenerOpens_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("anchor");
    // Several rows sit on either side of a limit. A host label may have 63 characters, so the
    // longest run of "a" is refused while the one a letter shorter passes. The label ending in "ü"
    // is shorter as typed but outgrows the limit in its "xn--" form. Port 70000 is above 65535. An
    // underscore is fine in "a_b", yet "a_-" fails for its closing dash.
    const std::pair<const char*, bool> rows[] = {
        {"https://example.com/a?b=c#d", true},
        {"HTTP://Example.com", true},
        {"http://127.0.0.1:8787/status", true},
        {"http://[::1]:8080/", true},
        {"https://me@host.example:8443/p", true},
        {"https://example.com./", true},
        {"https://\u4F8B\u5B50.\u6D4B\u8BD5/", true},
        {"https://b\u00FCcher.example/", true},
        {"mailto:someone@example.com", true},
        {"https://a-b.example/", true},
        {"https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example/", true},
        {"https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example/", false},
        {"https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\u00FC.example/", false},
        {"https://a\u115Fb.example/", false},
        {"https://a\u3164b.example/", false},
        {"https://a\uFFA0b.example/", false},
        {"https://\u3164.example/", false},
        {"http://-a.example/", false},
        {"http://a-.example/", false},
        {"http://a.-b/", false},
        {"https://-/", false},
        {"mailto://+", false},
        {"mailto://someone@example.com", false},
        {"mailto:/someone", false},
        {"http://", false},
        {"https:/x", false},
        {"http:///etc", false},
        {"http://:80/x", false},
        {"https://user@/x", false},
        {"http://host:abc/", false},
        {"http://host:70000/", false},
        {"http://a..b/", false},
        {"http://.a/", false},
        {"http://[zz]/", false},
        {"http://[::1/", false},
        {"http://a_b.example/", true},
        {"https://_service._tcp.example:8443/", true},
        {"http://my_host/", true},
        {"http://a_-.example/", false},
        {"http://%41.example/", false},
        {"http://a\u2603b.example/", false},
        {"mailto:", false},
        {"mailto:?subject=x", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/", false},
        {"docs/a.md", false},
    };
    for (const auto& [url, anchor] : rows) {
      // The address doubles as the row name, so a failure shows which one it was.
      QTest::newRow(url) << QString::fromUtf8(url) << anchor;
    }
  }
  void markdownAnchorsAreLinksTheOpenerOpens() {
    QFETCH(QString, url);
    QFETCH(bool, anchor);
    const std::string text = url.toStdString();
    // Both functions are held to the same expected value, so they must be right and not merely
    // agree with each other.
    QCOMPARE(quorvane::desktop::isOpenableMarkdownUrl(text), anchor);
    QCOMPARE(LinkOpener().canOpen(url), anchor);
  }

  // The same over many generated addresses, assembled from the pieces
  // where URL readers disagree (label dashes, authorities after mailto:,
  // brackets, escapes, ports, scripts beyond ASCII, labels longer than 63
  // characters, the Hangul fillers): an address is an anchor
  // exactly when the opener hands it to the system.
  void generatedAddressesAnchorExactlyWhenTheyOpen() {
    const char* schemes[] = {"http://", "https://", "mailto:", "HTTP://", "mailto://", "mailto:/", "https:", "ftp://", ""};
    const char* pieces[] = {"a", "b", "-", "-a", "a-", ".", "..", "[::1]", "[", "]", "@", "user@", ":", "80",
                            ":99999", "%41", "%", "_", "~", "!", "$", "&", "'", "(", ")", "*", "+", ",", ";", "=",
                            "/", "?", "#", "\u4F8B", "\u00FC", "x.y", "0", "1.2.3.4", "xn--", "%2F", "%zz",
                            "[v1.x]", "::", "\\", "a b", "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwx",
                            "\u115F", "\u3164", "\uFFA0"};
    // The fixed start value produces the same addresses on every run, so a failure can be
    // repeated. Changing it, or the order or number of pieces, changes them all.
    std::uint32_t seed = 20261215;
    const auto next = [&] {
      // Unsigned arithmetic wraps, which the generator relies on. The shift drops the low 8 bits,
      // which repeat in short cycles in this kind of generator; the lowest simply alternates.
      seed = seed * 1664525u + 1013904223u;
      return seed >> 8;
    };
    LinkOpener opener;
    int anchors = 0;
    for (int i = 0; i < 100000; ++i) {
      std::string text = schemes[next() % std::size(schemes)];
      const int n = 1 + int(next() % 6);
      for (int k = 0; k < n; ++k) text += pieces[next() % std::size(pieces)];
      const bool anchor = isOpenableMarkdownUrl(text);
      // init runs once for this whole function, so the loop has to clear the recorder itself.
      recorder_.opened.clear();
      const bool opened = opener.open(QString::fromStdString(text));
      // Three answers must match: the chat's check, the opener's return value and the number of
      // links recorded, 1 if opened and 0 if not.
      if (anchor != opened || int(recorder_.opened.size()) != int(opened)) {
        // Ends the test at the first mismatch and prints the address with both answers.
        QFAIL(qPrintable(QStringLiteral("%1: anchor %2, opened %3").arg(QString::fromStdString(text)).arg(anchor).arg(opened)));
      }
      anchors += int(anchor);
    }
    // Without this floor, the loop would also pass if both sides refused everything. More than
    // 1000 of the 100000 addresses, over 1%, must be accepted.
    QVERIFY2(anchors > 1000, qPrintable(QString::number(anchors)));  // the pieces reach both sides
  }

 private:
  // Registered by pointer in initTestCase, so it has to live as long as the handlers do.
  UrlRecorder recorder_;
};

QUORVANE_DESKTOP_TEST(LinkOpenerTest, Guiless)
#include "link_opener_test.moc"
