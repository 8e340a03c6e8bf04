/*
 * Turns terminal output into plain text in two strengths that share one template, filter, and
 * differ only in the predicate that decides which characters stay. Text without ESC takes a
 * byte-copying path; other text is decoded to code points, sent through four removal passes,
 * filtered and encoded again. Each pass builds a new string for the next one, so their order
 * affects the result. No state outlives a call.
 */
#include "terminal/pty_text.hpp"

#include "base/utf8.hpp"
#include "terminal/escape_bytes.hpp"

namespace quorvane::PTYText {

namespace {

using escape::is_final;
using escape::is_intermediate;
using escape::is_parameter;
using escape::kBel;
using escape::kEsc;

bool is_line_terminator(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
bool in_symbol_band(char32_t c) { return (c >= 0x2190 && c <= 0x28FF) || (c >= 0x2B00 && c <= 0x2BFF); }
bool is_white_space_or_newline(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Each pass removes the leftmost non-overlapping matches of one pattern, the
// way a regular-expression "replace all" does; the patterns are simple enough
// that no match ever needs backtracking.

std::u32string remove_csi(const std::u32string& s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    if (s[i] == kEsc && i + 1 < n && s[i + 1] == U'[') {
      std::size_t j = i + 2;
      while (j < n && is_parameter(s[j])) ++j;
      while (j < n && is_intermediate(s[j])) ++j;
      // Without a final character nothing is skipped: ESC is copied and remove_two_char_escapes
      // later takes only ESC and the bracket, so a trailing ESC [31 leaves 31.
      if (j < n && is_final(s[j])) {
        i = j + 1;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

std::u32string remove_osc(const std::u32string& s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    if (s[i] == kEsc && i + 1 < n && s[i + 1] == U']') {
      std::size_t j = i + 2;
      while (j < n && s[j] != kBel && s[j] != kEsc) ++j;
      // The terminator is optional, so an unfinished command is dropped up to the next ESC or the
      // end of the text. An ESC that does not start a terminator is left for the loop to examine
      // again.
      if (j < n && s[j] == kBel) {
        ++j;
      } else if (j + 1 < n && s[j] == kEsc && s[j + 1] == U'\\') {
        j += 2;
      }
      i = j;
      continue;
    }
    out.push_back(s[i++]);
  }
  return out;
}

std::u32string remove_strings(const std::u32string& s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    if (s[i] == kEsc && i + 1 < n &&
        (s[i + 1] == U'P' || s[i + 1] == U'X' || s[i + 1] == U'^' || s[i + 1] == U'_')) {
      std::size_t j = i + 2;
      while (j < n && s[j] != kEsc) ++j;
      // The scan stops only at ESC or the end, so s[j] is ESC here. Without the closing pair the
      // body stays as text.
      if (j + 1 < n && s[j + 1] == U'\\') {
        i = j + 2;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

std::u32string remove_two_char_escapes(const std::u32string& s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    if (s[i] == kEsc && i + 1 < n && !is_line_terminator(s[i + 1])) {
      i += 2;
      continue;
    }
    out.push_back(s[i++]);
  }
  return out;
}

// Shared tail of both filters: drops the symbol band and, for `normalized`,
// controls and white space; appends the kept characters as UTF-8.
template <typename Keep>
std::string filter(std::string_view text, Keep keep) {
  // Declared at function scope because text may become a view into it.
  std::string valid;
  if (!utf8::is_valid(text)) {
    valid = utf8::lossy(text);
    text = valid;
  }
  std::string out;
  out.reserve(text.size());
  if (text.find('\x1b') == std::string_view::npos) {
    // Nothing for the escape passes: copy kept characters byte for byte.
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
      auto b = static_cast<unsigned char>(text[i]);
      // The lead byte alone gives the length, which holds only because the text is valid UTF-8 by
      // now.
      std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      char32_t cp = 0;
      if (len == 1) {
        cp = b;
      } else {
        // Keeps the lead byte's payload bits: for E2 94 80, len is 3, the mask is 0x0F, and 2,
        // 0x14 and 0 combine to U+2500.
        cp = b & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      }
      if (keep(cp)) out.append(text.substr(i, len));
      i += len;
    }
    return out;
  }
  std::u32string s = utf8::to_u32(text);
  // The two-character pass must run last: earlier, it would reduce ESC [31m to 31m.
  s = remove_two_char_escapes(remove_strings(remove_osc(remove_csi(s))));
  for (char32_t c : s) {
    if (keep(c)) utf8::append(out, c);
  }
  return out;
}

}  // namespace

std::string strip_ansi(std::string_view text) {
  return filter(text, [](char32_t c) { return !in_symbol_band(c); });
}

std::string normalized(std::string_view text) {
  return filter(text, [](char32_t c) { return !in_symbol_band(c) && c >= 0x20 && !is_white_space_or_newline(c); });
}

}  // namespace quorvane::PTYText
