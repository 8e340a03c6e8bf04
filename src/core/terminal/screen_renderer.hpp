// A 40-row by 120-column character screen fed with a program's terminal
// output, so that what a full-screen interface shows can be read as text.
// Understands the cursor, erase and clear sequences such interfaces repaint
// with and silently skips everything else (colours, modes, strings); no
// scroll-back, no scrolling, and switching to the alternate screen just
// clears. One renderer per watched command; not thread-safe, owned by its
// caller's queue.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "terminal/screen_grid.hpp"
#include "terminal/vt_parser.hpp"

namespace quorvane {

class ScreenRenderer {
 public:
  static constexpr int rowCount = ScreenGrid::kRows;
  static constexpr int columnCount = ScreenGrid::kColumns;

  /// A blank screen, cursor at row 0, column 0.
  ScreenRenderer() = default;
  ScreenRenderer(const ScreenRenderer&) = delete;
  ScreenRenderer& operator=(const ScreenRenderer&) = delete;

  /// Applies the bytes the terminal produced since the previous call. Each
  /// call is self-contained: a character or escape sequence cut off at the
  /// end of `bytes` is dropped, not carried over. Never fails.
  void feed(std::string_view bytes) { parser_.feed(bytes); }

  /// The 40 rows, top to bottom, as UTF-8 text without trailing spaces (a
  /// blank row is empty), each as a terminal shows it: a cell holds a whole
  /// character (a base with its marks, an emoji sequence...), and a wide
  /// character fills two cells and reads as one character, with nothing
  /// after it.
  std::vector<std::string> lines() const { return grid_.lines(); }

  /// The cursor (0-based), always inside the grid.
  int cursor_row() const { return grid_.cursor_row(); }
  int cursor_col() const { return grid_.cursor_col(); }

  /// Whether a character that starts with `c` takes two columns.
  static bool is_wide(char32_t c) { return ScreenGrid::is_wide(c); }

 private:
  ScreenGrid grid_;
  VtParser parser_{grid_};
};

}  // namespace quorvane
