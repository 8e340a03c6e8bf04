/*
 * Applies one parsed control sequence to the grid as cursor moves and erasures. Private sequences
 * are settled first and never reach the switch.
 */
#include "terminal/csi_dispatch.hpp"

namespace quorvane {

void csi_dispatch(ScreenGrid& grid, const CsiSequence& seq) {
  if (seq.private_marker) {
    // Entering the alternate screen (or saving the cursor for it) starts from
    // a blank screen; leaving it and every other private mode change nothing.
    if (seq.final == U'h' && seq.names_alternate_screen) {
      grid.clear_all();
      grid.move_to(0, 0);
    }
    return;
  }

  const std::int64_t p = seq.first;
  // A zero or absent parameter counts as 1, and positions are sent 1-based: ESC "[H" goes to (0,
  // 0), ESC "[5;10H" to (4, 9). The erase cases read `p` instead, since 0 has its own meaning
  // there.
  const std::int64_t n = p == 0 ? 1 : p;
  const std::int64_t m = (seq.count >= 2 && seq.second != 0) ? seq.second : 1;
  const std::int64_t row = grid.cursor_row();
  const std::int64_t col = grid.cursor_col();

  switch (seq.final) {
    case U'H':
    case U'f': grid.move_to(n - 1, m - 1); break;
    case U'J':
      if (p == 0) {
        grid.clear_to_end_of_row();
        grid.clear_rows_below();
      } else if (p == 2 || p == 3) {
        grid.clear_all();
      }
      break;
    case U'K':
      if (p == 0) {
        grid.clear_to_end_of_row();
      } else if (p == 1) {
        grid.clear_to_start_of_row();
      } else {
        grid.clear_row();
      }
      break;
    // Signed 64-bit values keep this from wrapping: from row 2, ESC "[5A" asks `move_to` for row
    // -3.
    case U'A': grid.move_to(row - n, col); break;
    case U'B': grid.move_to(row + n, col); break;
    case U'C': grid.move_to(row, col + n); break;
    case U'D': grid.move_to(row, col - n); break;
    case U'G': grid.move_to(row, n - 1); break;
    case U'd': grid.move_to(n - 1, col); break;
    default: break;
  }
}

}  // namespace quorvane
