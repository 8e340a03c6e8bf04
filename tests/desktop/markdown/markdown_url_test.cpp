/*
 * Pins down the three answers of markdownUrlScheme: the scheme in small letters, an empty string
 * for a well-formed address without a scheme, and nullopt for a malformed one. It does not judge
 * schemes; file and data are reported like https.
 */
#include "chat/markdown_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvane::desktop {
namespace {

TEST(MarkdownUrl, SchemeOfWellFormedAddresses) {
  struct Row {
    std::string address;
    std::string scheme;
  } rows[] = {
      {"https://example.com/a?b=1&c=2#d", "https"},
      {"HTTPS://EXAMPLE.COM", "https"},
      {"MailTo:someone@example.com", "mailto"},
      {"javascript:alert(1", "javascript"},
      {"file:///etc/passwd", "file"},
      {"data:text/html;base64,PHNjcmlwdD4=", "data"},
      {"svn+ssh://host/repo", "svn+ssh"},
      {"docs/readme.md", ""},
      {"#section", ""},
      {"./a:b", ""},
      {"https://example.com/caf\u00E9?q=%E2%9C%93", "https"},
      {"https://x.y/'a'", "https"},
      {"http://[::1]:8080/", "http"},
  };
  for (const Row& row : rows) {
    // The optional is compared, so an empty scheme and no answer at all stay distinct.
    EXPECT_EQ(markdownUrlScheme(row.address), std::optional<std::string>(row.scheme)) << row.address;
  }
}

// A percent sign needs two hex digits, and a scheme may not begin with a digit or hold an
// underscore. "./a:b" in the table above passes because its slash comes before the colon.
TEST(MarkdownUrl, RejectsMalformedAddresses) {
  const std::string rows[] = {
      "",
      "not a url",
      "https://x.y/\"onclick=\"a",
      "https://x.y/<script>",
      "https://x.y/a\tb",
      "https://x.y/a\nb",
      "https://x.y/\u00A0",
      "https://x.y/\u202Egnp.exe",
      "https://x.y/{a}",
      "https://x.y/a|b",
      "https://x.y/a\\b",
      "https://x.y/%zz",
      "https://x.y/%4",
      "https://x.y/\xff",
      "1http://x",
      ":nothing",
      "a_b:c",
  };
  for (const std::string& address : rows) {
    EXPECT_EQ(markdownUrlScheme(address), std::nullopt) << ::testing::PrintToString(address);
  }
}

}  // namespace
}  // namespace quorvane::desktop
