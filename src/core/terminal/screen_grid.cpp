/*
 * Decides, scalar by scalar, whether incoming text extends the character written last or starts a
 * new one, and updates the cells to match. put_scalar asks joins, then hands over to join_last or
 * start_character, which both work on last_at_ and last_, the record of the newest character. A
 * text of several scalars goes through intern into clusters_, and its cell keeps only the key.
 * Cursor moves and erasures finish with end_character, so a later combining mark cannot attach to
 * a character they left behind or blanked.
 */
#include "terminal/screen_grid.hpp"

#include <algorithm>
#include <cstdint>

#include "base/utf8.hpp"

namespace quorvane {
namespace {

using unicode::ClusterBreak;

constexpr char32_t kBlank = U' ';
constexpr char32_t kEmojiStyle = 0xFE0F;
// Twice the 4,800 cells, so 9,600 texts. The cells can hold at most 4,800 different keys, so the
// compaction in intern frees at least half of the table.
constexpr std::size_t kMaxClusters = 2 * ScreenGrid::kRows * ScreenGrid::kColumns;

bool is_extend(ClusterBreak b) {
  return b == ClusterBreak::extend || b == ClusterBreak::conjunct_extend || b == ClusterBreak::conjunct_linker;
}
bool is_picture(ClusterBreak b) { return b == ClusterBreak::pictographic || b == ClusterBreak::emoji_modifier_base; }
bool in_emoji(ClusterBreak b) {
  return is_extend(b) || is_picture(b) || b == ClusterBreak::zwj || b == ClusterBreak::emoji_modifier;
}
bool in_conjunct(ClusterBreak b) {
  return b == ClusterBreak::conjunct_consonant || b == ClusterBreak::conjunct_linker ||
         b == ClusterBreak::conjunct_extend || b == ClusterBreak::zwj;
}

}  // namespace

ScreenGrid::ScreenGrid() { clear_all(); }

// Walks left over continuations to the character's first cell and right to its end, then blanks
// all but `col`, which the caller must overwrite itself. With a wide character in columns 10 and
// 11, releasing 11 blanks 10, and releasing 10 blanks 11. A one-column character has nothing else
// to blank.
void ScreenGrid::release(Row& r, int col) {
  int first = col;
  while (first > 0 && r[static_cast<std::size_t>(first)] == kContinuation) --first;
  int end = col + 1;
  while (end < kColumns && r[static_cast<std::size_t>(end)] == kContinuation) ++end;
  for (int k = first; k < end; ++k) {
    if (k != col) r[static_cast<std::size_t>(k)] = kBlank;
  }
}

bool ScreenGrid::joins(ClusterBreak prev, ClusterBreak next, BreakState& state) {
  // A state holds only while its sequence goes on.
  if (state == kInFlag && (prev != ClusterBreak::regional_indicator || next != ClusterBreak::regional_indicator)) {
    state = kDefault;
  } else if (state == kInEmoji && (!in_emoji(prev) || !in_emoji(next))) {
    state = kDefault;
  } else if ((state == kAfterConsonant || state == kAfterLinker) && (!in_conjunct(prev) || !in_conjunct(next))) {
    state = kDefault;
  }
  if (prev == ClusterBreak::control || next == ClusterBreak::control) return false;
  // The Hangul cases leave the switch instead of returning false, because a mark or joiner after a
  // syllable must still reach the general rules below.
  switch (prev) {
    case ClusterBreak::l:
      if (next == ClusterBreak::l || next == ClusterBreak::v || next == ClusterBreak::lv || next == ClusterBreak::lvt) {
        return true;
      }
      break;
    case ClusterBreak::lv:
    case ClusterBreak::v:
      if (next == ClusterBreak::v || next == ClusterBreak::t) return true;
      break;
    case ClusterBreak::lvt:
    case ClusterBreak::t:
      if (next == ClusterBreak::t) return true;
      break;
    default: break;
  }
  // Neither class belongs to a flag, emoji or conjunct sequence, so the resets above have already
  // put `state` back to kDefault here.
  if (next == ClusterBreak::spacing_mark || prev == ClusterBreak::prepend) return true;
  // Indic conjuncts: consonant [extend linker]* linker [extend linker]* x consonant.
  const bool conjunct_extend = next == ClusterBreak::conjunct_extend || next == ClusterBreak::zwj;
  if (prev == ClusterBreak::conjunct_consonant) {
    if (conjunct_extend) {
      state = kAfterConsonant;
      return true;
    }
    if (next == ClusterBreak::conjunct_linker) {
      state = kAfterLinker;
      return true;
    }
  } else if (state == kAfterConsonant) {
    if (next == ClusterBreak::conjunct_linker) {
      state = kAfterLinker;
      return true;
    }
    if (conjunct_extend) return true;
    state = kDefault;
  } else if (state == kAfterLinker) {
    if (next == ClusterBreak::conjunct_linker || conjunct_extend) return true;
    if (next == ClusterBreak::conjunct_consonant) {
      // The joined consonant is `prev` in the next call and opens the sequence again from there,
      // so consonant, linker, consonant, linker, consonant stays one character.
      state = kDefault;
      return true;
    }
    state = kDefault;
  }
  // Emoji: picture [extend]* ZWJ x picture; a modifier right after a base.
  if (is_picture(prev)) {
    if (is_extend(next) || next == ClusterBreak::zwj ||
        (prev == ClusterBreak::emoji_modifier_base && next == ClusterBreak::emoji_modifier)) {
      state = kInEmoji;
      return true;
    }
  } else if (state == kInEmoji) {
    if ((is_extend(prev) || prev == ClusterBreak::emoji_modifier) && (is_extend(next) || next == ClusterBreak::zwj)) {
      return true;
    }
    if (prev == ClusterBreak::zwj && is_picture(next)) {
      state = kDefault;
      return true;
    }
    // A second joiner in a row lands here: it still joins by the last rule, but with the state
    // gone a picture after it starts a new character.
    state = kDefault;
  }
  if (prev == ClusterBreak::regional_indicator && next == ClusterBreak::regional_indicator) {
    // Indicators pair from the left. Of four in a row the second joins (kInFlag), the third is
    // refused and resets the state, and the fourth joins the third: two flags.
    const bool pair = state == kDefault;
    state = pair ? kInFlag : kDefault;
    return pair;
  }
  return is_extend(next) || next == ClusterBreak::zwj;
}

ScreenGrid::Width ScreenGrid::Width::of(unicode::CellTraits first) {
  Width w;
  w.columns = static_cast<std::uint8_t>(unicode::cell_width(first));
  w.flag = unicode::cluster_break(first) == ClusterBreak::regional_indicator;
  return w;
}

void ScreenGrid::Width::add(char32_t c, unicode::CellTraits t) {
  const int own = unicode::cell_width(t);
  // Tested first so that the selector's own width is not counted: it turns one column into two and
  // leaves any other count alone.
  if (c == kEmojiStyle) {
    if (columns == 1) columns = 2;
  } else if (unicode::is_virama(t)) {
    virama = true;
  } else if (flag && unicode::cluster_break(t) == ClusterBreak::regional_indicator) {
    columns = static_cast<std::uint8_t>(columns + own);
  } else if (columns == 0) {
    columns = static_cast<std::uint8_t>(own);
  } else if (virama && unicode::adds_after_virama(t) && own > 0) {
    // A conjunct far longer than any word stops growing at the row's width.
    columns = static_cast<std::uint8_t>(std::min(kColumns, columns + own));
    // The next consonant needs a new virama before it can add columns.
    virama = false;
  }
}

void ScreenGrid::put_scalar(char32_t c, unicode::CellTraits t) {
  // end_character resets last_at_ but leaves last_ as it was, so last_ counts only after this
  // check.
  BreakState state = last_at_ == kNoLast ? kDefault : last_.state;
  if (last_at_ != kNoLast && joins(last_.klass, unicode::cluster_break(t), state)) {
    join_last(c, t, state);
    return;
  }
  // `state` is passed on even after a refusal, since joins has already updated it for the scalar
  // that follows.
  start_character(c, t, state);
}

void ScreenGrid::start_character(char32_t c, unicode::CellTraits t, BreakState state) {
  const Width width = Width::of(t);
  const int cells = std::max(1, static_cast<int>(width.columns));
  // At column 119 a two-column character would need column 120, so it moves to the next row.
  if (cells > 1 && col_ + cells > kColumns) wrap();
  Row& r = cells_[static_cast<std::size_t>(row_)];
  release(r, col_);
  r[static_cast<std::size_t>(col_)] = c;
  for (int k = 1; k < cells && col_ + k < kColumns; ++k) {
    // Going left to right matters: the cell before has already been released, so this one is not a
    // continuation and the walk left cannot reach the character just written.
    release(r, col_ + k);
    r[static_cast<std::size_t>(col_ + k)] = kContinuation;
  }
  // Recorded before the cursor advances or wraps. Row 3, column 7 gives 367, which join_last
  // splits again by division and remainder.
  last_at_ = row_ * kColumns + col_;
  last_ = Last{unicode::cluster_break(t), state, width};
  zero_width_cells_.clear();
  col_ += cells;
  if (col_ >= kColumns) wrap();
}

void ScreenGrid::join_last(char32_t c, unicode::CellTraits t, BreakState state) {
  const int row = last_at_ / kColumns;
  const int col = last_at_ % kColumns;
  const int before = last_.width.columns;
  last_.width.add(c, t);
  last_.klass = unicode::cluster_break(t);
  last_.state = state;
  const int after = last_.width.columns;
  if (after == 0) {
    // Still no columns: OpenCode draws this scalar in a cell of its own.
    Row& r = cells_[static_cast<std::size_t>(row_)];
    release(r, col_);
    r[static_cast<std::size_t>(col_)] = c;
    zero_width_cells_.push_back(row_ * kColumns + col_);
    if (++col_ >= kColumns) wrap();
    return;
  }
  char32_t& first = cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
  std::u32string text;
  append_character(text, first);
  if (before == 0 && !zero_width_cells_.empty()) {
    // The character gets columns: OpenCode draws it whole in its first cell,
    // the scalars that had cells of their own included.
    for (int at : zero_width_cells_) {
      char32_t& cell = cells_[static_cast<std::size_t>(at / kColumns)][static_cast<std::size_t>(at % kColumns)];
      append_character(text, cell);
      cell = kBlank;
    }
    zero_width_cells_.clear();
    row_ = row;
    // The cursor returns to just after the first cell, where widen expects it if the character
    // needs more cells.
    col_ = col + 1;
    if (col_ >= kColumns) wrap();
  }
  text.push_back(c);
  // `text` is a copy, so it survives a compaction in intern that renumbers this very cell before
  // the new key is stored.
  first = intern(text);
  // A character of no columns already occupies one cell, hence the floor of 1 on the old width.
  if (after > std::max(1, before)) widen(row, col, std::max(1, before), after);
}

void ScreenGrid::widen(int row, int col, int from, int to) {
  Row& r = cells_[static_cast<std::size_t>(row)];
  // A character in column 119 that grows to two columns keeps its single cell, because it cannot
  // continue on another row.
  if (col + to > kColumns) return;
  for (int k = from; k < to; ++k) {
    // Releasing a continuation here would walk left and blank the character's own first cell.
    if (r[static_cast<std::size_t>(col + k)] == kContinuation) continue;
    release(r, col + k);
    r[static_cast<std::size_t>(col + k)] = kContinuation;
  }
  if (row_ == row && col_ == col + from) {
    col_ = col + to;
    if (col_ >= kColumns) wrap();
  }
}

// Equal texts share one key. A compaction rewrites the keys in the cells, so a key read earlier
// through `cell` may stand for another text afterwards.
char32_t ScreenGrid::intern(const std::u32string& text) {
  if (auto found = cluster_keys_.find(text); found != cluster_keys_.end()) return found->second;
  if (clusters_.size() >= kMaxClusters) {
    // Keep only what some cell still holds, under new keys.
    std::vector<std::u32string> old;
    old.swap(clusters_);
    cluster_keys_.clear();
    for (Row& r : cells_) {
      for (char32_t& v : r) {
        if (v < kFirstClusterKey) continue;
        std::u32string& held = old[v - kFirstClusterKey];
        // The table size is the index the text will get if it is new, so this must come before the
        // push_back. A text already moved keeps its first new key.
        auto [it, fresh] = cluster_keys_.try_emplace(held, kFirstClusterKey + static_cast<char32_t>(clusters_.size()));
        if (fresh) clusters_.push_back(held);
        v = it->second;
      }
    }
  }
  const char32_t key = kFirstClusterKey + static_cast<char32_t>(clusters_.size());
  clusters_.push_back(text);
  cluster_keys_.emplace(text, key);
  return key;
}

void ScreenGrid::append_character(std::u32string& out, char32_t value) const {
  if (value == kContinuation) return;
  if (value < kFirstClusterKey) {
    out.push_back(value);
  } else {
    out += clusters_[value - kFirstClusterKey];
  }
}

std::u32string ScreenGrid::character(int row, int col) const {
  std::u32string out;
  append_character(out, cell(row, col));
  return out;
}

int ScreenGrid::character_width(std::u32string_view text) {
  if (text.empty()) return 0;
  Width width = Width::of(unicode::cell_traits(text.front()));
  for (char32_t c : text.substr(1)) width.add(c, unicode::cell_traits(c));
  return std::max(1, static_cast<int>(width.columns));
}

void ScreenGrid::tab() {
  // Column 5 goes to 8, column 8 to 16, and column 119 stays at 119.
  col_ = std::min(col_ / 8 * 8 + 8, kColumns - 1);
  end_character();
}

void ScreenGrid::line_feed() {
  row_ = std::min(row_ + 1, kRows - 1);
  end_character();
}

void ScreenGrid::move_to(std::int64_t row, std::int64_t col) {
  // Clamped as 64-bit values before the cast, so a huge coordinate cannot change its value by
  // narrowing.
  row_ = static_cast<int>(std::clamp<std::int64_t>(row, 0, kRows - 1));
  col_ = static_cast<int>(std::clamp<std::int64_t>(col, 0, kColumns - 1));
  end_character();
}

void ScreenGrid::clear_all() {
  for (Row& r : cells_) r.fill(kBlank);
  end_character();
}

void ScreenGrid::clear_to_end_of_row() {
  Row& r = cells_[static_cast<std::size_t>(row_)];
  // With the cursor on a right half, the character's first cell lies outside the filled range and
  // has to be blanked here.
  release(r, col_);
  std::fill(r.begin() + col_, r.end(), kBlank);
  end_character();
}

void ScreenGrid::clear_to_start_of_row() {
  Row& r = cells_[static_cast<std::size_t>(row_)];
  // Here the part at risk is to the right of the cursor, which the fill does not reach.
  release(r, col_);
  std::fill(r.begin(), r.begin() + col_ + 1, kBlank);
  end_character();
}

void ScreenGrid::clear_row() {
  cells_[static_cast<std::size_t>(row_)].fill(kBlank);
  end_character();
}

void ScreenGrid::clear_rows_below() {
  // No release is needed, as a character's cells all lie in one row.
  for (std::size_t r = static_cast<std::size_t>(row_) + 1; r < cells_.size(); ++r) cells_[r].fill(kBlank);
  end_character();
}

std::vector<std::string> ScreenGrid::lines() const {
  std::vector<std::string> out;
  out.reserve(kRows);
  for (const Row& r : cells_) {
    // Only blanks are trimmed. A continuation at the end stops the loop, so a wide character there
    // is kept.
    std::size_t end = r.size();
    while (end > 0 && r[end - 1] == kBlank) --end;
    std::string text;
    text.reserve(end);
    for (std::size_t c = 0; c < end; ++c) {
      const char32_t v = r[c];
      if (v == kContinuation) continue;
      if (v < 0x80) {
        text.push_back(static_cast<char>(v));
      } else if (v < kFirstClusterKey) {
        utf8::append(text, v);
      } else {
        for (char32_t s : clusters_[v - kFirstClusterKey]) utf8::append(text, s);
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace quorvane
