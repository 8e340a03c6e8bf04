#include "terminal/output_units.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace quorvane {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;

// Whether the escape sequence that starts at `p` (an ESC) ends inside `b`.
bool escape_complete(std::string_view b, std::size_t p) {
  std::size_t i = p + 1;
  if (i >= b.size()) return false;
  auto c = static_cast<unsigned char>(b[i]);
  if (c == '[') {
    for (++i; i < b.size(); ++i) {
      auto x = static_cast<unsigned char>(b[i]);
      if (x >= 0x20 && x <= 0x3F) continue;  // parameters and intermediates
      return true;                           // the final byte, or a control that ends it
    }
    return false;
  }
  if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
    for (++i; i < b.size(); ++i) {
      auto x = static_cast<unsigned char>(b[i]);
      if (x == kBel) return true;
      if (x == kEsc) return i + 1 < b.size();  // ST ("ESC \") or a new sequence
    }
    return false;
  }
  while (i < b.size() && static_cast<unsigned char>(b[i]) >= 0x20 && static_cast<unsigned char>(b[i]) <= 0x2F) ++i;
  return i < b.size();
}

}  // namespace

std::size_t complete_units_length(std::string_view bytes) {
  const std::size_t size = bytes.size();
  const std::size_t window = size > kMaxHeldUnitBytes ? size - kMaxHeldUnitBytes : 0;
  std::size_t cut = utf8::complete_prefix_length(bytes);
  for (std::size_t p = window; p < size; ++p) {
    if (static_cast<unsigned char>(bytes[p]) != kEsc) continue;
    if (!escape_complete(bytes, p)) {
      cut = std::min(cut, p);
      break;
    }
  }
  if (size - cut > kMaxHeldUnitBytes) return size;
  return cut;
}

std::string UnitBuffer::take(std::string_view fresh) {
  pending_.append(fresh);
  std::size_t whole = complete_units_length(pending_);
  std::string out = pending_.substr(0, whole);
  pending_.erase(0, whole);
  return out;
}

}  // namespace quorvane
