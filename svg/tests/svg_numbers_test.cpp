#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "number_text.h"
#include "svg.h"

namespace wox::svg {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The library's exact fixed notation, the oracle for the integer arithmetic of write_fixed3.
std::string library_fixed(double value, int decimals) {
  char text[400];
  return std::string(text, write_fixed(text, text + sizeof text, value, decimals).ptr);
}

struct Fixed3Case {
  double value;
  std::string text;
};

TEST(FormatFixed3, Table) {
  const std::vector<Fixed3Case> cases = {
      {0, "0.000"},
      {-0.0, "-0.000"},
      {6.666666666666667, "6.667"},
      {40, "40.000"},
      {-10, "-10.000"},
      {0.0625, "0.062"},  // an exact tie goes to the even neighbour
      {0.1875, "0.188"},
      {-2.4375, "-2.438"},
      {1.0005, "1.000"},  // the double is below the tie
      {2.0005, "2.001"},  // and this one above it
      {-0.0004, "-0.000"},
      {0.0005, "0.001"},
      {4.9e-324, "0.000"},
      {4294967295, "4294967295.000"},
      {4503599627370495.5, "4503599627370495.500"},
      {9007199254740993.0, "9007199254740992.000"},
      {1e22, "10000000000000000000000.000"},
      {kNaN, "NaN"},
      {-kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const Fixed3Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_fixed3(c.value), c.text);
  }
  EXPECT_EQ(format_fixed3(std::numeric_limits<double>::max()),
            library_fixed(std::numeric_limits<double>::max(), 3));
}

// Finite values of every magnitude, exact ties at the third decimal and their neighbours, all
// against the library's exact formatting.
TEST(FormatFixed3, MatchesTheLibraryEverywhere) {
  std::vector<double> values;
  std::mt19937_64 random(7);
  for (int i = 0; i < 300000; ++i) {
    const double v = std::bit_cast<double>(random());
    if (std::isfinite(v)) values.push_back(v);
  }
  std::uniform_real_distribution<double> canvas(-100, 5000);
  for (int i = 0; i < 300000; ++i) values.push_back(canvas(random));
  // (2j + 1) / 16 is a tie at three decimals; so is anything plus an integer, while it stays
  // exact. Their neighbours one unit in the last place away are not.
  for (std::int64_t j = 0; j < 20000; ++j) {
    for (const double whole : {0.0, 1.0, 4095.0, 1048575.0, 4294967295.0, 1e12}) {
      const double tie = whole + static_cast<double>(2 * j + 1) / 16.0;
      for (const double v : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, kInf)}) {
        values.push_back(v);
        values.push_back(-v);
      }
    }
  }
  for (int e = 40; e <= 60; ++e) {
    const double p = std::ldexp(1.0, e);
    for (const double v : {p, std::nextafter(p, 0.0), p + 0.5, p - 0.25}) values.push_back(v);
  }
  for (const double v : values) {
    const std::string got = format_fixed3(v);
    if (got != library_fixed(v, 3)) {
      FAIL() << "value " << library_fixed(v, 20) << ": got " << got << ", library "
             << library_fixed(v, 3);
    }
  }
}

struct LengthCase {
  double value;
  std::string text;
};

TEST(FormatLen, Table) {
  const std::vector<LengthCase> cases = {
      {80, "80"},
      {12.5, "12.5"},
      {46.666666666666664, "46.666667"},
      {79.99999999999999, "80"},
      {0.0000004, "0"},
      {-0.0000001, "0"},
      {0, "0"},
      {-0.0, "0"},
      {100, "100"},
      {0.1, "0.1"},
      {-3.25, "-3.25"},
      {0.0078125, "0.007812"},  // six-decimal ties go to the even neighbour
      {0.0234375, "0.023438"},
      {4294967295, "4294967295"},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_len(c.value), c.text);
  }
}

}  // namespace
}  // namespace wox::svg
