#include "terminal/screen_grid.hpp"

#include <algorithm>
#include <cstdint>

#include "base/utf8.hpp"

namespace quorvane {
namespace {

using unicode::ClusterBreak;

constexpr char32_t kBlank = U' ';
constexpr char32_t kEmojiStyle = 0xFE0F;
constexpr std::size_t kMaxClusters = 2 * ScreenGrid::kRows * ScreenGrid::kColumns;

/// Whether a scalar that joins a character adds its columns to it: a base
/// does (a second jamo initial, an emoji after a ZWJ, a regional indicator,
/// a consonant after a virama); what extends a base does not.
bool adds_columns(ClusterBreak b) {
  return b != ClusterBreak::extend && b != ClusterBreak::zwj && b != ClusterBreak::spacing_mark &&
         b != ClusterBreak::v && b != ClusterBreak::t && b != ClusterBreak::control;
}

}  // namespace

ScreenGrid::ScreenGrid() { clear_all(); }

void ScreenGrid::release(Row& r, int col) {
  const auto at = static_cast<std::size_t>(col);
  if (r[at] == kContinuation) {
    r[at - 1] = kBlank;  // a right half always has its character to its left
  } else if (at + 1 < r.size() && r[at + 1] == kContinuation) {
    r[at + 1] = kBlank;
  }
}

// The pair rules of extended grapheme clusters (Unicode 15.1's GB6-GB13,
// Indic conjuncts included), applied to the character written last and the
// scalar after it. One difference, as OpenCode draws it: an emoji modifier
// joins only an emoji; after anything else it is an emoji of its own.
bool ScreenGrid::extends_last(unicode::CellTraits t) const {
  const auto prev = static_cast<ClusterBreak>(last_ & 0x1F);
  const ClusterBreak next = unicode::cluster_break(t);
  if (prev == ClusterBreak::control || prev == ClusterBreak::cr || prev == ClusterBreak::lf) return false;
  switch (next) {
    case ClusterBreak::control:
    case ClusterBreak::cr:
    case ClusterBreak::lf: return false;
    case ClusterBreak::extend: return !unicode::is_emoji_modifier(t) || (last_ & kAfterPictograph) != 0;
    case ClusterBreak::zwj:
    case ClusterBreak::spacing_mark: return true;
    default: break;
  }
  if (prev == ClusterBreak::prepend) return true;
  if ((last_ & kConjunctLinked) != 0 && unicode::is_conjunct_consonant(t)) return true;
  switch (prev) {
    case ClusterBreak::l:
      return next == ClusterBreak::l || next == ClusterBreak::v || next == ClusterBreak::lv ||
             next == ClusterBreak::lvt;
    case ClusterBreak::lv:
    case ClusterBreak::v: return next == ClusterBreak::v || next == ClusterBreak::t;
    case ClusterBreak::lvt:
    case ClusterBreak::t: return next == ClusterBreak::t;
    case ClusterBreak::zwj: return (last_ & kAfterPictographZwj) != 0 && unicode::is_pictographic(t);
    case ClusterBreak::regional_indicator:
      return next == ClusterBreak::regional_indicator && (last_ & kOddRegional) != 0;
    default: return false;
  }
}

ScreenGrid::LastState ScreenGrid::next_state(LastState last, unicode::CellTraits t, bool joined, int columns) {
  const ClusterBreak next = unicode::cluster_break(t);
  if (!joined) last = 0;
  LastState l = static_cast<LastState>(next) | (static_cast<LastState>(columns) << kColumnsShift);
  const bool extends = next == ClusterBreak::extend || next == ClusterBreak::zwj;
  if (unicode::is_pictographic(t) || ((last & kAfterPictograph) != 0 && next == ClusterBreak::extend)) {
    l |= kAfterPictograph;
  }
  if ((last & kAfterPictograph) != 0 && next == ClusterBreak::zwj) l |= kAfterPictographZwj;
  if (next == ClusterBreak::regional_indicator && (last & kOddRegional) == 0) l |= kOddRegional;
  if (next == ClusterBreak::prepend) l |= kJoinsAnything;
  const bool linker = unicode::is_conjunct_linker(t);
  if (linker) l |= kAfterLinker;
  if (unicode::is_conjunct_consonant(t)) {
    l |= kInConjunct;
  } else if ((last & kInConjunct) != 0 && (linker || extends)) {
    l |= kInConjunct | (linker ? kConjunctLinked : (last & kConjunctLinked));
  }
  return l;
}

int ScreenGrid::joined_columns(int columns, char32_t c, unicode::CellTraits t, bool after_linker) {
  if (c == kEmojiStyle) return 2;
  if (!adds_columns(unicode::cluster_break(t))) return columns;
  if (after_linker && unicode::is_below_base_after_linker(t)) return columns;
  return std::min(2, columns + unicode::cell_width(t));
}

void ScreenGrid::put_scalar(char32_t c, unicode::CellTraits t) {
  if (last_at_ != kNoLast && extends_last(t)) {
    join_last(c, t);
    return;
  }
  const int columns = unicode::cell_width(t);
  start_character(c, columns, next_state(last_, t, false, columns));
}

void ScreenGrid::start_character(char32_t c, int columns, LastState state) {
  const int width = std::max(1, columns);
  if (width == 2 && col_ == kColumns - 1) wrap();
  Row& r = cells_[static_cast<std::size_t>(row_)];
  release(r, col_);
  r[static_cast<std::size_t>(col_)] = c;
  if (width == 2) {
    release(r, col_ + 1);
    r[static_cast<std::size_t>(col_) + 1] = kContinuation;
  }
  last_at_ = row_ * kColumns + col_;
  last_ = state;
  col_ += width;
  if (col_ >= kColumns) wrap();
}

void ScreenGrid::join_last(char32_t c, unicode::CellTraits t) {
  const int row = last_at_ / kColumns;
  const int col = last_at_ % kColumns;
  char32_t& last = cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
  std::u32string text;
  append_character(text, last);
  text.push_back(c);
  const char32_t key = intern(text);
  last = key;
  const int before = static_cast<int>((last_ >> kColumnsShift) & 3);
  const int columns = joined_columns(before, c, t, (last_ & kAfterLinker) != 0);
  if (columns == 2 && before < 2) widen(row, col);
  last_ = next_state(last_, t, true, columns);
}

void ScreenGrid::widen(int row, int col) {
  Row& r = cells_[static_cast<std::size_t>(row)];
  if (col + 1 >= kColumns || r[static_cast<std::size_t>(col) + 1] == kContinuation) return;
  release(r, col + 1);
  r[static_cast<std::size_t>(col) + 1] = kContinuation;
  if (row_ == row && col_ == col + 1) {
    ++col_;
    if (col_ >= kColumns) wrap();
  }
}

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
  unicode::CellTraits t = unicode::cell_traits(text.front());
  int columns = unicode::cell_width(t);
  for (char32_t c : text.substr(1)) {
    const bool after_linker = unicode::is_conjunct_linker(t);
    t = unicode::cell_traits(c);
    columns = joined_columns(columns, c, t, after_linker);
  }
  return std::max(1, columns);
}

void ScreenGrid::tab() {
  col_ = std::min(col_ / 8 * 8 + 8, kColumns - 1);
  last_at_ = kNoLast;
}

void ScreenGrid::line_feed() {
  row_ = std::min(row_ + 1, kRows - 1);
  last_at_ = kNoLast;
}

void ScreenGrid::move_to(std::int64_t row, std::int64_t col) {
  row_ = static_cast<int>(std::clamp<std::int64_t>(row, 0, kRows - 1));
  col_ = static_cast<int>(std::clamp<std::int64_t>(col, 0, kColumns - 1));
  last_at_ = kNoLast;
}

void ScreenGrid::clear_all() {
  for (Row& r : cells_) r.fill(kBlank);
  last_at_ = kNoLast;
}

void ScreenGrid::clear_to_end_of_row() {
  Row& r = cells_[static_cast<std::size_t>(row_)];
  release(r, col_);
  std::fill(r.begin() + col_, r.end(), kBlank);
  last_at_ = kNoLast;
}

void ScreenGrid::clear_to_start_of_row() {
  Row& r = cells_[static_cast<std::size_t>(row_)];
  release(r, col_);
  std::fill(r.begin(), r.begin() + col_ + 1, kBlank);
  last_at_ = kNoLast;
}

void ScreenGrid::clear_row() {
  cells_[static_cast<std::size_t>(row_)].fill(kBlank);
  last_at_ = kNoLast;
}

void ScreenGrid::clear_rows_below() {
  for (std::size_t r = static_cast<std::size_t>(row_) + 1; r < cells_.size(); ++r) cells_[r].fill(kBlank);
  last_at_ = kNoLast;
}

std::vector<std::string> ScreenGrid::lines() const {
  std::vector<std::string> out;
  out.reserve(kRows);
  for (const Row& r : cells_) {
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
