// Ramer-Douglas-Peucker on an explicit work list. The recursive method emits, in index order,
// exactly the end points of the ranges that stop splitting; so each split only marks its index
// as kept, and the ranges may be worked off in any order. Taking the shorter part first keeps
// the list at O(log n) entries even when every split falls next to an end.
#include "rdp.h"

#include <cmath>
#include <utility>

namespace wox::svg {
namespace {

struct Farthest {
  std::size_t index;
  double distance;
};

// The farthest point of p[first..last] from the chord (or, for a closed range, from its
// start): the last index among equal distances; a NaN distance is taken when met and given up
// at the next index (the comparison below is false for it both ways).
Farthest farthest(const Point* p, std::size_t first, std::size_t last) {
  const Point a = p[first];
  const Point b = p[last];
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length = std::hypot(dx, dy);
  Farthest best{first, 0.0};
  if (length != 0) {  // a NaN length measures to the line too
    // The distance to the infinite line through a and b, in exactly this order of operations.
    const auto distance = [&](const Point& q) {
      return std::fabs(dx * (a.y - q.y) - dy * (a.x - q.x)) / length;
    };
    best.distance = distance(p[first]);
    for (std::size_t i = first + 1; i <= last; ++i) {
      const double d = distance(p[i]);
      if (!(best.distance > d)) best = {i, d};
    }
  } else {
    const auto distance = [&](const Point& q) { return std::hypot(q.x - a.x, q.y - a.y); };
    best.distance = distance(p[first]);
    for (std::size_t i = first + 1; i <= last; ++i) {
      const double d = distance(p[i]);
      if (!(best.distance > d)) best = {i, d};
    }
  }
  return best;
}

}  // namespace

void Simplifier::append(std::span<const Point> points, double epsilon, Ring& out) {
  const std::size_t n = points.size();
  if (n <= 2) {
    out.insert(out.end(), points.begin(), points.end());
    return;
  }
  // A negative tolerance would split ranges of collinear points forever (their split would be
  // their own last index); it keeps every point that a zero tolerance keeps.
  if (epsilon < 0) epsilon = 0;
  const Point* p = points.data();
  kept_.assign(n, 0);
  kept_[0] = 1;
  kept_[n - 1] = 1;
  pending_.clear();
  pending_.push_back({0, n - 1});
  while (!pending_.empty()) {
    const Range r = pending_.back();
    pending_.pop_back();
    const Farthest f = farthest(p, r.first, r.last);
    // False for a NaN on either side. With epsilon >= 0 a split lies strictly inside the range:
    // both end distances are 0 or NaN, so the last end point wins only with a maximum of 0.
    if (!(f.distance > epsilon)) continue;
    kept_[f.index] = 1;
    Range left{r.first, f.index};
    Range right{f.index, r.last};
    if (left.last - left.first > right.last - right.first) std::swap(left, right);
    // Ranges of two points keep both ends and need no work.
    if (right.last - right.first >= 2) pending_.push_back(right);
    if (left.last - left.first >= 2) pending_.push_back(left);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (kept_[i] != 0) out.push_back(p[i]);
  }
}

Ring rdp(std::span<const Point> points, double epsilon) {
  Ring out;
  Simplifier simplifier;
  simplifier.append(points, epsilon, out);
  return out;
}

}  // namespace wox::svg
