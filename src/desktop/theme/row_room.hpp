// How one line of texts shares the width it is given. Each text keeps its
// whole width while the line has room for all of them. When it has not,
// the texts that may give way do so group by group, lowest `order` first;
// within a group the longest are cut first, to one common width, so that a
// short text beside a long one stays whole. No text is cut below its
// `floor`; what still does not fit then is the caller's to clip. Room left
// over goes to the line's fillers (flexible gaps) in equal shares. Pure
// functions; any thread.
#pragma once

#include <vector>

namespace quorvane::desktop {

struct RoomText {
  double natural = 0;  ///< the text's whole width
  double floor = 0;    ///< the narrowest it is cut to; at or above `natural`: never cut
  int order = 0;       ///< lower gives way before higher
  bool fills = false;  ///< a flexible gap: no width of its own, takes the room left over
};

/// The widths of `texts` in a line `room` wide with `spacing` between
/// neighbours, in the order of `texts`. Every width lies between the text's
/// floor (or its natural width, when that is smaller) and its natural width,
/// but for a filler's; the widths and the spacing add up to at most `room`
/// unless the floors alone need more, and to exactly `room` when the line
/// has a filler and room to spare. Cut widths are whole numbers when the naturals and
/// floors are, so that a cut text never needs a fraction it is not given.
std::vector<double> shareRoom(double room, const std::vector<RoomText>& texts, double spacing);

}  // namespace quorvane::desktop
