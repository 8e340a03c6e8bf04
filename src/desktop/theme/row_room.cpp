#include "theme/row_room.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace quorvane::desktop {

namespace {

double lowest(const RoomText& text) { return std::min(text.floor, text.natural); }

/// The width of `text` under a common cap.
double capped(const RoomText& text, double cap) { return std::clamp(cap, lowest(text), text.natural); }

/// The largest whole cap at which the group's widths add up to at most
/// `target`; the group can reach it (its floors add up to no more).
double capFor(const std::vector<RoomText>& texts, const std::vector<size_t>& group, double target) {
  const auto total = [&](double cap) {
    double sum = 0;
    for (size_t i : group) sum += capped(texts[i], cap);
    return sum;
  };
  double low = 0;
  double high = 0;
  for (size_t i : group) high = std::max(high, texts[i].natural);
  // The total grows with the cap, piecewise linearly: halve towards the
  // crossing, then settle on the whole cap below it.
  for (int step = 0; step < 64 && high - low > 0.25; ++step) {
    const double mid = (low + high) / 2;
    if (total(mid) <= target) {
      low = mid;
    } else {
      high = mid;
    }
  }
  double cap = std::floor(high);
  while (cap > 0 && total(cap) > target) cap -= 1;
  return std::max(cap, 0.0);
}

}  // namespace

std::vector<double> shareRoom(double room, const std::vector<RoomText>& texts, double spacing) {
  std::vector<double> widths;
  widths.reserve(texts.size());
  double total = 0;
  std::vector<size_t> fillers;
  for (size_t i = 0; i < texts.size(); ++i) {
    const double width = texts[i].fills ? 0 : texts[i].natural;
    if (texts[i].fills) fillers.push_back(i);
    widths.push_back(width);
    total += width;
  }
  if (texts.empty()) return widths;
  const double available = room - spacing * static_cast<double>(texts.size() - 1);
  double shortage = total - available;
  if (shortage <= 0) {
    for (size_t i : fillers) widths[i] = -shortage / static_cast<double>(fillers.size());
    return widths;
  }

  std::map<int, std::vector<size_t>> groups;  // by order, lowest first
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!texts[i].fills && lowest(texts[i]) < texts[i].natural) groups[texts[i].order].push_back(i);
  }
  for (const auto& [order, group] : groups) {
    double natural = 0;
    double give = 0;
    for (size_t i : group) {
      natural += texts[i].natural;
      give += texts[i].natural - lowest(texts[i]);
    }
    if (give <= shortage) {
      for (size_t i : group) widths[i] = lowest(texts[i]);
      shortage -= give;
      if (shortage <= 0) break;
      continue;
    }
    const double cap = capFor(texts, group, natural - shortage);
    for (size_t i : group) widths[i] = capped(texts[i], cap);
    break;
  }
  return widths;
}

}  // namespace quorvane::desktop
