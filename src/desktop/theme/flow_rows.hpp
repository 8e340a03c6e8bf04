// The flow layout's rules: children in their ideal sizes, left to right, a
// new row whenever the next child would not fit. A child that starts a row
// is never tested, so a child wider than the width stands alone and
// overflows. Pure functions; any thread.
#pragma once

#include <optional>
#include <vector>

namespace quorvane::desktop {

struct FlowChildSize {
  double width = 0;
  double height = 0;
};

struct FlowRowSpan {
  std::vector<int> indices;  // positions in the child list, ascending
  double width = 0;          // children plus the spacing between them
  double height = 0;         // the tallest child
};

struct FlowPoint {
  double x = 0;
  double y = 0;
};

/// Rows for `maxWidth`: a child fits when row width + spacing + its width
/// is at most `maxWidth` (exactly equal fits).
std::vector<FlowRowSpan> computeRows(double maxWidth, const std::vector<FlowChildSize>& children,
                                     double spacing);

/// The layout's size for a proposed width (none: unbounded). Height: the
/// row heights with `lineSpacing` before every row once the sum is above 0.
/// Width: the proposed width when there is one, else the widest row.
FlowChildSize flowSize(std::optional<double> proposedWidth,
                       const std::vector<FlowChildSize>& children, double spacing,
                       double lineSpacing);

/// Top-left corners of the children in bounds `boundsWidth` wide; rows
/// advance by their height plus `lineSpacing`.
std::vector<FlowPoint> flowPlacement(double boundsWidth, const std::vector<FlowChildSize>& children,
                                     double spacing, double lineSpacing);

}  // namespace quorvane::desktop
