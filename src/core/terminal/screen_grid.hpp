// The character screen behind the screen renderer: 40 rows of 120 cells and
// a cursor that every operation keeps inside the grid. Characters only: no
// attributes, no scroll-back, no scrolling. The grid changes only through
// these operations. Not thread-safe: owned by one renderer.
//
// A cell holds one character as OpenCode draws it (an extended grapheme
// cluster by the rules of OpenCode's terminal interface: a base with its
// combining marks, joiners, variation selectors, emoji modifiers, Hangul
// jamo, the consonants of an Indic conjunct...). A scalar that extends the
// character written just before it joins that character's cell. A cell is
// one 32-bit value: a character of one scalar is that scalar; a character of
// several is a key above U+10FFFF into the grid's table of such characters.
//
// A character takes the columns OpenCode counts for it (unicode::CellTraits
// and `character_width`): its own cell and, when it takes more than one, the
// continuation cells to its right, which hold no character of their own.
// Nothing ever leaves part of one: a write or an erasure that touches any of
// its cells blanks the others, so a row never shows a wide character without
// its right part nor text left over under it. A character OpenCode counts no
// columns for still takes a cell, one per scalar, as OpenCode draws it.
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
  /// moves nothing; when that gives it more columns (a U+FE0F, a second
  /// regional indicator, a second consonant of a Devanagari conjunct) the
  /// cells to its right become its continuation and a cursor right after it
  /// moves past them. Any other scalar starts a character (a zero-width
  /// space too: OpenCode gives it a cell of its own): it takes the cursor's
  /// cell, and the ones to its right when it is wider, and the cursor
  /// advances by its columns. A wide character that does not fit before the
  /// end of the row goes to the start of the next row instead, the last
  /// column keeping what it held. Past the last column the cursor wraps to
  /// column 0 of the next row (the last row stays the last row: nothing
  /// scrolls). Every other operation ends the character: nothing written
  /// after it joins it.
  void put(char32_t c) {
    if (c < 0x80) {
      put_narrow(c);
      return;
    }
    const unicode::CellTraits t = unicode::cell_traits(c);
    if (unicode::is_plain(t) && last_.klass != unicode::ClusterBreak::prepend) {
      // Nothing before it can take it, and only what extends it can join it.
      start_character(c, t, kDefault);
      return;
    }
    put_scalar(c, t);
  }
  /// `put` for printable ASCII (the parser's fast path).
  void put_narrow(char32_t c) {
    if (last_.klass == unicode::ClusterBreak::prepend) {
      put_scalar(c, unicode::cell_traits(c));
      return;
    }
    Row& r = cells_[static_cast<std::size_t>(row_)];
    char32_t& cell = r[static_cast<std::size_t>(col_)];
    // Only a cell of a character of several columns has others to blank:
    // a continuation, or a character that starts at U+1100 or above (the
    // first scalar OpenCode counts two columns) or is a key.
    if (cell == kContinuation || cell >= 0x1100) release(r, col_);
    cell = c;
    last_at_ = row_ * kColumns + col_;
    last_ = Last{unicode::ClusterBreak::other, kDefault, Width{1, false, false}};
    if (++col_ >= kColumns) wrap();
  }

  /// The next multiple of 8 after the cursor column, at most the last column.
  void tab();
  /// One row down, at most the last row; the column is kept.
  void line_feed();
  void carriage_return() {
    col_ = 0;
    end_character();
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

  /// Whether a character that starts with `c` takes two columns.
  static bool is_wide(char32_t c) { return unicode::cell_width(unicode::cell_traits(c)) == 2; }
  /// The columns the character `text` (one character, as a cell holds it)
  /// takes on OpenCode's screen: the columns OpenCode counts for it, at
  /// least one (see `Width`).
  static int character_width(std::u32string_view text);

  /// For tests only: how many characters of several scalars the table holds.
  std::size_t cluster_table_size_for_testing() const { return clusters_.size(); }

 private:
  using Row = std::array<char32_t, kColumns>;

  /// What the grapheme rules carry from one scalar to the next: inside a
  /// run of regional indicators, an emoji sequence, or an Indic conjunct
  /// after its consonant or after a virama linking it.
  enum BreakState : std::uint8_t { kDefault, kInFlag, kInEmoji, kAfterConsonant, kAfterLinker };

  /// The columns OpenCode counts for a character as its scalars come: the
  /// first scalar's, or the first that counts any; a U+FE0F makes one
  /// column two; a second regional indicator adds its own; a consonant
  /// after a virama adds its own when it is one that does (Devanagari but
  /// RA). Everything else adds nothing.
  struct Width {
    std::uint8_t columns = 0;
    bool flag = false;    // it starts with a regional indicator
    bool virama = false;  // a virama since the last consonant that added
    static Width of(unicode::CellTraits first);
    void add(char32_t c, unicode::CellTraits t);
  };

  /// The character written last, for the scalar that may extend it.
  struct Last {
    unicode::ClusterBreak klass = unicode::ClusterBreak::control;  // of its last scalar
    BreakState state = kDefault;
    Width width;
  };

  /// Whether a scalar of class `next` joins one of class `prev` before it;
  /// updates `state` for the scalar after it. The rules of OpenCode's
  /// terminal interface (Unicode's extended grapheme clusters, an emoji
  /// modifier joining only an emoji that takes one).
  static bool joins(unicode::ClusterBreak prev, unicode::ClusterBreak next, BreakState& state);
  void put_scalar(char32_t c, unicode::CellTraits t);
  void join_last(char32_t c, unicode::CellTraits t, BreakState state);
  /// Starts a character with `c`; `state` is what the rules carry on.
  void start_character(char32_t c, unicode::CellTraits t, BreakState state);
  /// The character at (row, col), `from` cells wide, takes `to` cells, when
  /// there is room; a cursor right after it moves past them.
  void widen(int row, int col, int from, int to);
  /// The key of the character `text` (several scalars) in the table.
  char32_t intern(const std::u32string& text);
  void append_character(std::u32string& out, char32_t value) const;

  /// Cell `col` of `r` is about to be overwritten or blanked: the other cells
  /// of a character of several columns it belongs to are blanked.
  static void release(Row& r, int col);
  void wrap() {
    col_ = 0;
    if (row_ < kRows - 1) ++row_;
  }
  void end_character() {
    last_at_ = kNoLast;
    zero_width_cells_.clear();
  }

  std::array<Row, kRows> cells_;
  int row_ = 0;
  int col_ = 0;
  /// The cell of the character written last (row * kColumns + column), or
  /// kNoLast when something else happened since and nothing may join it.
  static constexpr int kNoLast = -1;
  int last_at_ = kNoLast;
  Last last_;
  /// The cells after its first that the character written last took, one
  /// per scalar, while it counts no columns.
  std::vector<int> zero_width_cells_;
  /// Characters of several scalars, by key - kFirstClusterKey. Keys no cell
  /// holds any more are dropped when the table reaches twice the cells.
  std::vector<std::u32string> clusters_;
  std::unordered_map<std::u32string, char32_t> cluster_keys_;
};

}  // namespace quorvane
