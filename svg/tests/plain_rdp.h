// The simplification exactly as its definition states it, recursively and with every distance
// computed: the oracle that the work-list implementation is tested and fuzzed against (inputs
// short enough for the call stack; epsilon >= 0 or NaN).
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "geometry.h"

namespace wox::svg::oracle {

inline Ring plain_rdp(const Ring& points, double epsilon) {
  const std::size_t n = points.size();
  if (n <= 2) return points;
  const Point a = points.front();
  const Point b = points.back();
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length = std::hypot(dx, dy);
  std::vector<double> d(n);
  for (std::size_t i = 0; i < n; ++i) {
    d[i] = length != 0 ? std::fabs(dx * (a.y - points[i].y) - dy * (a.x - points[i].x)) / length
                       : std::hypot(points[i].x - a.x, points[i].y - a.y);
  }
  std::size_t k = 0;
  double m = d[0];
  for (std::size_t i = 1; i < n; ++i) {
    if (!(m > d[i])) {
      k = i;
      m = d[i];
    }
  }
  if (!(m > epsilon)) return {a, b};
  const auto split = static_cast<std::ptrdiff_t>(k);
  Ring first = plain_rdp(Ring(points.begin(), points.begin() + split + 1), epsilon);
  const Ring second = plain_rdp(Ring(points.begin() + split, points.end()), epsilon);
  first.pop_back();
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace wox::svg::oracle
