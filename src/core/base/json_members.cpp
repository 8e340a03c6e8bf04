#include "base/json_members.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace quorvane::json {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

/// Whether one of the eight bytes of `w` may need a closer look inside a
/// string: a quote, a backslash, a control character or a non-ASCII byte.
/// (It may answer yes for none; never no for one.)
constexpr bool may_be_special(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  const std::uint64_t zero_in_quote = (quote - kOnes) & ~quote;
  const std::uint64_t zero_in_backslash = (backslash - kOnes) & ~backslash;
  const std::uint64_t below_space = w - kOnes * 0x20;
  return ((w | zero_in_quote | zero_in_backslash | below_space) & kHighs) != 0;
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Reads a JSON text with the grammar and limits of the parser `parse` uses.
/// Every `read_*` starts at its token's first byte and on success leaves
/// `p_` just past it.
class Reader {
 public:
  explicit Reader(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  std::optional<StringMembers> outermost_object(std::initializer_list<std::string_view> keys) {
    // A byte-order mark is skipped, but only whole and only at the start.
    if (p_ < end_ && *p_ == 0xEF) {
      if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) return std::nullopt;
      p_ += 3;
    }
    skip_space();
    // Any other value is no object, valid or not.
    if (p_ >= end_ || *p_ != '{') return std::nullopt;
    StringMembers members(keys.size());
    Wanted wanted{keys, &members};
    if (!read_object(1, &wanted)) return std::nullopt;
    skip_space();
    if (p_ != end_) return std::nullopt;
    return members;
  }

 private:
  struct Wanted {
    std::initializer_list<std::string_view> keys;
    StringMembers* members;
  };

  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool read_literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  /// A value inside `depth` open arrays and objects.
  bool read_value(std::size_t depth) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{':
        return depth < kMaxNesting && read_object(depth + 1, nullptr);
      case '[':
        return depth < kMaxNesting && read_array(depth + 1);
      case '"':
        return read_string(nullptr);
      case 't':
        return read_literal("true");
      case 'f':
        return read_literal("false");
      case 'n':
        return read_literal("null");
      default:
        return read_number();
    }
  }

  bool read_array(std::size_t depth) {
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!read_value(depth)) return false;
      skip_space();
      if (p_ >= end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
  }

  /// An object at nesting `depth`; with `wanted`, its members named there
  /// are taken.
  bool read_object(std::size_t depth, Wanted* wanted) {
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string key;
    for (;;) {
      if (p_ >= end_ || *p_ != '"') return false;
      if (!read_string(wanted != nullptr ? &key : nullptr)) return false;
      skip_space();
      if (p_ >= end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      std::optional<std::size_t> slot;
      if (wanted != nullptr) {
        std::size_t i = 0;
        for (std::string_view name : wanted->keys) {
          if (name == key) slot = i;
          ++i;
        }
      }
      if (!slot) {
        if (!read_value(depth)) return false;
      } else if (p_ < end_ && *p_ == '"') {
        std::string text;
        if (!read_string(&text)) return false;
        // A later member of the same name replaces an earlier one.
        for (std::size_t i = 0; i < wanted->keys.size(); ++i) {
          if (wanted->keys.begin()[i] == key) (*wanted->members)[i] = i == *slot ? std::move(text) : text;
        }
      } else {
        if (!read_value(depth)) return false;
        for (std::size_t i = 0; i < wanted->keys.size(); ++i) {
          if (wanted->keys.begin()[i] == key) (*wanted->members)[i].reset();
        }
      }
      skip_space();
      if (p_ >= end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
  }

  /// The four hex digits at `at`, or -1.
  int code_unit(const unsigned char* at) const {
    if (end_ - at < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hex_digit(at[i]);
      if (d < 0) return -1;
      value = value * 16 + d;
    }
    return value;
  }

  /// The length of the escape at `at` (a backslash), and its code point in
  /// `cp`; 0 when it is not one the parser takes.
  std::size_t escape(const unsigned char* at, char32_t& cp) const {
    if (end_ - at < 2) return 0;
    switch (at[1]) {
      case '"': cp = '"'; return 2;
      case '\\': cp = '\\'; return 2;
      case '/': cp = '/'; return 2;
      case 'b': cp = '\b'; return 2;
      case 'f': cp = '\f'; return 2;
      case 'n': cp = '\n'; return 2;
      case 'r': cp = '\r'; return 2;
      case 't': cp = '\t'; return 2;
      case 'u': break;
      default: return 0;
    }
    int first = code_unit(at + 2);
    if (first < 0) return 0;
    if (first >= 0xDC00 && first <= 0xDFFF) return 0;  // a low surrogate alone
    if (first < 0xD800 || first > 0xDBFF) {
      cp = static_cast<char32_t>(first);
      return 6;
    }
    // A high surrogate must be followed by an escaped low one.
    if (end_ - at < 12 || at[6] != '\\' || at[7] != 'u') return 0;
    int second = code_unit(at + 8);
    if (second < 0xDC00 || second > 0xDFFF) return 0;
    cp = 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (static_cast<char32_t>(second) - 0xDC00);
    return 12;
  }

  /// The length of the well-formed UTF-8 sequence of two to four bytes at
  /// `at`; 0 when it is not one.
  std::size_t multibyte(const unsigned char* at) const {
    const unsigned char b0 = at[0];
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return 0;
    }
    if (static_cast<std::size_t>(end_ - at) <= need) return 0;
    for (std::size_t k = 1; k <= need; ++k) {
      if (at[k] < lo || at[k] > hi) return 0;
      lo = 0x80;
      hi = 0xBF;
    }
    return need + 1;
  }

  /// A string; with `out`, its decoded text. The string is checked in a
  /// first pass, which also finds its end; the text is then copied whole,
  /// or decoded run by run when it holds escapes.
  bool read_string(std::string* out) {
    const unsigned char* const begin = p_ + 1;
    const unsigned char* s = begin;
    bool escaped = false;
    for (;;) {
      while (end_ - s >= 8) {
        std::uint64_t w;
        std::memcpy(&w, s, sizeof w);
        if (may_be_special(w)) break;
        s += 8;
      }
      if (s >= end_) return false;
      const unsigned char c = *s;
      if (c == '"') break;
      if (c == '\\') {
        char32_t cp;
        std::size_t n = escape(s, cp);
        if (n == 0) return false;
        escaped = true;
        s += n;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++s;
      } else {
        std::size_t n = multibyte(s);
        if (n == 0) return false;
        s += n;
      }
    }
    p_ = s + 1;
    if (out == nullptr) return true;
    const char* const from = reinterpret_cast<const char*>(begin);
    const auto size = static_cast<std::size_t>(s - begin);
    if (!escaped) {
      out->assign(from, size);
      return true;
    }
    out->clear();
    out->reserve(size);
    std::size_t at = 0;
    while (at < size) {
      const void* found = std::memchr(from + at, '\\', size - at);
      std::size_t next = found == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(found) - from);
      out->append(from + at, next - at);
      if (next == size) break;
      char32_t cp = 0;
      std::size_t n = escape(begin + next, cp);
      utf8::append(*out, cp);
      at = next + n;
    }
    return true;
  }

  /// The decimal exponent of the number's leading significant digit:
  /// 0 for 1 to 9.99..., negative below 1; saturated far out. The number is
  /// well-formed and not zero.
  static long long magnitude(std::string_view number) {
    if (!number.empty() && number.front() == '-') number.remove_prefix(1);
    std::size_t exponent_at = number.find_first_of("eE");
    std::string_view mantissa = number.substr(0, exponent_at);
    long long exponent = 0;
    if (exponent_at != std::string_view::npos) {
      std::string_view e = number.substr(exponent_at + 1);
      bool negative = !e.empty() && e.front() == '-';
      if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
      constexpr long long kFar = 1'000'000'000'000LL;
      for (char c : e) {
        exponent = std::min(kFar, exponent * 10 + (c - '0'));
      }
      if (negative) exponent = -exponent;
    }
    std::size_t point = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, point);
    std::size_t first = whole.find_first_not_of('0');
    if (first != std::string_view::npos) return exponent + static_cast<long long>(whole.size() - first) - 1;
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    std::size_t nonzero = fraction.find_first_not_of('0');
    if (nonzero == std::string_view::npos) return std::numeric_limits<long long>::min();
    return exponent - static_cast<long long>(nonzero) - 1;
  }

  static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

  /// A number; one that a double cannot hold (it would be infinite) is
  /// refused, as the parser refuses it.
  bool read_number() {
    const unsigned char* const start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ >= end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      integer = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      integer = false;
    }
    // Far below the 309 digits where a whole number stops fitting a double.
    if (integer && p_ - start < 300) return true;
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(p_);
    double value = 0;
    const std::errc ec = std::from_chars(first, last, value).ec;
    if (ec == std::errc()) return std::isfinite(value);
    // Out of range: too large is refused, too small (zero or subnormal) is
    // taken.
    return ec == std::errc::result_out_of_range && magnitude(std::string_view(first, last - first)) < 0;
  }

  const unsigned char* p_;
  const unsigned char* const end_;
};

}  // namespace

std::optional<StringMembers> string_members(std::string_view text, std::initializer_list<std::string_view> keys) {
  return Reader(text).outermost_object(keys);
}

}  // namespace quorvane::json
