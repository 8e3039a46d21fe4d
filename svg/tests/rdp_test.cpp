#include "rdp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "plain_rdp.h"

namespace wox::svg {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Point-for-point equality that treats NaN coordinates as equal to each other.
::testing::AssertionResult same_points(const Ring& got, const Ring& want) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << "got " << got.size() << " points, want " << want.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!same(got[i].x, want[i].x) || !same(got[i].y, want[i].y)) {
      return ::testing::AssertionFailure()
             << "point " << i << ": got (" << got[i].x << ", " << got[i].y << "), want ("
             << want[i].x << ", " << want[i].y << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

using oracle::plain_rdp;

struct RdpCase {
  std::string name;
  Ring points;
  double epsilon;
  Ring kept;
};

const std::vector<RdpCase>& rdp_cases() {
  static const std::vector<RdpCase> cases = {
      {"empty", {}, 0.05, {}},
      {"one point", {{1, 2}}, 0.05, {{1, 2}}},
      {"two points", {{1, 2}, {3, 4}}, 0.05, {{1, 2}, {3, 4}}},
      {"collinear", {{0, 0}, {1, 0}, {2, 0}}, 0.05, {{0, 0}, {2, 0}}},
      {"collinear, zero tolerance", {{0, 0}, {1, 0}, {2, 0}}, 0, {{0, 0}, {2, 0}}},
      {"distance equal to tolerance", {{0, 0}, {1, 0.05}, {2, 0}}, 0.05, {{0, 0}, {2, 0}}},
      {"tie: the later point splits",
       {{0, 0}, {1, 1}, {2, 1}, {3, 0}},
       0.5,
       {{0, 0}, {2, 1}, {3, 0}}},
      {"tie below tolerance",
       {{0, 0}, {1, 1}, {2, 1}, {3, 0}},
       0.05,
       {{0, 0}, {1, 1}, {2, 1}, {3, 0}}},
      {"closed rectangle",
       {{0, 0}, {10, 0}, {10, 5}, {0, 5}, {0, 0}},
       0.05,
       {{0, 0}, {10, 0}, {10, 5}, {0, 5}, {0, 0}}},
      {"closed diamond within tolerance",
       {{0, 0}, {4, 3}, {8, 0}, {4, -3}, {0, 0}},
       10,
       {{0, 0}, {0, 0}}},
      {"identical points", {{3, 3}, {3, 3}, {3, 3}}, 0.05, {{3, 3}, {3, 3}}},
      {"NaN tolerance", {{0, 0}, {5, 9}, {1, -7}, {2, 0}}, kNaN, {{0, 0}, {2, 0}}},
      {"infinite tolerance", {{0, 0}, {5, 9}, {1, -7}, {2, 0}}, kInf, {{0, 0}, {2, 0}}},
      // The two inner numerators differ in the last bit, their quotients by the chord length
      // do not: the later point is the split.
      {"equal distances from unequal numerators",
       {{0, 0}, {1.4200000000000568, 0}, {1.4200000000000566, 0}, {1.4, 1.4}},
       0.05,
       {{0, 0}, {1.4200000000000566, 0}, {1.4, 1.4}}},
      // A point beyond the end is measured to the extended line, not to the segment.
      {"beyond the end on the line", {{0, 0}, {5, 0}, {1, 0}}, 0.05, {{0, 0}, {1, 0}}},
      // A NaN distance is taken when met and given up at the next index.
      // So a NaN point next to the farthest one can hide it.
      {"NaN point before the farthest",
       {{0, 0}, {kNaN, 1}, {1, 3}, {2, 0}},
       0.05,
       {{0, 0}, {1, 3}, {2, 0}}},
      {"NaN point after the farthest", {{0, 0}, {1, 3}, {kNaN, 1}, {2, 0}}, 0.05, {{0, 0}, {2, 0}}},
      {"NaN end point", {{0, 0}, {1, 3}, {2, 1}, {kNaN, 0}}, 0.05, {{0, 0}, {kNaN, 0}}},
      {"infinite end point", {{0, 0}, {1, 3}, {kInf, 0}}, 0.05, {{0, 0}, {kInf, 0}}},
      {"negative tolerance keeps what zero keeps",
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 1}, {3, 1}},
       -1,
       {{0, 0}, {3, 0}, {3, 1}}},
  };
  return cases;
}

TEST(Rdp, Table) {
  for (const RdpCase& c : rdp_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(same_points(rdp(c.points, c.epsilon), c.kept));
  }
}

TEST(Rdp, NegativeToleranceMatchesZero) {
  const Ring runs = {{0, 0}, {1, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {0, 0}};
  for (const double epsilon : {-0.0, -1e-300, -0.05, -kInf}) {
    SCOPED_TRACE(epsilon);
    EXPECT_TRUE(same_points(rdp(runs, epsilon), rdp(runs, 0)));
  }
}

// Random rings with duplicates, collinear runs, NaN, infinities, huge and tiny magnitudes,
// against the recursive definition, with a reused Simplifier (its buffers must not leak from
// one ring to the next).
TEST(Rdp, MatchesTheRecursiveDefinition) {
  std::mt19937_64 random(20240613);
  std::uniform_int_distribution<int> size(0, 40);
  std::uniform_int_distribution<int> kind(0, 19);
  std::normal_distribution<double> step(0, 1);
  const double tolerances[] = {0, 0.05, 0.5, 3, kNaN};
  // Magnitudes near both ends of the double range, where squares and products leave it.
  const double scales[] = {1, 1e-3, 1e3, 1e-160, 1e160, 1e-310, 1e300};
  Simplifier simplifier;
  for (int round = 0; round < 6000; ++round) {
    Ring ring;
    const double scale = scales[round % 7];
    double x = 0;
    double y = 0;
    const int n = size(random);
    for (int i = 0; i < n; ++i) {
      switch (kind(random)) {
        case 0: ring.push_back({kNaN, y}); continue;
        case 1: ring.push_back({x, kInf}); continue;
        case 2:
          if (!ring.empty()) ring.push_back(ring.back());
          continue;
        case 3: x += 1; break;  // a collinear run along x
        default:
          x += step(random);
          y += step(random);
          break;
      }
      ring.push_back({x * scale, y * scale});
    }
    if (round % 2 == 0 && !ring.empty()) ring.push_back(ring.front());
    const double epsilon = tolerances[round % 5] * scale;
    SCOPED_TRACE("round " + std::to_string(round));
    Ring got;
    simplifier.append(ring, epsilon, got);
    ASSERT_TRUE(same_points(got, plain_rdp(ring, epsilon)));
  }
}

// Every split falls next to the end: n - 2 nested splits. The result keeps every point, which
// the recursive definition gives too (each zigzag point is farther out than all before it).
TEST(Rdp, WorstCaseSplitsNextToTheEnd) {
  Ring ring;
  for (int i = 0; i < 20000; ++i) {
    ring.push_back({static_cast<double>(i), (i % 2 == 0 ? 1.0 : -1.0) * i * i});
  }
  const Ring kept = rdp(ring, 0.05);
  EXPECT_TRUE(same_points(kept, ring));
}

}  // namespace
}  // namespace wox::svg
