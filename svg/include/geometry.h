// Points, rings and polygons as the icon renderer takes them: plain doubles in the caller's
// units, every list possibly empty.
#pragma once

#include <vector>

namespace wox::svg {

struct Point {
  double x;
  double y;
};
using Ring = std::vector<Point>;
using Polygon = std::vector<Ring>;
using Polygons = std::vector<Polygon>;

}  // namespace wox::svg
