// The character screen behind the screen renderer: 40 rows of 120 cells, one
// Unicode scalar per cell, and a cursor that every operation keeps inside the
// grid. Characters only: no attributes, no scroll-back, no scrolling. The grid
// changes only through these operations. Not thread-safe: owned by one renderer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

class ScreenGrid {
 public:
  static constexpr int kRows = 40;
  static constexpr int kColumns = 120;

  /// A blank grid (every cell a space), cursor at row 0, column 0.
  ScreenGrid();

  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  /// The scalar in one cell. Requires: 0 <= row < kRows, 0 <= col < kColumns.
  char32_t cell(int row, int col) const { return cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)]; }

  /// Writes `c` at the cursor and advances by two columns for a wide scalar,
  /// else one; past the last column the cursor wraps to column 0 of the next
  /// row (the last row stays the last row: nothing scrolls).
  void put(char32_t c) {
    cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(col_)] = c;
    col_ += is_wide(c) ? 2 : 1;
    if (col_ >= kColumns) wrap();
  }
  /// `put` for a scalar known to be one column wide (printable ASCII).
  void put_narrow(char32_t c) {
    cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(col_)] = c;
    if (++col_ >= kColumns) wrap();
  }

  /// The next multiple of 8 after the cursor column, at most the last column.
  void tab();
  /// One row down, at most the last row; the column is kept.
  void line_feed();
  void carriage_return() { col_ = 0; }
  /// Moves the cursor, each coordinate clamped into the grid.
  void move_to(std::int64_t row, std::int64_t col);

  /// Every cell blank; the cursor stays.
  void clear_all();
  /// Blanks the cursor row from the cursor column to its end.
  void clear_to_end_of_row();
  /// Blanks the cursor row from column 0 through the cursor column.
  void clear_to_start_of_row();
  /// Blanks the whole cursor row.
  void clear_row();
  /// Blanks every row below the cursor row.
  void clear_rows_below();

  /// One text per row, top to bottom (UTF-8), trailing U+0020 removed.
  std::vector<std::string> lines() const;

  /// Whether `c` takes two columns (East Asian wide and full-width ranges and
  /// two emoji blocks; everything else, combining marks included, takes one).
  static bool is_wide(char32_t c) {
    if (c < 0x1100) return false;
    return (c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE10 && c <= 0xFE19) || (c >= 0xFE30 && c <= 0xFE6F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
           (c >= 0x20000 && c <= 0x2FFFD) || (c >= 0x30000 && c <= 0x3FFFD);
  }

 private:
  using Row = std::array<char32_t, kColumns>;
  void wrap() {
    col_ = 0;
    if (row_ < kRows - 1) ++row_;
  }

  std::array<Row, kRows> cells_;
  int row_ = 0;
  int col_ = 0;
};

}  // namespace quorvane
