/*
 * Checks the HTML made from inline Markdown: what is escaped, which links become anchors and which
 * shrink to their label. Most cases go from text through markdownInlineHtml and are compared with
 * a full string built from the constants below; one feeds hand-made runs straight to
 * markdownRunsToHtml. The last test holds the two ways to the same result. All cases share one
 * constant style, so the colours and sizes in the expected strings are fixed.
 */
#include "chat/markdown_html.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::desktop {
namespace {

// The same values are spelled out in the strings below: 0x11, 0x22, 0x33 as #112233 behind code,
// the second colour as #aabbcc on links, and 13 as the code's 13px. Change them together.
const MarkdownHtmlStyle kStyle{{0x11, 0x22, 0x33}, {0xaa, 0xbb, 0xcc}, 13};
// pre-wrap is what lets line breaks and double spaces appear although they go into the HTML as
// they are, without any break tags.
const std::string kOpen = "<span style=\"white-space: pre-wrap;\">";
const std::string kClose = "</span>";
const std::string kCode = "<span style=\"font-family: monospace; font-size: 13px; background-color: #112233;\">";
const std::string kLink = "<span style=\"color: #aabbcc; text-decoration: underline;\">";

// Nothing is escaped here, so callers pass `href` and `label` already escaped; the row with "&" in
// its address passes "&amp;" for both.
std::string anchor(const std::string& href, const std::string& label) {
  return "<a href=\"" + href + "\">" + kLink + label + "</span></a>";
}

// Entities in the input are not recognised: "&amp;" comes out as "&amp;amp;" and is shown as it
// was typed.
TEST(MarkdownHtml, EscapesEveryOutsideCharacter) {
  // Each character is escaped once. Were "&" replaced after "<", the "&lt;" just made would turn
  // into "&amp;lt;".
  EXPECT_EQ(escapeHtml("<a href='x'>&amp;\"</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;amp;&quot;&lt;/a&gt;");

  // `body` leaves out the outer span, which the loop adds around every row.
  struct Row {
    const char* name;
    std::string input;
    std::string body;
  } rows[] = {
      {"image tag", "<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
      {"bold tag", "<b>not bold</b>", "&lt;b&gt;not bold&lt;/b&gt;"},
      {"entity stays literal", "&amp; &lt;", "&amp;amp; &amp;lt;"},
      {"quotes", "\"double\" 'single'", "&quot;double&quot; &#39;single&#39;"},
      {"line breaks and spaces kept", "a\n  b\n\nc", "a\n  b\n\nc"},
      {"code span", "`<script>`", kCode + "&lt;script&gt;" + kClose},
      {"strong and emphasis", "**a&b** *<i>*", "<b>a&amp;b</b> <i>&lt;i&gt;</i>"},
      {"markup in a link label", "[<b>x</b>](https://x.y)", anchor("https://x.y", "&lt;b&gt;x&lt;/b&gt;")},
      {"non-ASCII passes through", "caf\u00E9 \u4E2D", "caf\u00E9 \u4E2D"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(markdownInlineHtml(row.input, kStyle), kOpen + row.body + kClose) << row.name;
  }
}

// http, https and mailto give anchors, whatever the case of their letters, and the address keeps
// its spelling. For any other target the label alone is left, with no trace of the address. In
// "[click](javascript:alert(1))" the target ends at the first ")", so the second one follows the
// label as text: "click)". A host and a valid port are required too; 70000 is above 65535.
TEST(MarkdownHtml, AnchorsOnlyForWebAndMailAddresses) {
  struct Row {
    const char* name;
    std::string input;
    std::string body;
  } rows[] = {
      {"https link", "[docs](https://example.com/a)", anchor("https://example.com/a", "docs")},
      {"scheme in capitals", "[m](MAILTO:a@b.c)", anchor("MAILTO:a@b.c", "m")},
      {"http bare address", "http://a.b/c", anchor("http://a.b/c", "http://a.b/c")},
      {"ampersand in the address", "https://a.b/?x=1&y=2", anchor("https://a.b/?x=1&amp;y=2", "https://a.b/?x=1&amp;y=2")},
      {"single quotes in the address", "[q](https://x.y/'a'onclick='b')",
       anchor("https://x.y/&#39;a&#39;onclick=&#39;b&#39;", "q")},
      {"double quote in the address is no URL", "[q](https://x.y/\"onclick=\"b)", "q"},
      {"javascript", "[click](javascript:alert(1))", "click)"},
      {"javascript in capitals", "[click](JavaScript:void)", "click"},
      {"file", "[passwd](file:///etc/passwd)", "passwd"},
      {"data", "[d](data:text/html,x)", "d"},
      {"relative", "[r](docs/a.md)", "r"},
      {"empty target", "[e]()", "e"},
      // Links the opener would refuse look like plain text.
      {"http without a host", "[a](http://)", "a"},
      {"https with one slash", "[a](https:/x)", "a"},
      {"bare https with one slash", "https:/x", "https:/x"},
      {"no host before the path", "[a](http:///etc)", "a"},
      {"port without a host", "[a](http://:80/x)", "a"},
      {"user without a host", "[a](https://user@/x)", "a"},
      {"port that is no number", "[a](http://host:abc/)", "a"},
      {"port out of range", "[a](http://host:70000/)", "a"},
      {"empty label in the host", "[a](http://a..b/)", "a"},
      {"mail without an address", "[m](mailto:)", "m"},
      {"mail with only a query", "[m](mailto:?subject=x)", "m"},
      // And the forms it opens stay links.
      {"port and user", "[a](https://me@host.example:8443/p?q#f)", anchor("https://me@host.example:8443/p?q#f", "a")},
      {"IPv4 host", "[a](http://127.0.0.1:8787/)", anchor("http://127.0.0.1:8787/", "a")},
      {"IPv6 host", "[a](http://[::1]:8080/)", anchor("http://[::1]:8080/", "a")},
      {"host with a trailing dot", "[a](https://example.com./)", anchor("https://example.com./", "a")},
      {"international host", "[a](https://例子.测试/)", anchor("https://例子.测试/", "a")},
      {"underscore in the host", "[a](https://build_box.lan:8080/)", anchor("https://build_box.lan:8080/", "a")},
      {"bare address with an underscore in the host", "see http://my_host/x",
       "see " + anchor("http://my_host/x", "http://my_host/x")},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(markdownInlineHtml(row.input, kStyle), kOpen + row.body + kClose) << row.name;
  }
}

// These runs skip the parser, so the address check has to be in the HTML step as well. The quote
// in the second address would end the href attribute; both runs come out as bare labels, "x" and
// "y".
TEST(MarkdownHtml, LinkRunsAreCheckedAgain) {
  // A run built by hand is held to the same rule as a parsed one.
  const std::vector<MarkdownRun> runs = {
      {MarkdownRunKind::link, "x", "javascript:alert(1)"},
      {MarkdownRunKind::link, "y", "https://a.b/\"><script>"},
  };
  EXPECT_EQ(markdownRunsToHtml(runs, kStyle), kOpen + "xy" + kClose);
}

// The third input holds every kind of run, refused and empty links included, and the last one
// nothing but unclosed openers.
TEST(MarkdownHtml, StreamedAndListedRunsGiveTheSameHtml) {
  const std::string inputs[] = {
      "",
      "plain <text> & more",
      "**a** *b* `c` [d](https://e.f) [g](javascript:h) https://i.j\uFF0Ck [l]() snake_case_x",
      "** [ ` _ unclosed",
  };
  for (const std::string& input : inputs) {
    // This compares the two ways with each other; the exact HTML is pinned by the tests above.
    EXPECT_EQ(markdownInlineHtml(input, kStyle), markdownRunsToHtml(parseMarkdownInline(input), kStyle)) << input;
  }
}

}  // namespace
}  // namespace quorvane::desktop
