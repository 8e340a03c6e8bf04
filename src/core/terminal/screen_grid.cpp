#include "terminal/screen_grid.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace quorvane {
namespace {

constexpr char32_t kBlank = U' ';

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

void ScreenGrid::tab() { col_ = std::min(col_ / 8 * 8 + 8, kColumns - 1); }

void ScreenGrid::line_feed() { row_ = std::min(row_ + 1, kRows - 1); }

void ScreenGrid::move_to(std::int64_t row, std::int64_t col) {
  row_ = static_cast<int>(std::clamp<std::int64_t>(row, 0, kRows - 1));
  col_ = static_cast<int>(std::clamp<std::int64_t>(col, 0, kColumns - 1));
}

void ScreenGrid::clear_all() {
  for (Row& r : cells_) r.fill(kBlank);
}

void ScreenGrid::clear_to_end_of_row() {
  Row& r = cells_[static_cast<std::size_t>(row_)];
  release(r, col_);
  std::fill(r.begin() + col_, r.end(), kBlank);
}

void ScreenGrid::clear_to_start_of_row() {
  Row& r = cells_[static_cast<std::size_t>(row_)];
  release(r, col_);
  std::fill(r.begin(), r.begin() + col_ + 1, kBlank);
}

void ScreenGrid::clear_row() { cells_[static_cast<std::size_t>(row_)].fill(kBlank); }

void ScreenGrid::clear_rows_below() {
  for (std::size_t r = static_cast<std::size_t>(row_) + 1; r < cells_.size(); ++r) cells_[r].fill(kBlank);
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
      if (r[c] == kContinuation) continue;
      if (r[c] < 0x80) {
        text.push_back(static_cast<char>(r[c]));
      } else {
        utf8::append(text, r[c]);
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace quorvane
