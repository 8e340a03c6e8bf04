// Cuts terminal output at a unit boundary, so a screen renderer that treats
// each chunk on its own never sees half a UTF-8 character or half an escape
// sequence. Pure function; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

/// Longest incomplete tail that is held back for the next chunk; a longer
/// unfinished tail is not a unit worth waiting for and is passed on.
inline constexpr std::size_t kMaxHeldUnitBytes = 256;

/// The length of the longest prefix of `bytes` that ends neither inside a
/// UTF-8 character nor inside an escape sequence (CSI, OSC/DCS/SOS/PM/APC
/// strings, escapes with intermediates), unless the unfinished tail is longer
/// than `kMaxHeldUnitBytes`.
std::size_t complete_units_length(std::string_view bytes);

/// Output arriving in pieces, handed on in whole units: what is unfinished
/// at the end of one piece waits for the next. Not thread-safe; one per reader.
class UnitBuffer {
 public:
  /// Adds `fresh` and returns every whole unit now available.
  std::string take(std::string_view fresh);
  /// Bytes waiting for the rest of their unit.
  std::size_t pending() const { return pending_.size(); }

 private:
  std::string pending_;
};

}  // namespace quorvane
