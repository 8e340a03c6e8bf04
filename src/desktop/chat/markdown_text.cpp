/*
 * Reads UTF-8 strictly, one code point at a time, and builds whitespace trimming and a numeric
 * test on that. The other functions walk the text through `decode`, and its 0 for malformed input
 * ends their walk. No state is kept between calls.
 */
#include "chat/markdown_text.hpp"

#include <unicode/uchar.h>

#include "base/unicode.hpp"

namespace quorvane::desktop::markdown_text {

std::size_t decode(std::string_view text, std::size_t pos, char32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // Leads 0x80 to 0xC1 and above 0xF4 can't start a valid sequence. For "é" (C3 A9) the lead
  // leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  // Must precede the loop, which reads up to `length` bytes without a bounds check.
  if (text.size() - pos < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (next & 0x3Fu);
  }
  // Catches what the lead byte alone lets through: E0 80 80 gives 0, below 0x800; ED A0 80 gives
  // the surrogate 0xD800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  cp = value;
  return length;
}

bool is_whitespace(char32_t cp) {
  if (cp == U' ' || cp == U'\t') return true;
  if (cp < 0x80) return false;
  return unicode::is_in(unicode::TrimSet::whitespace, cp);
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const std::size_t length = decode(text, begin, cp);
    if (length == 0 || !is_whitespace(cp)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point (at most three
    // continuation bytes), then make sure it decodes to exactly that span.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u) --start;
    char32_t cp = 0;
    const std::size_t length = decode(text, start, cp);
    // In "a \x80" the step back reaches the space, but 1 + 1 is not 3, so the stray byte and the
    // space both stay.
    if (length == 0 || start + length != end || !is_whitespace(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool all_numeric(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    const std::size_t length = decode(text, pos, cp);
    if (length == 0) return false;
    if (u_getNumericValue(static_cast<UChar32>(cp)) == U_NO_NUMERIC_VALUE) return false;
    pos += length;
  }
  return true;
}

}  // namespace quorvane::desktop::markdown_text
