/*
 * Holds back the unfinished end of terminal output until the rest arrives. `UnitBuffer::take`
 * joins new bytes to the waiting ones, lets `complete_units_length` find the cut, returns what
 * lies before it and keeps the remainder.
 */
#include "terminal/output_units.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "terminal/escape_bytes.hpp"

namespace quorvane {

namespace {

using escape::is_intermediate;
using escape::is_parameter;
using escape::kBel;
using escape::kEsc;

// Whether the escape sequence that starts at `p` (an ESC) ends inside `b`.
bool escape_complete(std::string_view b, std::size_t p) {
  std::size_t i = p + 1;
  // A lone ESC at the end is unfinished, since the next byte decides what kind of sequence it
  // opens.
  if (i >= b.size()) return false;
  const char32_t c = static_cast<unsigned char>(b[i]);
  if (c == U'[') {
    for (++i; i < b.size(); ++i) {
      const char32_t x = static_cast<unsigned char>(b[i]);
      if (is_intermediate(x) || is_parameter(x)) continue;
      return true;  // the final byte, or a control that ends it
    }
    return false;
  }
  if (escape::opens_string(c)) {
    for (++i; i < b.size(); ++i) {
      const char32_t x = static_cast<unsigned char>(b[i]);
      if (x == kBel) return true;
      if (x == kEsc) return i + 1 < b.size();  // ST ("ESC \") or a new sequence
    }
    return false;
  }
  while (i < b.size() && is_intermediate(static_cast<unsigned char>(b[i]))) ++i;
  return i < b.size();
}

}  // namespace

std::size_t complete_units_length(std::string_view bytes) {
  const std::size_t size = bytes.size();
  // Only the last 256 bytes are searched for an ESC. A sequence opened earlier and still
  // unfinished goes unnoticed, which is how an overlong one gets passed on.
  const std::size_t window = size > kMaxHeldUnitBytes ? size - kMaxHeldUnitBytes : 0;
  std::size_t cut = utf8::complete_prefix_length(bytes);
  for (std::size_t p = window; p < size; ++p) {
    if (static_cast<char32_t>(static_cast<unsigned char>(bytes[p])) != kEsc) continue;
    if (!escape_complete(bytes, p)) {
      // The first unfinished sequence sets the cut: "ab" ESC "[3" is cut at 2 and three bytes
      // wait.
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
