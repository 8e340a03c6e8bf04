/*
 * Checks the reading of a model list body on its own, then the whole fetch against local HTTP
 * servers. The parse tests feed text straight to parse_model_list and fix which ids are kept and
 * how errors read. The fetch tests set a route, call fetch_model_list with a URL and a key, and
 * look at both the result and the request heads the server recorded. Between them they cover
 * refusals before sending, key trimming, status codes, bodies that are not JSON, lost connections
 * and redirects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_reason.hpp"
#include "base/utf8.hpp"
#include "desktop/model_list_fetch.hpp"
#include "support/loopback_http_server.hpp"

namespace quorvane {
namespace {

using Ids = std::vector<std::string>;

// The line breaks on both sides make this match a whole header line: "Authorization: Bearer sk"
// does not match a head that carries "Bearer sk-1". The request line has no break before it, so it
// never matches.
bool head_has(const std::string& head, const std::string& line) {
  return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST(ModelListParse, TakesIdsFromTheDataArrayOnly) {
  struct Row {
    const char* body;
    Ids ids;
  };
  // An entry counts if it is a non-empty string or an object whose "id" is one. Order, duplicates
  // and outer spaces are kept, so the first row gives a, b, a. Ids holding control characters such
  // as newline, tab, DEL or escape are dropped, and valid JSON of another shape gives an empty
  // list, not an error.
  const std::vector<Row> rows = {
      {R"({"data":[{"id":"a"},{"id":""},"b",{"name":"only"},{"id":"a"}]})", {"a", "b", "a"}},
      {R"({"data":[{"id":" spaced "},"",7,null,{"id":3}]})", {" spaced "}},
      {R"({"data":["ok","bad\nid",{"id":"tab\tid"},{"id":"del\u007f"},"esc\u001b[0m","fine"]})", {"ok", "fine"}},
      {R"({"models":[{"id":"a"}]})", {}},
      {R"(["a","b"])", {}},
      {R"({"data":{"id":"a"}})", {}},
      {R"("just a text")", {}},
      {"null", {}},
  };
  for (const Row& row : rows) {
    Result<Ids> ids = parse_model_list(row.body);
    ASSERT_TRUE(ids) << row.body << ": " << ids.message();
    EXPECT_EQ(*ids, row.ids) << row.body;
  }
}

// A body that is not JSON is no list at all: the parse fails with the
// parser's reason, cut short and kept readable.
TEST(ModelListParse, ABodyThatIsNotJsonFailsWithTheParsersReason) {
  struct Row {
    std::string body;
    const char* reason;
  };
  // Columns count from 1 and offsets from 0. The cut-off body is 13 characters long, so its end is
  // reported at column 14, while the 11 characters before the NUL put it at offset 11. That row
  // passes its length, 16, because a plain C string would end at the NUL. The 65 brackets are one
  // level over the limit.
  const std::vector<Row> rows = {
      {"<html>", "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'"},
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected "
           "'[', '{', or a literal"},
      {R"({"data":["a",)", "parse error at line 1, column 14: syntax error while parsing value - unexpected end of "
                           "input; expected '[', '{', or a literal"},
      {std::string(65, '[') + std::string(65, ']'), "nesting deeper than 64 levels"},
      {std::string("{\"data\":[]}\0tail", 16), "NUL byte at offset 11"},
  };
  for (const Row& row : rows) {
    Result<Ids> ids = parse_model_list(row.body);
    ASSERT_FALSE(ids) << row.body;
    EXPECT_EQ(ids.error(), row.reason) << row.body;
  }
  // The parser quotes the text it stopped in; a long one is cut, and bytes
  // that are not UTF-8 never reach the reason.
  Result<Ids> quoted = parse_model_list("\"" + std::string(5000, 'x') + "\xff\"");
  ASSERT_FALSE(quoted);
  EXPECT_LE(quoted.error().size(), json::kMaxReasonBytes);
  EXPECT_EQ(quoted.error().rfind("parse error at line 1, column ", 0), 0u) << quoted.error();
  // The ellipsis takes three bytes in UTF-8, hence the last three bytes of the reason.
  EXPECT_EQ(quoted.error().substr(quoted.error().size() - 3), "\u2026");
  EXPECT_TRUE(utf8::is_valid(quoted.error()));
}

TEST(ModelListFetch, RefusesBeforeAnyRequest) {
  test::LoopbackHttpServer server;
  // This route would answer with a valid list, so a refusal cannot be blamed on the server.
  server.set("/v1/models", {200, R"({"data":["m"]})", ""});
  struct Row {
    std::string url;
    std::optional<std::string> key;
    const char* message;
  };
  // The first row lacks both URL and key and still reports the URL, so the URL is judged first. A
  // key of blanks only, wide Unicode spaces included, counts as missing. A trailing newline is
  // refused rather than trimmed, unlike a trailing tab, because a line break inside a header value
  // could start another header.
  const std::vector<Row> rows = {
      {"", std::nullopt, "fetchUnsupported"},
      {"", "sk-1", "fetchUnsupported"},
      {"ftp://127.0.0.1/models", "sk-1", "fetchUnsupported"},
      {server.url("/v1/models"), std::nullopt, "missing api key"},
      {server.url("/v1/models"), "   \t ", "missing api key"},
      {server.url("/v1/models"), "\u00A0\u3000\u2003", "missing api key"},
      {server.url("/v1/models"), "sk-1\r\nX-Injected: 1", "api key contains control characters"},
      {server.url("/v1/models"), "sk-1\n", "api key contains control characters"},
      {server.url("/v1/models"), std::string("sk\0x", 4), "api key contains control characters"},
      {server.url("/v1/models"), "sk\x7f", "api key contains control characters"},
  };
  for (const Row& row : rows) {
    ModelListResult r = fetch_model_list(row.url, row.key);
    ASSERT_FALSE(r.ok()) << row.url;
    EXPECT_EQ(r.error->description(), row.message) << row.url << " / " << row.key.value_or("<none>");
  }
  // One server is shared by all the rows, so a zero here covers every one of them.
  EXPECT_EQ(server.requests(), 0);
}

TEST(ModelListFetch, SendsTheTrimmedKeyAndReadsAStatus200Reply) {
  test::LoopbackHttpServer server;
  server.set("/v1/models", {200, R"({"data":[{"id":"gpt-x"},"gpt-y"]})", ""});
  ModelListResult r = fetch_model_list(server.url("/v1/models"), "  sk-secret\t");
  ASSERT_TRUE(r.ok()) << r.error->description();
  EXPECT_EQ(r.models, (Ids{"gpt-x", "gpt-y"}));
  // Stops the test if nothing was recorded, since front() on an empty vector is undefined.
  ASSERT_EQ(server.heads().size(), 1u);
  const std::string head = server.heads().front();
  EXPECT_EQ(head.rfind("GET /v1/models HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_TRUE(head_has(head, "Authorization: Bearer sk-secret")) << head;
  EXPECT_TRUE(head_has(head, "Accept: application/json")) << head;
}

TEST(ModelListFetch, TrimsAKeyAsTheProviderStoreDoes) {
  // Keys pasted from web pages and chat tools carry no-break and wide spaces.
  test::LoopbackHttpServer server;
  server.set("/v1/models", {200, R"({"data":["m"]})", ""});
  // The server is kept across the rounds, so back() picks the head of the latest request.
  for (const std::string key : {"\u00A0sk-secret\u00A0", "\u3000sk-secret\u2003\t", "\u202Fsk-secret"}) {
    ModelListResult r = fetch_model_list(server.url("/v1/models"), key);
    ASSERT_TRUE(r.ok()) << key << ": " << r.error->description();
    EXPECT_TRUE(head_has(server.heads().back(), "Authorization: Bearer sk-secret")) << server.heads().back();
  }
}

TEST(ModelListFetch, AnyStatusOtherThan200IsAnHttpError) {
  test::LoopbackHttpServer server;
  for (int status : {401, 204, 500, 201}) {
    // Apart from 204, each reply carries a valid list, so only the status can make the fetch fail.
    // Even 201 is an error.
    server.set("/m", {status, status == 204 ? "" : R"({"data":["a"]})", ""});
    ModelListResult r = fetch_model_list(server.url("/m"), "k");
    ASSERT_FALSE(r.ok()) << status;
    EXPECT_EQ(r.error->description(), "HTTP " + std::to_string(status));
  }
}

// Status 200 with a body that is not JSON is a failed fetch with the
// parser's reason; a JSON body of another shape is an empty list.
TEST(ModelListFetch, A200BodyThatIsNotJsonFailsWithTheParsersReason) {
  test::LoopbackHttpServer server;
  server.set("/html", {200, "<html><body>Service Unavailable</body></html>", ""});
  ModelListResult html = fetch_model_list(server.url("/html"), "k");
  ASSERT_FALSE(html.ok());
  EXPECT_EQ(html.error->code, ModelProviderFetchError::Code::notJson);
  EXPECT_EQ(html.error->description(),
            "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'");

  // An empty body is not JSON either, so it fails instead of counting as an empty list.
  server.set("/empty", {200, "", ""});
  ModelListResult empty = fetch_model_list(server.url("/empty"), "k");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error->code, ModelProviderFetchError::Code::notJson);

  server.set("/other", {200, R"({"models":["a"]})", ""});
  ModelListResult other = fetch_model_list(server.url("/other"), "k");
  ASSERT_TRUE(other.ok()) << other.error->description();
  EXPECT_TRUE(other.models.empty());
}

TEST(ModelListFetch, TransportFailureCarriesTheTransportMessage) {
  std::string url;
  {
    // The server is destroyed at the end of this block, and only its address outlives it for the
    // fetch below.
    test::LoopbackHttpServer gone;
    url = gone.url("/m");
  }
  ModelListResult r = fetch_model_list(url, "k");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->code, ModelProviderFetchError::Code::transport);
  EXPECT_FALSE(r.error->description().empty());
}

TEST(ModelListFetch, KeyFollowsRedirectsOnlyWithinTheSameHost) {
  test::LoopbackHttpServer vendor;
  test::LoopbackHttpServer elsewhere;
  elsewhere.set("/list", {200, R"({"data":["far"]})", ""});
  vendor.set("/v2/list", {200, R"({"data":["near"]})", ""});
  // This redirect names only a path, so it stays on the vendor server; the next one gives the full
  // URL of the other server.
  vendor.set("/same", {302, "", "Location: /v2/list\r\n"});
  vendor.set("/away", {307, "", "Location: " + elsewhere.url("/list") + "\r\n"});

  ModelListResult same = fetch_model_list(vendor.url("/same"), "sk-1");
  ASSERT_TRUE(same.ok()) << same.error->description();
  EXPECT_EQ(same.models, (Ids{"near"}));
  // The first head is the request for /same and the second the redirected one, which must still
  // carry the key.
  ASSERT_EQ(vendor.heads().size(), 2u);
  EXPECT_TRUE(head_has(vendor.heads().at(1), "Authorization: Bearer sk-1"));

  ModelListResult away = fetch_model_list(vendor.url("/away"), "sk-1");
  ASSERT_TRUE(away.ok()) << away.error->description();
  EXPECT_EQ(away.models, (Ids{"far"}));
  ASSERT_EQ(elsewhere.heads().size(), 1u);
  EXPECT_EQ(elsewhere.heads().front().find("Authorization"), std::string::npos) << elsewhere.heads().front();
  // Searching for the key text itself also catches it under another header name or in the request
  // line.
  EXPECT_EQ(elsewhere.heads().front().find("sk-1"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
