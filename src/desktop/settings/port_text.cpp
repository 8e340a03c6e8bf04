/*
 * Reads the typed text of a port field in three layers: parseWhole takes a signed 64-bit whole
 * number, acceptedPort narrows it to the port range, and togglePort falls back to another value
 * when no port results.
 */
#include "settings/port_text.hpp"

#include <limits>

namespace quorvane::desktop::porttext {

std::optional<std::int64_t> parseWhole(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  qsizetype i = 0;
  bool negative = false;
  if (text[0] == u'+' || text[0] == u'-') {
    negative = text[0] == u'-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulate towards the sign so that the most negative value fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c - u'0';
    if (negative) {
      // Tests before multiplying, because signed overflow is undefined. At value
      // -922337203685477580, digit 8 gives that same limit and passes, reaching the minimum; digit
      // 9 gives the limit -922337203685477579 and is refused.
      if (value < (kMin + digit) / 10) return std::nullopt;
      value = value * 10 - digit;
    } else {
      if (value > (kMax - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
  }
  return value;
}

std::optional<std::int64_t> acceptedPort(const QString& text) {
  const std::optional<std::int64_t> value = parseWhole(text);
  if (!value || *value < 1 || *value > 65535) return std::nullopt;
  return value;
}

std::int64_t togglePort(const QString& text, std::optional<std::int64_t> stored) {
  if (const auto port = acceptedPort(text)) return *port;
  return stored.value_or(kDefaultProxyPort);
}

}  // namespace quorvane::desktop::porttext
