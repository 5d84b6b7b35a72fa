// "Make a chart": the numbers of a text clip drawn as a chart note. The rules are in README "Notes".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"

namespace qm::host_side::clip_chart {

// A chart draws this many points at most; the note says when the clip holds more.
inline constexpr std::size_t kMaxPoints = 100;

struct Point {
  std::string label;
  double value = 0;
};
struct Numbers {
  std::vector<Point> points;  // the first kMaxPoints
  std::size_t count = 0;      // every number found
  std::string heading;        // the first line when it holds no number; else empty
  std::string first_line;     // the first non-blank line, one line, trimmed
};

// The numbers that stand on their own in a text, each with the words before it on its line.
Numbers numbers_of(std::string_view text);

// {"id"} -> {"id": the chart note} or null when the clip is not text or holds no number.
Result<Json> handle_chart_from_clip(Context& context, const Json& params);

}  // namespace qm::host_side::clip_chart
