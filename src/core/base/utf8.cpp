#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace quorvane::utf8 {

namespace {

// Decodes one scalar at `i`. Returns the number of bytes consumed and sets
// `cp`; on an invalid sequence consumes the maximal subpart (at least one
// byte) and sets `valid` false. `incomplete` is set when the sequence is a
// valid prefix cut off by the end of input.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp, bool& valid, bool& incomplete) {
  auto b0 = static_cast<unsigned char>(s[i]);
  valid = true;
  incomplete = false;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    valid = false;
    return 1;
  }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      valid = false;
      incomplete = true;
      return j - i;
    }
    auto b = static_cast<unsigned char>(s[j]);
    if (b < lo || b > hi) {
      valid = false;
      return j - i;
    }
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return j - i;
}

}  // namespace

bool is_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Runs of ASCII are valid as they stand; skip them eight bytes at a time.
    while (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    bool valid, incomplete;
    i += decode_one(s, i, cp, valid, incomplete);
    if (!valid) return false;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    bool valid, incomplete;
    std::size_t n = decode_one(s, i, cp, valid, incomplete);
    if (valid) {
      out.append(s.substr(i, n));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += n;
  }
  return out;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    bool valid, incomplete;
    i += decode_one(s, i, cp, valid, incomplete);
    out.push_back(valid ? cp : U'\uFFFD');
  }
  return out;
}

void append(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string from_u32(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append(out, c);
  return out;
}

std::size_t complete_prefix_length(std::string_view s) {
  // Only the last three bytes can start an unfinished sequence.
  std::size_t start = s.size() > 3 ? s.size() - 3 : 0;
  // Walk back to a position that is not a continuation byte.
  for (std::size_t i = s.size(); i > start;) {
    --i;
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) == 0x80) continue;
    char32_t cp;
    bool valid, incomplete;
    decode_one(s, i, cp, valid, incomplete);
    return incomplete ? i : s.size();
  }
  return s.size();
}

}  // namespace quorvane::utf8
