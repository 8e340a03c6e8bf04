// What a finished control sequence (ESC "[" …) does to the screen grid. The
// parser collects a `CsiSequence` and hands it here; only the cursor, erase
// and alternate-screen sequences the renderer understands have an effect,
// everything else (colours, modes, scrolling regions, reports) is ignored.
// Stateless; call from the thread that owns the grid.
#pragma once

#include <cstdint>

#include "terminal/screen_grid.hpp"

namespace quorvane {

/// One control sequence as the parser saw it. Numeric parameters are read
/// from the parameter text split at ";": an empty piece, or one holding any
/// character besides digits, reads 0; a huge number saturates at
/// `kMaxParameter` instead of overflowing.
struct CsiSequence {
  static constexpr std::uint32_t kMaxParameter = 65535;

  /// The parameter text begins with "?", ">", "<" or "=".
  bool private_marker = false;
  /// The parameter text contains "1047", "1048" or "1049" (looked for only
  /// when `private_marker` is set).
  bool names_alternate_screen = false;
  /// Number of ";"-separated pieces (1 for an empty parameter text).
  int count = 1;
  /// The first two pieces as numbers (0 when absent).
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  /// The final character, any scalar.
  char32_t final = 0;
};

/// Applies `seq` to `grid`.
void csi_dispatch(ScreenGrid& grid, const CsiSequence& seq);

}  // namespace quorvane
