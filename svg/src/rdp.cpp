// Ramer-Douglas-Peucker on an explicit work list. The recursive method emits, in index order,
// exactly the end points of the ranges that stop splitting; so each split only marks its index
// as kept, and the ranges may be worked off in any order. Taking the shorter part first keeps
// the list at O(log n) entries even when every split falls next to an end.
//
// Speed without changing a result: most distances only need to be known smaller than the best
// so far. The scans compare cheap keys that order exactly like the distances (the numerator of
// the line distance, or the squared distance to the start) and compute the exact distance (a
// division, a hypot call) only where a key alone cannot decide: near ties, NaN, and magnitudes
// close to the ends of the double range. Every margin below is 2^-30, far wider than the few
// units in the last place that rounding and hypot may be off.
#include "rdp.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace wox::svg {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kBelowOne = 1.0 - 0x1p-30;
constexpr double kAboveOne = 1.0 + 0x1p-30;
// Keys and lengths within these bounds give quotients and products far from overflow and from
// subnormals, so their relative rounding errors stay near 2^-53.
constexpr double kSmallest = 0x1p-400;
constexpr double kLargest = 0x1p+400;

bool moderate(double value) { return value >= kSmallest && value <= kLargest; }

// The scan rule on exact distances: the best is kept only if it is greater, so the last of
// equal distances wins, and a NaN is taken when met and given up at the next index (the
// comparison is false for it both ways).
bool takes(double best, double d) { return !(best > d); }

// The split of a range whose chord has finite, moderate length. The distance of q is
// |dx * (a.y - q.y) - dy * (a.x - q.x)| / length (in exactly this order of operations), the
// distance to the infinite line through a and b. Division by the same positive length never
// reverses an order, so a numerator at least the best one gives a distance at least the best
// (taken), and a numerator below the best one less the margin gives a smaller distance
// (skipped); only numerators just below the best, or NaN, need the two exact quotients.
std::optional<std::size_t> split_by_numerator(const Point* p, std::size_t first, std::size_t last,
                                              double dx, double dy, double approximate_length,
                                              double epsilon) {
  const Point a = p[first];
  const auto numerator = [&](const Point& q) {
    return std::fabs(dx * (a.y - q.y) - dy * (a.x - q.x));
  };
  double length = 0;  // exact, computed on first need
  const auto exact_length = [&] {
    if (length == 0) length = std::hypot(dx, dy);
    return length;
  };
  const auto skip_bound = [](double best) { return moderate(best) ? best * kBelowOne : -kInf; };

  std::size_t k = first;
  double best = numerator(a);
  double skip_below = skip_bound(best);
  for (std::size_t i = first + 1; i <= last; ++i) {
    const double t = numerator(p[i]);
    if (t < skip_below) continue;
    if (t >= best || takes(best / exact_length(), t / exact_length())) {
      k = i;
      best = t;
      skip_below = skip_bound(best);
    }
  }
  // The split is decided on the exact distance best / length against epsilon; far from the
  // boundary the approximate length decides the same.
  if (moderate(best) && moderate(epsilon)) {
    const double boundary = epsilon * approximate_length;
    if (best > boundary * kAboveOne) return k;
    if (best < boundary * kBelowOne) return std::nullopt;
  }
  if (best / exact_length() > epsilon) return k;
  return std::nullopt;
}

// The farthest point of a range that ends where it starts: the distance of q is
// hypot(q.x - a.x, q.y - a.y), the straight distance to the start. The key is the squared
// distance; a key below the best distance squared, less the margin, gives a smaller distance.
std::optional<std::size_t> split_by_start_distance(const Point* p, std::size_t first,
                                                   std::size_t last, double epsilon) {
  const Point a = p[first];
  const auto skip_bound = [](double best) {
    return moderate(best) ? best * best * kBelowOne : -kInf;
  };
  std::size_t k = first;
  double best = std::hypot(a.x - a.x, a.y - a.y);
  double skip_below = skip_bound(best);
  for (std::size_t i = first + 1; i <= last; ++i) {
    const double ex = p[i].x - a.x;
    const double ey = p[i].y - a.y;
    if (ex * ex + ey * ey < skip_below) continue;
    const double d = std::hypot(ex, ey);
    if (takes(best, d)) {
      k = i;
      best = d;
      skip_below = skip_bound(best);
    }
  }
  if (best > epsilon) return k;
  return std::nullopt;
}

// Any other chord (infinite, NaN, or of extreme length): every distance computed as defined.
std::optional<std::size_t> split_by_line_distance(const Point* p, std::size_t first,
                                                  std::size_t last, double dx, double dy,
                                                  double length, double epsilon) {
  const Point a = p[first];
  std::size_t k = first;
  double best = 0;
  for (std::size_t i = first; i <= last; ++i) {
    const double d = std::fabs(dx * (a.y - p[i].y) - dy * (a.x - p[i].x)) / length;
    if (i == first || takes(best, d)) {
      k = i;
      best = d;
    }
  }
  if (best > epsilon) return k;
  return std::nullopt;
}

// The split of p[first..last]: the index to split at, if the farthest point (the last of
// equally far ones) is farther than epsilon. A comparison with NaN is false, so a NaN
// distance or epsilon never splits.
std::optional<std::size_t> split_index(const Point* p, std::size_t first, std::size_t last,
                                       double epsilon) {
  const double dx = p[last].x - p[first].x;
  const double dy = p[last].y - p[first].y;
  const double approximate_length = std::sqrt(dx * dx + dy * dy);  // NaN or inf when extreme
  if (moderate(approximate_length)) {
    return split_by_numerator(p, first, last, dx, dy, approximate_length, epsilon);
  }
  const double length = std::hypot(dx, dy);
  if (length == 0) return split_by_start_distance(p, first, last, epsilon);
  return split_by_line_distance(p, first, last, dx, dy, length, epsilon);  // a NaN length too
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
    // With epsilon >= 0 a split lies strictly inside the range: both end distances are 0 or
    // NaN, so the last end point wins only with a maximum of 0, which does not split.
    const std::optional<std::size_t> k = split_index(p, r.first, r.last, epsilon);
    if (!k) continue;
    kept_[*k] = 1;
    Range left{r.first, *k};
    Range right{*k, r.last};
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
