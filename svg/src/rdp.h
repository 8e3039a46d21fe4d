// Ramer-Douglas-Peucker thinning of one polyline, with its exact tie and NaN rules. Rendering
// calls it once per ring, in the caller's units; what the kept points become is svg.h's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry.h"

namespace wox::svg {

// Returns the kept points, copies of input points in input order; for a non-empty input the
// first and the last point are always kept, and up to two points come back unchanged. A range
// splits at its farthest point (the last one among equals) when that distance is strictly
// greater than epsilon, so a NaN epsilon, or an infinite one, keeps only the end points. A
// negative epsilon counts as 0. No error results; any number of points (the splits run on an
// explicit work list, never on the call stack).
Ring rdp(std::span<const Point> points, double epsilon);

// The same method with its work buffers kept between calls, for callers that simplify many
// rings; one instance per thread.
class Simplifier {
 public:
  // Appends rdp(points, epsilon) to out.
  void append(std::span<const Point> points, double epsilon, Ring& out);

 private:
  struct Range {
    std::size_t first;
    std::size_t last;
  };
  std::vector<Range> pending_;
  std::vector<std::uint8_t> kept_;
};

}  // namespace wox::svg
