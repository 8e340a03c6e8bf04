/*
 * Works out sizes and positions for the chat column, popovers, sideways-scrolling rows and sheets
 * from plain numbers, with no stored state. Results are limited at the end, so a window smaller
 * than its margins gives 0 rather than a negative size.
 */
#include "theme/latte_metrics.hpp"

#include <algorithm>
#include <cmath>

namespace quorvane::desktop {

double LatteMetrics::columnWidth(double available) {
  return std::max(std::min(available, kConversationContentWidth), 0.0);
}

double LatteMetrics::columnGutter(double available) {
  return available < 640 ? kConversationGutterCompact : kConversationGutterRegular;
}

double LatteMetrics::conversationWidth(double available) {
  const double column = std::min(std::max(available, 0.0), kConversationContentWidth);
  // The gutter depends on the uncapped width: 2000 leaves 736 - 32 = 704. Crossing 640 narrows the
  // text slightly, from 615 at 639 to 608 at 640.
  return std::max(column - 2 * columnGutter(available), 0.0);
}

bool LatteMetrics::popoverBelow(double triggerTop, double triggerHeight, double popoverHeight,
                                double windowHeight, double gap) {
  // These two sums must stay the same as in popoverRoom, or the side chosen here would not match
  // the height granted there. With a window of 600, a trigger at 500 that is 30 tall and a gap of
  // 4, there is 58 below and 488 above.
  const double roomBelow = windowHeight - kPopoverMargin - (triggerTop + triggerHeight + gap);
  const double roomAbove = triggerTop - gap - kPopoverMargin;
  if (popoverHeight <= roomBelow) return true;
  if (popoverHeight <= roomAbove) return false;
  return roomBelow >= roomAbove;
}

double LatteMetrics::popoverRoom(double triggerTop, double triggerHeight, double windowHeight, double gap,
                                 bool below) {
  const double room = below ? windowHeight - kPopoverMargin - (triggerTop + triggerHeight + gap)
                            : triggerTop - gap - kPopoverMargin;
  return std::max(room, 0.0);
}

double LatteMetrics::wheelOffset(double offset, double maxOffset, QPointF angleDelta, QPointF pixelDelta) {
  constexpr double kNotch = 120;  // a wheel's angle delta per notch
  constexpr double kStep = 48;    // pixels per notch
  const auto sideways = [](QPointF d) { return std::abs(d.x()) > std::abs(d.y()) ? d.x() : d.y(); };
  const double pixels = !pixelDelta.isNull() ? sideways(pixelDelta) : sideways(angleDelta) / kNotch * kStep;
  // A downward turn has a negative delta, so subtracting it moves towards the end: one notch of
  // -120 takes offset 100 to 148.
  return std::clamp(offset - pixels, 0.0, std::max(maxOffset, 0.0));
}

double LatteMetrics::revealOffset(double offset, double viewWidth, double maxOffset, double itemLeft,
                                  double itemWidth, double peek) {
  // At most half the spare width, so that the peek on one side cannot push the item out on the
  // other: a 280 item in a 300 view gets 10, not 24. `peek` must not be negative, as std::clamp
  // needs ordered bounds.
  const double margin = std::clamp((viewWidth - itemWidth) / 2, 0.0, peek);
  double next = offset;
  if (itemWidth >= viewWidth || itemLeft - margin < offset) {
    next = itemLeft - margin;
  } else if (itemLeft + itemWidth + margin > offset + viewWidth) {
    next = itemLeft + itemWidth + margin - viewWidth;
  }
  return std::clamp(next, 0.0, std::max(maxOffset, 0.0));
}

QRectF LatteMetrics::sheetRect(double width, double height, double windowWidth, double windowHeight) {
  const double top = std::max(kSheetMargin, kTitleBarHeight);
  const double w = std::max(std::min(width, windowWidth - 2 * kSheetMargin), 0.0);
  const double h = std::max(std::min(height, windowHeight - top - kSheetMargin), 0.0);
  const double x = std::max((windowWidth - w) / 2, 0.0);
  // A 900 × 700 sheet in an 800 × 600 window becomes 768 × 556; centring would put it at 22, so it
  // is moved down to 28 and still ends 16 above the bottom.
  const double y = std::max((windowHeight - h) / 2, top);
  return QRectF(x, y, w, h);
}

}  // namespace quorvane::desktop
