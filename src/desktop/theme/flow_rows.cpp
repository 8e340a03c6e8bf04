/*
 * Breaks a list of child sizes into rows and derives from them the size of the whole and the
 * corner of each child. Measuring and placing each compute the rows anew, so they agree on the
 * breaks only when given the same width and spacing.
 */
#include "theme/flow_rows.hpp"

#include <algorithm>
#include <limits>

namespace quorvane::desktop {

std::vector<FlowRowSpan> computeRows(double maxWidth, const std::vector<FlowChildSize>& children,
                                     double spacing) {
  std::vector<FlowRowSpan> rows;
  FlowRowSpan current;
  for (int i = 0; i < static_cast<int>(children.size()); ++i) {
    const FlowChildSize& child = children[static_cast<size_t>(i)];
    if (current.indices.empty()) {
      current.indices.push_back(i);
      current.width = child.width;
      current.height = std::max(current.height, child.height);
      continue;
    }
    const double candidate = current.width + spacing + child.width;
    // With `maxWidth` 100 and spacing 10, widths 40, 50 and 30 give 40 + 10 + 50 = 100, which
    // still fits, then 100 + 10 + 30 = 140, so the third child opens a new row.
    if (candidate > maxWidth) {
      rows.push_back(std::move(current));
      current = FlowRowSpan{{i}, child.width, child.height};
    } else {
      current.indices.push_back(i);
      current.width = candidate;
      current.height = std::max(current.height, child.height);
    }
  }
  if (!current.indices.empty()) rows.push_back(std::move(current));
  return rows;
}

FlowChildSize flowSize(std::optional<double> proposedWidth,
                       const std::vector<FlowChildSize>& children, double spacing,
                       double lineSpacing) {
  // No finite candidate exceeds infinity, so without a proposal all children share one row.
  const double maxWidth = proposedWidth.value_or(std::numeric_limits<double>::infinity());
  const std::vector<FlowRowSpan> rows = computeRows(maxWidth, children, spacing);
  FlowChildSize size;
  for (const FlowRowSpan& row : rows) {
    if (size.height > 0) size.height += lineSpacing;
    size.height += row.height;
  }
  // A finite proposal is returned as it is, even when a child overflows it; an infinite one counts
  // as none.
  if (proposedWidth && *proposedWidth != std::numeric_limits<double>::infinity()) {
    size.width = *proposedWidth;
  } else {
    for (const FlowRowSpan& row : rows) size.width = std::max(size.width, row.width);
  }
  return size;
}

std::vector<FlowPoint> flowPlacement(double boundsWidth, const std::vector<FlowChildSize>& children,
                                     double spacing, double lineSpacing) {
  std::vector<FlowPoint> points(children.size());
  double top = 0;
  for (const FlowRowSpan& row : computeRows(boundsWidth, children, spacing)) {
    double x = 0;
    for (int index : row.indices) {
      points[static_cast<size_t>(index)] = {x, top};
      x += children[static_cast<size_t>(index)].width + spacing;
    }
    top += row.height + lineSpacing;
  }
  return points;
}

}  // namespace quorvane::desktop
