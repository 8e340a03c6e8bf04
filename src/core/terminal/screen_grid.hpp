// The character screen behind the screen renderer: 40 rows of 120 cells and
// a cursor that every operation keeps inside the grid. Characters only: no
// attributes, no scroll-back, no scrolling. The grid changes only through
// these operations. Not thread-safe: owned by one renderer.
//
// A cell holds one character as a reader sees it (an extended grapheme
// cluster: a base with its combining marks, joiners, variation selectors,
// emoji modifiers, Hangul jamo that follow it...). A scalar that extends the
// character written just before it, by the Unicode grapheme cluster rules,
// joins that character's cell and moves nothing. A cell is one 32-bit value:
// a character of one scalar is that scalar; a character of several is a key
// above U+10FFFF into the grid's table of such characters.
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
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/unicode.hpp"

namespace quorvane {

class ScreenGrid {
 public:
  static constexpr int kRows = 40;
  static constexpr int kColumns = 120;
  /// What a wide character's right-hand cell holds. Never a printable
  /// scalar: nothing below U+0020 is written into the grid.
  static constexpr char32_t kContinuation = 0;
  /// Cells from this value up hold a character of several scalars.
  static constexpr char32_t kFirstClusterKey = 0x110000;

  /// A blank grid (every cell a space), cursor at row 0, column 0.
  ScreenGrid();

  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  /// The value of one cell: a scalar, `kContinuation` for a wide character's
  /// right half, or a key of a character of several scalars (see
  /// `character`). Requires: 0 <= row < kRows, 0 <= col < kColumns.
  char32_t cell(int row, int col) const { return cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)]; }
  /// The whole character in one cell, empty for a right half.
  std::u32string character(int row, int col) const;

  /// Writes the scalar `c` (U+0020 or above) at the cursor. A scalar that
  /// extends the character written just before it joins that character and
  /// moves nothing (a U+FE0F or a second regional indicator makes it wide:
  /// the cell to its right becomes its right half and a cursor right after
  /// it moves past that). A scalar that shows nothing on its own (a control
  /// or format character such as the zero-width space) joins the character
  /// before it too, and is dropped when there is none. Any other scalar
  /// starts a character: it takes the cursor's cell, and the one to its
  /// right when it is wide, and the cursor advances by its width. A wide
  /// character at the last column does not fit and goes to the start of
  /// the next row instead, the last column keeping what it held. Past the
  /// last column the cursor wraps to column 0 of the next row (the last row
  /// stays the last row: nothing scrolls). Every other operation ends the
  /// character: nothing written after it joins it.
  void put(char32_t c) {
    if (c < 0x80) {
      put_narrow(c);
      return;
    }
    put_scalar(c, unicode::cell_traits(c));
  }
  /// `put` for printable ASCII (the parser's fast path).
  void put_narrow(char32_t c) {
    if (last_.joins_anything) {
      put_scalar(c, unicode::cell_traits(c));
      return;
    }
    Row& r = cells_[static_cast<std::size_t>(row_)];
    char32_t& cell = r[static_cast<std::size_t>(col_)];
    // Only a right half or a wide character (all of them from U+1100 up,
    // keys of characters of several scalars included) has another half to
    // blank.
    if (cell == kContinuation || cell >= 0x1100) release(r, col_);
    cell = c;
    last_at_ = row_ * kColumns + col_;
    last_ = LastCharacter{};
    if (++col_ >= kColumns) wrap();
  }

  /// The next multiple of 8 after the cursor column, at most the last column.
  void tab();
  /// One row down, at most the last row; the column is kept.
  void line_feed();
  void carriage_return() {
    col_ = 0;
    last_at_ = -1;
  }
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

  /// One text per row, top to bottom (UTF-8), trailing U+0020 removed. Each
  /// cell gives its whole character; a wide character's right half adds
  /// nothing: the row reads as it shows.
  std::vector<std::string> lines() const;

  /// Whether a character that starts with `c` takes two columns (East Asian
  /// wide and full-width scalars and emoji shown as emoji by default).
  static bool is_wide(char32_t c) { return unicode::cell_width(unicode::cell_traits(c)) == 2; }
  /// The columns the character `text` (one grapheme cluster, as a cell holds
  /// it) takes: those of its first scalar, at least one, and two when a
  /// U+FE0F or a second regional indicator follows the first scalar.
  static int character_width(std::u32string_view text);

  /// For tests only: how many characters of several scalars the table holds.
  std::size_t cluster_table_size_for_testing() const { return clusters_.size(); }

 private:
  using Row = std::array<char32_t, kColumns>;

  /// How the character written last ends, for the scalar that may extend it.
  struct LastCharacter {
    /// Grapheme_Cluster_Break class of its last scalar.
    unicode::ClusterBreak last_break = unicode::ClusterBreak::other;
    /// An emoji followed by extenders only (a ZWJ may join the next emoji).
    bool after_pictograph = false;
    /// The same, then a ZWJ: an emoji joins it.
    bool after_pictograph_zwj = false;
    /// It ends in an odd number of regional indicators: one more makes a flag.
    bool odd_regional_indicators = false;
    /// It ends in a prepended mark: whatever follows joins it.
    bool joins_anything = false;
  };

  void put_scalar(char32_t c, unicode::CellTraits t);
  bool extends_last(unicode::CellTraits t) const;
  void join_last(char32_t c, unicode::CellTraits t);
  void start_character(char32_t c, unicode::CellTraits t, int width);
  void note_last(unicode::CellTraits t, bool joined);
  /// Makes the narrow character at (row, col) wide, when there is room.
  void widen(int row, int col);
  /// The key of the character `text` (several scalars) in the table.
  char32_t intern(const std::u32string& text);
  void append_character(std::u32string& out, char32_t value) const;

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
  /// Where the character written last is (row * kColumns + col), or -1 when
  /// something else happened since and nothing may join it.
  int last_at_ = -1;
  LastCharacter last_;
  /// Characters of several scalars, by key - kFirstClusterKey. Keys no cell
  /// holds any more are dropped when the table reaches twice the cells.
  std::vector<std::u32string> clusters_;
  std::unordered_map<std::u32string, char32_t> cluster_keys_;
};

}  // namespace quorvane
