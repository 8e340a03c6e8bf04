/*
 * Checks the parsing that comes before any handling, without a socket: the scanner must find the
 * end of a head while the buffer grows, and the head and query parsers must keep their promises on
 * random text.
 */
#include "lan/http_request_parser.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/utf8.hpp"
#include "lan/http_request.hpp"

namespace quorvane {
namespace {

TEST(HeadTerminatorScanner, FindsTheTerminatorAcrossPieces) {
  const std::string head = "GET / HTTP/1.1\r\nA: b\r\n\r\nbody";
  for (std::size_t piece = 1; piece <= 5; ++piece) {
    HeadTerminatorScanner scanner;
    std::string buffer;
    std::optional<std::size_t> at;
    // Each call gets the whole buffer so far, not the new piece alone, so a terminator cut between
    // two pieces can still be found.
    for (std::size_t i = 0; i < head.size() && !at; i += piece) {
      buffer += head.substr(i, piece);
      at = scanner.find(buffer);
    }
    EXPECT_EQ(at, head.find("\r\n\r\n")) << "pieces of " << piece;
  }
}

TEST(HttpParsers, ArbitraryBytesNeverBreakTheParsers) {
  // The fixed seed gives each run the same 20,000 texts, so a failure can be repeated.
  std::mt19937 rng(20261214);
  const std::string alphabet = "GETPOST /?&=%:+\r\n\t-azAZ09\xc3\xa9\xff\x80";
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    std::size_t n = rng() % 80;
    for (std::size_t k = 0; k < n; ++k) text.push_back(alphabet[rng() % alphabet.size()]);
    if (auto head = parse_head(text)) {
      EXPECT_GE(head->content_length, 0);
      HTTPRequest r;
      r.query = head->query;
      (void)r.query_items();
      EXPECT_EQ(head->path.find('?'), std::string::npos);
    }
    HTTPRequest q;
    q.query = text;
    // Decoded keys and values are always well-formed text.
    for (const auto& [key, value] : q.query_items()) {
      EXPECT_TRUE(utf8::is_valid(key) && utf8::is_valid(value));
    }
  }
}

}  // namespace
}  // namespace quorvane
