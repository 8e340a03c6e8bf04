/*
 * Turns a run's output into a failure reason and a sentence for the user. `classify` lower-cases
 * the text once and tries the keyword tables in turn, turning to the exit code when none of them
 * hits. `summarize` takes the chosen reason and either quotes the output or returns the fixed
 * message. Neither depends on an earlier call to the other.
 */
#include "agents/error_classifier.hpp"

#include <array>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace quorvane {

namespace {

using protocol::FailureReason;

// Searched in this order; every keyword is lower-case and matches anywhere,
// inside longer words and numbers too ("5030" holds "503").
constexpr std::array<std::string_view, 10> kQuotaKeywords{
    "quota exceeded", "quota has been exceeded", "insufficient credits", "insufficient_quota", "billing",
    "usage limit",    "limit reached",           "out of credits",       "credit balance",     "spending limit"};
constexpr std::array<std::string_view, 10> kAuthKeywords{
    "authentication failed", "unauthorized",      "invalid api key", "invalid_api_key", "api key",
    "401",                   "permission denied", "access denied",   "forbidden",       "403"};
constexpr std::array<std::string_view, 7> kRateKeywords{"rate limit",  "rate_limit",  "too many requests", "429",
                                                         "retry-after", "retry after", "slow down"};
// Searched before the provider table, so "503 Service Unavailable" gives `networkError` through
// "503", although "service unavailable" is a provider keyword.
constexpr std::array<std::string_view, 15> kNetworkKeywords{
    "network error",      "econnrefused",         "econnreset",     "connection refused", "connection reset",
    "connection timed out", "dns resolution",     "could not connect", "failed to connect", "socket hang up",
    "getaddrinfo",        "bad gateway",          "502",            "503",                "504"};
constexpr std::array<std::string_view, 11> kProviderKeywords{
    "provider error",  "server error",      "internal server error", "500",       "service unavailable",
    "model not found", "model_not_found",   "invalid request",       "context length", "maximum context",
    "token limit"};

constexpr std::size_t kFirstLineMaxCharacters = 120;

// `text` must already be lower-case, since `find` compares bytes exactly. `N` is deduced, which
// lets tables of different lengths share this search.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& keywords) {
  for (auto k : keywords) {
    if (text.find(k) != std::string_view::npos) return true;
  }
  return false;
}

/// The first piece between line feeds that is not blank once trimmed of
/// spaces, tabs and other blanks (line breaks are not trimmed).
std::optional<std::string> first_output_line(std::string_view output) {
  std::size_t start = 0;
  // `start` may equal the size after a final line feed: for "\n" the second pass begins at 1,
  // finds no further line feed and leaves the loop.
  while (start <= output.size()) {
    std::size_t nl = output.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? output.size() : nl;
    if (end > start) {
      std::string piece = unicode::trim(output.substr(start, end - start), unicode::TrimSet::whitespace);
      if (!piece.empty()) return unicode::grapheme_prefix(piece, kFirstLineMaxCharacters);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FailureReason> ErrorClassifier::classify(std::string_view output,
                                                        std::optional<std::int32_t> exit_code) {
  const std::string lower = unicode::lowercase(output);
  // The first hit wins, so a text with both "429" and "billing" is `quotaExceeded`, not
  // `rateLimited`. Moving a line here changes the result for such mixed texts.
  if (contains_any(lower, kQuotaKeywords)) return FailureReason::quotaExceeded;
  if (contains_any(lower, kAuthKeywords)) return FailureReason::authenticationFailed;
  if (contains_any(lower, kRateKeywords)) return FailureReason::rateLimited;
  if (contains_any(lower, kNetworkKeywords)) return FailureReason::networkError;
  if (contains_any(lower, kProviderKeywords)) return FailureReason::providerError;
  // Reached without a keyword hit; an absent code and a code of 0 both give nothing.
  if (exit_code && *exit_code != 0) return FailureReason::processExited;
  return std::nullopt;
}

std::string ErrorClassifier::summarize(std::string_view output, FailureReason reason) {
  // These two reasons name no cause, so the tool's own words are preferred; blank output still
  // falls through to the fixed sentence.
  if (reason == FailureReason::processExited || reason == FailureReason::unknown) {
    if (auto line = first_output_line(output)) return *line;
  }
  return std::string(protocol::message(reason));
}

}  // namespace quorvane
