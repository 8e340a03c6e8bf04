// The character screen behind the screen renderer: 40 rows of 120 cells, one
// Unicode scalar per cell, and a cursor that every operation keeps inside the
// grid. Characters only: no attributes, no scroll-back, no scrolling. The grid
// changes only through these operations. Not thread-safe: owned by one renderer.
//
// A wide character fills two cells, as on a terminal: its own and, to its
// right, a continuation cell that holds no character of its own. Nothing ever
// leaves half of one: a write or an erasure that touches either half blanks
// the other, so a row never shows a wide character without its right half nor
// text left over under it.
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
  /// What a wide character's right-hand cell holds. Never a printable
  /// scalar: nothing below U+0020 is written into the grid.
  static constexpr char32_t kContinuation = 0;

  /// A blank grid (every cell a space), cursor at row 0, column 0.
  ScreenGrid();

  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  /// The scalar in one cell (`kContinuation` for a wide character's right
  /// half). Requires: 0 <= row < kRows, 0 <= col < kColumns.
  char32_t cell(int row, int col) const { return cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)]; }

  /// Writes `c` at the cursor and advances by its width. A wide scalar takes
  /// the cursor's cell and the one to its right; at the last column it does
  /// not fit and goes to the start of the next row instead, the last column
  /// keeping what it held. Past the last column the cursor wraps to column 0
  /// of the next row (the last row stays the last row: nothing scrolls).
  void put(char32_t c) {
    if (!is_wide(c)) {
      put_narrow(c);
      return;
    }
    if (col_ == kColumns - 1) wrap();
    Row& r = cells_[static_cast<std::size_t>(row_)];
    release(r, col_);
    release(r, col_ + 1);
    r[static_cast<std::size_t>(col_)] = c;
    r[static_cast<std::size_t>(col_) + 1] = kContinuation;
    col_ += 2;
    if (col_ >= kColumns) wrap();
  }
  /// `put` for a scalar known to be one column wide (printable ASCII on the
  /// parser's fast path).
  void put_narrow(char32_t c) {
    Row& r = cells_[static_cast<std::size_t>(row_)];
    char32_t& cell = r[static_cast<std::size_t>(col_)];
    // Only a right half or a wide character (all of them from U+1100 up)
    // has another half to blank.
    if (cell == kContinuation || cell >= 0x1100) release(r, col_);
    cell = c;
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

  /// One text per row, top to bottom (UTF-8), trailing U+0020 removed. A wide
  /// character's right half adds nothing: the row reads as it shows.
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
  /// Cell `col` of `r` is about to be overwritten or blanked: the other half
  /// of a wide character it belongs to is blanked.
  static void release(Row& r, int col);
  void wrap() {
    col_ = 0;
    if (row_ < kRows - 1) ++row_;
  }

  std::array<Row, kRows> cells_;
  int row_ = 0;
  int col_ = 0;
};

}  // namespace quorvane
