#include "chat/markdown_url.hpp"

#include <unicode/uchar.h>

#include "chat/markdown_text.hpp"

namespace quorvane::desktop {

namespace {

// Plain ranges don't depend on the locale and accept negative `char` values, which the <cctype>
// functions don't.
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// ASCII characters a URL reference may hold as they are: the unreserved and
// reserved sets of the URI grammar; "%" is checked on its own.
bool isUrlCharacter(char c) {
  if (isAsciiAlpha(c) || isAsciiDigit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                                   // unreserved
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':     // gen-delims
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*':    // sub-delims
    case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

bool isValidScheme(std::string_view scheme) {
  if (scheme.empty() || !isAsciiAlpha(scheme.front())) return false;
  for (char c : scheme) {
    if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> markdownUrlScheme(std::string_view address) {
  if (address.empty()) return std::nullopt;
  for (std::size_t pos = 0; pos < address.size();) {
    const char c = address[pos];
    if (static_cast<unsigned char>(c) >= 0x80) {
      char32_t cp = 0;
      const std::size_t length = markdown_text::decode(address, pos, cp);
      if (length == 0) return std::nullopt;
      // ASCII spaces and controls fail in `isUrlCharacter`; this covers the rest, including
      // invisible format characters such as U+200B.
      const int8_t type = u_charType(static_cast<UChar32>(cp));
      if (type == U_CONTROL_CHAR || type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR ||
          type == U_PARAGRAPH_SEPARATOR || type == U_FORMAT_CHAR) {
        return std::nullopt;
      }
      pos += length;
      continue;
    }
    if (c == '%') {
      // The length test comes first, so neither digit is read past the end: "%4" fails with 2 >=
      // 2, while "%41" passes.
      if (pos + 2 >= address.size() || !isHexDigit(address[pos + 1]) || !isHexDigit(address[pos + 2])) {
        return std::nullopt;
      }
      pos += 3;
      continue;
    }
    if (!isUrlCharacter(c)) return std::nullopt;
    ++pos;
  }

  const std::size_t colon = address.find(':');
  const std::size_t segmentEnd = address.find_first_of("/?#");
  // A colon after "/", "?" or "#" belongs to a later part: in "docs/a:b" the slash at 4 precedes
  // the colon at 6, so the address is relative.
  if (colon == std::string_view::npos || (segmentEnd != std::string_view::npos && segmentEnd < colon)) {
    return std::string();  // a relative reference
  }
  const std::string_view scheme = address.substr(0, colon);
  if (!isValidScheme(scheme)) return std::nullopt;
  std::string lowered(scheme);
  // The scheme is pure ASCII by now, so shifting A to Z is enough.
  for (char& ch : lowered) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return lowered;
}

}  // namespace quorvane::desktop
