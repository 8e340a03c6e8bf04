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
  /// moves nothing; when that makes it wide (a U+FE0F, a second regional
  /// indicator, a second consonant of a conjunct) the cell to its right
  /// becomes its right half and a cursor right after it moves past that.
  /// Any other scalar starts a character (a zero-width space too: OpenCode
  /// gives it a cell of its own): it takes the cursor's cell, and the one to its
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
    const unicode::CellTraits t = unicode::cell_traits(c);
    if (unicode::is_plain(t) && (last_ & kJoinsAnything) == 0) {
      // Nothing before it can take it, and only what extends it can join it.
      const int columns = unicode::cell_width(t);
      start_character(c, columns, static_cast<LastState>(columns) << kColumnsShift);
      return;
    }
    put_scalar(c, t);
  }
  /// `put` for printable ASCII (the parser's fast path).
  void put_narrow(char32_t c) {
    if ((last_ & kJoinsAnything) != 0) {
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
    last_ = kAfterAscii;
    if (++col_ >= kColumns) wrap();
  }

  /// The next multiple of 8 after the cursor column, at most the last column.
  void tab();
  /// One row down, at most the last row; the column is kept.
  void line_feed();
  void carriage_return() {
    col_ = 0;
    last_at_ = kNoLast;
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
  /// it) takes, as OpenCode counts them: its scalars' columns added up, those
  /// that extend a base (marks, joiners, jamo vowels and finals) adding
  /// nothing, at least one and at most two; two with a U+FE0F after its
  /// first scalar; a Devanagari RA after a virama adds nothing either.
  static int character_width(std::u32string_view text);

  /// For tests only: how many characters of several scalars the table holds.
  std::size_t cluster_table_size_for_testing() const { return clusters_.size(); }

 private:
  using Row = std::array<char32_t, kColumns>;

  /// How the character written last ends, for the scalar that may extend
  /// it, packed in one word (printable ASCII leaves `kAfterAscii`):
  ///   bits 0-4  Grapheme_Cluster_Break class of its last scalar;
  ///   bits 5-6  the columns its scalars add up to (at most 2; it fills at
  ///             least one);
  ///   kAfterPictograph     an emoji followed by extenders only (a ZWJ may
  ///                        join the next emoji);
  ///   kAfterPictographZwj  the same, then a ZWJ: an emoji joins it;
  ///   kOddRegional         an odd number of regional indicators at its end:
  ///                        one more makes a flag;
  ///   kJoinsAnything       a prepended mark at its end: whatever follows
  ///                        joins it;
  ///   kInConjunct          an Indic consonant and marks at its end; with a
  ///   kConjunctLinked      virama among them, the next consonant joins it;
  ///   kAfterLinker         its last scalar is such a virama.
  using LastState = std::uint32_t;
  static constexpr LastState kColumnsShift = 5;
  static constexpr LastState kAfterAscii = LastState{1} << kColumnsShift;
  static constexpr LastState kAfterPictograph = 1u << 7;
  static constexpr LastState kAfterPictographZwj = 1u << 8;
  static constexpr LastState kOddRegional = 1u << 9;
  static constexpr LastState kJoinsAnything = 1u << 10;
  static constexpr LastState kInConjunct = 1u << 11;
  static constexpr LastState kConjunctLinked = 1u << 12;
  static constexpr LastState kAfterLinker = 1u << 13;

  void put_scalar(char32_t c, unicode::CellTraits t);
  bool extends_last(unicode::CellTraits t) const;
  void join_last(char32_t c, unicode::CellTraits t);
  /// Starts a character of `columns` with `c`; `state` is what it leaves.
  void start_character(char32_t c, int columns, LastState state);
  static LastState next_state(LastState last, unicode::CellTraits t, bool joined, int columns);
  /// The columns of a character of `columns` once `c` has joined it.
  /// `after_linker`: the scalar before `c` is a virama of a conjunct.
  static int joined_columns(int columns, char32_t c, unicode::CellTraits t, bool after_linker);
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
  /// The cell of the character written last (row * kColumns + column), or
  /// kNoLast when something else happened since and nothing may join it.
  static constexpr int kNoLast = -1;
  int last_at_ = kNoLast;
  LastState last_ = 0;
  /// Characters of several scalars, by key - kFirstClusterKey. Keys no cell
  /// holds any more are dropped when the table reaches twice the cells.
  std::vector<std::u32string> clusters_;
  std::unordered_map<std::u32string, char32_t> cluster_keys_;
};

}  // namespace quorvane
