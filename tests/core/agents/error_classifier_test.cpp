/*
 * Checks how the output and exit code of a failed tool are turned into a failure reason, and a
 * reason into one line for the user. Classification looks for keywords first and falls back to the
 * exit code. The summary uses a fixed sentence for the specific reasons and the tool's own words
 * for the vague ones. The tables pin both the keyword lists and the order in which reasons win.
 */
#include "agents/error_classifier.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

using protocol::FailureReason;

// Each keyword is tried twice: in capitals inside other letters without an exit code, and as
// written with exit code 0. Neither form may depend on a failing exit code.
TEST(ErrorClassifier, EveryKeywordGivesItsReason) {
  struct Row {
    FailureReason reason;
    std::vector<std::string> keywords;
  };
  const std::vector<Row> rows = {
      {FailureReason::quotaExceeded,
       {"quota exceeded", "quota has been exceeded", "insufficient credits", "insufficient_quota", "billing",
        "usage limit", "limit reached", "out of credits", "credit balance", "spending limit"}},
      {FailureReason::authenticationFailed,
       {"authentication failed", "unauthorized", "invalid api key", "invalid_api_key", "api key", "401",
        "permission denied", "access denied", "forbidden", "403"}},
      {FailureReason::rateLimited,
       {"rate limit", "rate_limit", "too many requests", "429", "retry-after", "retry after", "slow down"}},
      {FailureReason::networkError,
       {"network error", "econnrefused", "econnreset", "connection refused", "connection reset",
        "connection timed out", "dns resolution", "could not connect", "failed to connect", "socket hang up",
        "getaddrinfo", "bad gateway", "502", "503", "504"}},
      {FailureReason::providerError,
       {"provider error", "server error", "internal server error", "500", "service unavailable",
        "model not found", "model_not_found", "invalid request", "context length", "maximum context",
        "token limit"}},
  };
  std::size_t total = 0;
  for (const auto& row : rows) {
    for (const auto& keyword : row.keywords) {
      ++total;
      // Upper-cased and inside other text: the search ignores case and word bounds.
      std::string upper;
      // The cast to unsigned char is needed because toupper is undefined for negative values,
      // which a plain char can hold.
      for (char c : keyword) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(ErrorClassifier::classify("xx" + upper + "yy", std::nullopt), row.reason) << keyword;
      EXPECT_EQ(ErrorClassifier::classify(keyword, 0), row.reason) << keyword;
    }
  }
  // The rows hold 10, 10, 7, 15 and 11 keywords. The sum makes a keyword lost from this table fail
  // the test.
  EXPECT_EQ(total, 53u);
}

// A keyword decides whatever the exit code is, as the three 401 rows show. Without a keyword, a
// code other than 0, negative ones included, gives processExited, while 0 or no code gives no
// reason.
TEST(ErrorClassifier, Classify) {
  struct Row {
    std::string output;
    std::optional<std::int32_t> exit_code;
    std::optional<FailureReason> expected;
  };
  // When several reasons match, the order decides: "Quota exceeded; rate limit hit" is a quota
  // failure. Numbers match inside longer ones, so "processed 5030 files" contains "503" and counts
  // as a network error even with exit code 0.
  const std::vector<Row> rows = {
      {"Error: 401 Unauthorized", 1, FailureReason::authenticationFailed},
      {"Error: 401 Unauthorized", 0, FailureReason::authenticationFailed},
      {"Error: 401 Unauthorized", std::nullopt, FailureReason::authenticationFailed},
      {"Quota exceeded; rate limit hit", 1, FailureReason::quotaExceeded},
      {"status 502 from upstream", 1, FailureReason::networkError},
      {"status 500", 1, FailureReason::providerError},
      {"processed 5030 files", 0, FailureReason::networkError},
      {"Please set your API key", std::nullopt, FailureReason::authenticationFailed},
      {"Model not found: x", 1, FailureReason::providerError},
      {"Usage limit reached", 1, FailureReason::quotaExceeded},
      {"something odd", 1, FailureReason::processExited},
      {"something odd", -9, FailureReason::processExited},
      {"something odd", 0, std::nullopt},
      {"something odd", std::nullopt, std::nullopt},
      {"", 2, FailureReason::processExited},
      {"", std::nullopt, std::nullopt},
      {"ÜBERSCHRITTEN RATE LIMIT", std::nullopt, FailureReason::rateLimited},
  };
  for (const auto& row : rows) {
    // The -1000 only marks a missing exit code in the failure message.
    EXPECT_EQ(ErrorClassifier::classify(row.output, row.exit_code), row.expected)
        << row.output << " / " << row.exit_code.value_or(-1000);
  }
}

// For a specific reason the output is not consulted: "429 slow" with quotaExceeded still gives the
// quota sentence. For unknown and processExited the first line that is not blank is used, and a
// fixed sentence when there is none.
TEST(ErrorClassifier, Summarize) {
  struct Row {
    std::string output;
    FailureReason reason;
    std::string expected;
  };
  // Longer than the limit for a quoted line: 300 characters go in and 120 come out.
  const std::string long_line(300, 'a');
  const std::vector<Row> rows = {
      {"429 slow", FailureReason::quotaExceeded, "Model quota has been exceeded."},
      {"x", FailureReason::authenticationFailed, "API key authentication failed."},
      {"429 everywhere", FailureReason::rateLimited, "Too many requests. Please wait and retry."},
      {"x", FailureReason::networkError, "Network connection to provider failed."},
      {"x", FailureReason::providerError, "Provider returned an error."},
      {"x", FailureReason::timeout, "Command timed out."},
      {"x", FailureReason::modelUnavailable, "Selected model is not available."},
      {"\n   \n  the message  \nlater", FailureReason::unknown, "the message"},
      {"\n\n  \n", FailureReason::processExited, "Agent process exited unexpectedly."},
      {"", FailureReason::unknown, "An unknown error occurred."},
      {long_line, FailureReason::unknown, std::string(120, 'a')},
      {"\t first \r\nsecond", FailureReason::processExited, "first \r"},
  };
  for (const auto& row : rows) {
    // In the last row trimming takes the leading tab and space but stops at the carriage return,
    // so "first \r" keeps the space before it.
    EXPECT_EQ(ErrorClassifier::summarize(row.output, row.reason), row.expected) << row.output;
  }
}

}  // namespace
}  // namespace quorvane
