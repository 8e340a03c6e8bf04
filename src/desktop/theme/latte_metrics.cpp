#include "theme/latte_metrics.hpp"

#include <algorithm>

namespace quorvane::desktop {

double LatteMetrics::columnWidth(double available) {
  return std::max(std::min(available, kConversationContentWidth), 0.0);
}

double LatteMetrics::columnGutter(double available) {
  return available < 640 ? kConversationGutterCompact : kConversationGutterRegular;
}

double LatteMetrics::conversationWidth(double available) {
  const double column = std::min(std::max(available, 0.0), kConversationContentWidth);
  return std::max(column - 2 * columnGutter(available), 0.0);
}

bool LatteMetrics::popoverBelow(double triggerTop, double triggerHeight, double popoverHeight,
                                double windowHeight, double gap) {
  const double roomBelow = windowHeight - kPopoverMargin - (triggerTop + triggerHeight + gap);
  const double roomAbove = triggerTop - gap - kPopoverMargin;
  if (popoverHeight <= roomBelow) return true;
  if (popoverHeight <= roomAbove) return false;
  return roomBelow >= roomAbove;
}

QRectF LatteMetrics::sheetRect(double width, double height, double windowWidth, double windowHeight) {
  const double top = std::max(kSheetMargin, kTitleBarHeight);
  const double w = std::max(std::min(width, windowWidth - 2 * kSheetMargin), 0.0);
  const double h = std::max(std::min(height, windowHeight - top - kSheetMargin), 0.0);
  const double x = std::max((windowWidth - w) / 2, 0.0);
  const double y = std::max((windowHeight - h) / 2, top);
  return QRectF(x, y, w, h);
}

}  // namespace quorvane::desktop
