#include "theme/latte_metrics.hpp"

#include <algorithm>

namespace quorvane {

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

}  // namespace quorvane
