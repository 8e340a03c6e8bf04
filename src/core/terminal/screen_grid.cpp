#include "terminal/screen_grid.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace quorvane {
namespace {

using unicode::ClusterBreak;

constexpr char32_t kBlank = U' ';
constexpr char32_t kEmojiStyle = 0xFE0F;
constexpr std::size_t kMaxClusters = 2 * ScreenGrid::kRows * ScreenGrid::kColumns;

bool is_pictograph(unicode::CellTraits t) {
  return unicode::is_pictographic_or_modifier(t) && unicode::cluster_break(t) != ClusterBreak::extend;
}
bool is_emoji_modifier(unicode::CellTraits t) {
  return unicode::is_pictographic_or_modifier(t) && unicode::cluster_break(t) == ClusterBreak::extend;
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

// The pair rules of extended grapheme clusters (Unicode's GB6-GB13), applied
// to the character written last and the scalar after it. One difference, as
// OpenCode draws it: an emoji modifier joins only an emoji; after anything
// else it is an emoji of its own.
bool ScreenGrid::extends_last(unicode::CellTraits t) const {
  const ClusterBreak prev = last_.last_break;
  const ClusterBreak next = unicode::cluster_break(t);
  if (prev == ClusterBreak::control || prev == ClusterBreak::cr || prev == ClusterBreak::lf) return false;
  switch (next) {
    case ClusterBreak::control:
    case ClusterBreak::cr:
    case ClusterBreak::lf: return false;
    case ClusterBreak::extend: return !is_emoji_modifier(t) || last_.after_pictograph;
    case ClusterBreak::zwj:
    case ClusterBreak::spacing_mark: return true;
    default: break;
  }
  if (prev == ClusterBreak::prepend) return true;
  switch (prev) {
    case ClusterBreak::l:
      return next == ClusterBreak::l || next == ClusterBreak::v || next == ClusterBreak::lv ||
             next == ClusterBreak::lvt;
    case ClusterBreak::lv:
    case ClusterBreak::v: return next == ClusterBreak::v || next == ClusterBreak::t;
    case ClusterBreak::lvt:
    case ClusterBreak::t: return next == ClusterBreak::t;
    case ClusterBreak::zwj: return last_.after_pictograph_zwj && is_pictograph(t);
    case ClusterBreak::regional_indicator:
      return next == ClusterBreak::regional_indicator && last_.odd_regional_indicators;
    default: return false;
  }
}

void ScreenGrid::note_last(unicode::CellTraits t, bool joined) {
  const ClusterBreak next = unicode::cluster_break(t);
  const bool was_pictograph = last_.after_pictograph && joined;
  LastCharacter l;
  l.last_break = next;
  l.after_pictograph = is_pictograph(t) || (was_pictograph && next == ClusterBreak::extend);
  l.after_pictograph_zwj = was_pictograph && next == ClusterBreak::zwj;
  l.odd_regional_indicators =
      next == ClusterBreak::regional_indicator && !(joined && last_.odd_regional_indicators);
  l.joins_anything = next == ClusterBreak::prepend;
  last_ = l;
}

void ScreenGrid::put_scalar(char32_t c, unicode::CellTraits t) {
  if (last_at_ >= 0 && extends_last(t)) {
    join_last(c, t);
    return;
  }
  const int width = unicode::cell_width(t);
  if (width == 0) {
    // Shows nothing: kept with the character before it, which it ends.
    if (last_at_ >= 0) {
      join_last(c, t);
    }
    return;
  }
  start_character(c, t, width);
}

void ScreenGrid::start_character(char32_t c, unicode::CellTraits t, int width) {
  if (width == 2 && col_ == kColumns - 1) wrap();
  Row& r = cells_[static_cast<std::size_t>(row_)];
  release(r, col_);
  r[static_cast<std::size_t>(col_)] = c;
  if (width == 2) {
    release(r, col_ + 1);
    r[static_cast<std::size_t>(col_) + 1] = kContinuation;
  }
  last_at_ = row_ * kColumns + col_;
  note_last(t, false);
  col_ += width;
  if (col_ >= kColumns) wrap();
}

void ScreenGrid::join_last(char32_t c, unicode::CellTraits t) {
  const int row = last_at_ / kColumns;
  const int col = last_at_ % kColumns;
  char32_t& cell = cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
  std::u32string text;
  append_character(text, cell);
  text.push_back(c);
  const char32_t key = intern(text);
  cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = key;
  // A regional indicator after an odd one completes a flag.
  const bool flag = unicode::cluster_break(t) == ClusterBreak::regional_indicator && last_.odd_regional_indicators;
  if (c == kEmojiStyle || flag) widen(row, col);
  note_last(t, true);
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
  int width = std::max(1, unicode::cell_width(unicode::cell_traits(text.front())));
  bool regional_indicator = unicode::cluster_break(unicode::cell_traits(text.front())) == ClusterBreak::regional_indicator;
  for (char32_t c : text.substr(1)) {
    const bool next_regional_indicator =
        unicode::cluster_break(unicode::cell_traits(c)) == ClusterBreak::regional_indicator;
    if (c == kEmojiStyle || (regional_indicator && next_regional_indicator)) width = 2;
    regional_indicator = next_regional_indicator;
  }
  return width;
}

void ScreenGrid::tab() {
  col_ = std::min(col_ / 8 * 8 + 8, kColumns - 1);
  last_at_ = -1;
}

void ScreenGrid::line_feed() {
  row_ = std::min(row_ + 1, kRows - 1);
  last_at_ = -1;
}

void ScreenGrid::move_to(std::int64_t row, std::int64_t col) {
  row_ = static_cast<int>(std::clamp<std::int64_t>(row, 0, kRows - 1));
  col_ = static_cast<int>(std::clamp<std::int64_t>(col, 0, kColumns - 1));
  last_at_ = -1;
}

void ScreenGrid::clear_all() {
  for (Row& r : cells_) r.fill(kBlank);
  last_at_ = -1;
}

void ScreenGrid::clear_to_end_of_row() {
  Row& r = cells_[static_cast<std::size_t>(row_)];
  release(r, col_);
  std::fill(r.begin() + col_, r.end(), kBlank);
  last_at_ = -1;
}

void ScreenGrid::clear_to_start_of_row() {
  Row& r = cells_[static_cast<std::size_t>(row_)];
  release(r, col_);
  std::fill(r.begin(), r.begin() + col_ + 1, kBlank);
  last_at_ = -1;
}

void ScreenGrid::clear_row() {
  cells_[static_cast<std::size_t>(row_)].fill(kBlank);
  last_at_ = -1;
}

void ScreenGrid::clear_rows_below() {
  for (std::size_t r = static_cast<std::size_t>(row_) + 1; r < cells_.size(); ++r) cells_[r].fill(kBlank);
  last_at_ = -1;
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
