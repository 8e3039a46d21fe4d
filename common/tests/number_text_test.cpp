// Number text: fixed answers for the conversions in use and for the C library's, then, where the
// standard library converts doubles itself, the C library's against it byte for byte over
// boundaries of every kind and seeded random values.
#include "number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "exact_copy.h"
namespace wox {
namespace {

using Limits = std::numeric_limits<double>;
constexpr double kMax = Limits::max();
constexpr double kMin = Limits::min();
constexpr double kDenormMin = Limits::denorm_min();
constexpr double kInf = Limits::infinity();
constexpr double kNaN = Limits::quiet_NaN();

using Parse = std::optional<double> (*)(std::string_view);
using WriteShortest = std::to_chars_result (*)(char*, char*, double);
using WriteFixed = std::to_chars_result (*)(char*, char*, double, int);

// The conversions the code calls, and the C library's, under test side by side.
struct Implementation {
  const char* name;
  Parse parse;
  WriteShortest write_shortest;
  WriteFixed write_fixed;
};
constexpr Implementation kImplementations[] = {
    {"in use", parse_double, write_shortest_scientific, write_fixed},
    {"portable", portable::parse_double, portable::write_shortest_scientific,
     portable::write_fixed},
};

std::string shortest_text(WriteShortest write, double value) {
  char text[64];
  const auto written = write(text, text + sizeof text, value);
  EXPECT_EQ(written.ec, std::errc{});
  return std::string(text, written.ptr);
}

std::string fixed_text(WriteFixed write, double value, int decimals) {
  std::string text(400, '\0');
  const auto written = write(text.data(), text.data() + text.size(), value, decimals);
  EXPECT_EQ(written.ec, std::errc{});
  text.resize(static_cast<std::size_t>(written.ptr - text.data()));
  return text;
}

std::optional<double> parse_copy(Parse parse, std::string_view text) {
  const test_support::ExactCopy copy(text);
  return parse(copy.view());
}

struct ShortestCase {
  double value;
  std::string_view text;
};
const ShortestCase kShortestCases[] = {
    {0.0, "0e+00"},
    {-0.0, "-0e+00"},
    {1.0, "1e+00"},
    {-1.5, "-1.5e+00"},
    {0.1, "1e-01"},
    {0.1 + 0.2, "3.0000000000000004e-01"},
    {123456789.0, "1.23456789e+08"},
    {1e21, "1e+21"},
    {1e-7, "1e-07"},
    {1e23, "1e+23"},
    {9007199254740992.0, "9.007199254740992e+15"},
    {9223372036854775808.0, "9.223372036854776e+18"},
    // The lower neighbour of a power of two lies half as far away as the upper one.
    {0x1p-1022, "2.2250738585072014e-308"},
    {0x1p+1023, "8.98846567431158e+307"},
    {0x1p-44, "5.684341886080802e-14"},
    // Two shortest candidates equally near (...312.2 and ...312.3): the even one.
    {562949953421312.25, "5.629499534213122e+14"},
    {kMax, "1.7976931348623157e+308"},
    {-kMax, "-1.7976931348623157e+308"},
    {kMin - kDenormMin, "2.225073858507201e-308"},
    {kDenormMin, "5e-324"},
    {3 * kDenormMin, "1.5e-323"},
    {kInf, "inf"},
    {-kInf, "-inf"},
    {kNaN, "nan"},
    {-kNaN, "-nan"},
};

TEST(WriteShortestScientific, Table) {
  for (const Implementation& implementation : kImplementations) {
    for (const ShortestCase& c : kShortestCases) {
      SCOPED_TRACE(std::string(implementation.name) + ": " + std::string(c.text));
      EXPECT_EQ(shortest_text(implementation.write_shortest, c.value), c.text);
    }
  }
}

struct FixedCase {
  double value;
  int decimals;
  std::string_view text;
};
const FixedCase kFixedCases[] = {
    {0.0, 3, "0.000"},
    {-0.0, 3, "-0.000"},
    {-0.0004, 3, "-0.000"},
    {0.0625, 3, "0.062"},  // an exact tie goes to the even neighbour
    {0.1875, 3, "0.188"},
    {1.0005, 3, "1.000"},  // the double is below the tie
    {2.0005, 3, "2.001"},  // and this one above it
    {1e22, 3, "10000000000000000000000.000"},
    {0x1p+70, 3, "1180591620717411303424.000"},
    {1.0 / 3, 6, "0.333333"},
    {0.0078125, 6, "0.007812"},
    {0.0234375, 6, "0.023438"},
    {-kDenormMin, 6, "-0.000000"},
    {2.5, 0, "2"},
    {0.1, 20, "0.10000000000000000555"},
    {kInf, 6, "inf"},
    {-kNaN, 3, "-nan"},
};

TEST(WriteFixed, Table) {
  for (const Implementation& implementation : kImplementations) {
    for (const FixedCase& c : kFixedCases) {
      SCOPED_TRACE(std::string(implementation.name) + ": " + std::string(c.text));
      EXPECT_EQ(fixed_text(implementation.write_fixed, c.value, c.decimals), c.text);
    }
  }
}

TEST(WriteFixed, WritesTheLargestDoubleExactly) {
  const std::string digits =
      "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955"
      "86327668781715404589535143824642343213268894641827684675467035375169860499105765512820762"
      "45490090389328944075868508455133942304583236903222948165808559332123348274797826204144723"
      "168738177180919299881250404026184124858368";
  for (const Implementation& implementation : kImplementations) {
    SCOPED_TRACE(implementation.name);
    EXPECT_EQ(fixed_text(implementation.write_fixed, -kMax, 3), "-" + digits + ".000");
  }
}

TEST(WriteShortestAndFixed, ReportWhenTheTextDoesNotFit) {
  for (const Implementation& implementation : kImplementations) {
    SCOPED_TRACE(implementation.name);
    char text[5];
    auto written = implementation.write_shortest(text, text + sizeof text, 1.25);
    EXPECT_EQ(written.ec, std::errc::value_too_large);
    EXPECT_EQ(written.ptr, text + sizeof text);
    written = implementation.write_fixed(text, text + sizeof text, 12.5, 3);
    EXPECT_EQ(written.ec, std::errc::value_too_large);
    EXPECT_EQ(written.ptr, text + sizeof text);
  }
}

struct ParseCase {
  std::string_view text;
  std::optional<double> value;
};
const ParseCase kParseCases[] = {
    {"0", 0.0},
    {"-0", -0.0},
    {"-0.0e-999", -0.0},
    {"0e400", 0.0},
    {"0.1", 0.1},
    {"1E+2", 100.0},
    {"-12.5e-1", -1.25},
    {"9007199254740993", 9007199254740992.0},  // a tie goes to the even neighbour
    {"9007199254740995", 9007199254740996.0},
    {"9007199254740993.0000000000000000000000000000001", 9007199254740994.0},
    {"1.7976931348623157e308", kMax},
    {"1.7976931348623158e308", kMax},
    {"1.7976931348623159e308", std::nullopt},  // rounds to infinity
    {"1e400", std::nullopt},
    {"-1e400", std::nullopt},
    {"2.2250738585072011e-308", kMin - kDenormMin},
    {"3e-324", kDenormMin},
    {"2.4703282292062328e-324", kDenormMin},    // just above half the smallest subnormal
    {"2.4703282292062327e-324", std::nullopt},  // just below: rounds to zero
    {"-1e-400", std::nullopt},
    {"3.1415926535897932384626433832795028841971693993751058209749445923078164062862089986",
     3.141592653589793},
};

TEST(ParseDouble, Table) {
  for (const Implementation& implementation : kImplementations) {
    for (const ParseCase& c : kParseCases) {
      SCOPED_TRACE(std::string(implementation.name) + ": " + std::string(c.text));
      const std::optional<double> got = parse_copy(implementation.parse, c.text);
      ASSERT_EQ(got.has_value(), c.value.has_value());
      if (got) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*c.value));
      }
    }
  }
}

// A process whose locale writes "0,5" (as Python's locale.setlocale may make it) still gets
// "0.5", and "0.5" still reads as one half.
TEST(NumberText, IgnoresTheProcessLocale) {
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      chosen = name;
      break;
    }
  }
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  if (chosen == nullptr || std::string_view(probe) != "0,5") {
    std::setlocale(LC_ALL, previous.c_str());
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  for (const Implementation& implementation : kImplementations) {
    SCOPED_TRACE(implementation.name);
    EXPECT_EQ(shortest_text(implementation.write_shortest, 0.5), "5e-01");
    EXPECT_EQ(shortest_text(implementation.write_shortest, 1234.5), "1.2345e+03");
    EXPECT_EQ(fixed_text(implementation.write_fixed, 0.5, 3), "0.500");
    EXPECT_EQ(parse_copy(implementation.parse, "0.5"), std::optional(0.5));
    EXPECT_EQ(parse_copy(implementation.parse, "1.5e1"), std::optional(15.0));
  }
  std::setlocale(LC_ALL, previous.c_str());
}

#if WOX_HAS_DOUBLE_CHARCONV

// A double as "0x<bits> (<17 digits>)", so that a failure names its input exactly.
std::string describe(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%016llx (%.17g)",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)), value);
  return text;
}

// Mismatches between the C library's conversions and the standard library's: a failure for each
// of the first few, and the count.
class Differences {
 public:
  template <class Input, class Text>
  void compare(const Input& input, const Text& got, const Text& want) {
    ++compared_;
    if (got == want) return;
    if (++mismatches_ <= 10) ADD_FAILURE() << input << ": got " << got << ", want " << want;
  }
  ~Differences() {
    EXPECT_EQ(mismatches_, 0u) << "of " << compared_;
    ::testing::Test::RecordProperty("compared", std::to_string(compared_));
  }
  Differences() = default;
  Differences(const Differences&) = delete;
  Differences& operator=(const Differences&) = delete;

 private:
  std::size_t compared_ = 0;
  std::size_t mismatches_ = 0;
};

std::string library_shortest(double value) {
  char text[64];
  return std::string(
      text, std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr);
}

std::string library_fixed(double value, int decimals) {
  char text[400];
  return std::string(
      text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr);
}

std::optional<double> library_parse(std::string_view text) {
  double value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed.ec != std::errc{}) return std::nullopt;
  return value;
}

std::string parse_result_text(std::optional<double> value) {
  return value ? describe(*value) : std::string("out of range");
}

// Every power of two, each with the doubles on either side (where the gap below is half the gap
// above); every power of ten within range and its neighbours; the subnormal range's ends and
// its smallest multiples; all of it with both signs.
std::vector<double> boundary_values() {
  std::vector<double> values = {0.0, kMax, kMin, kDenormMin, kMin - kDenormMin, kMin + kDenormMin};
  for (int k = 2; k <= 64; ++k) values.push_back(k * kDenormMin);
  for (int power = -1074; power <= 1023; ++power) {
    const double two = std::ldexp(1.0, power);
    values.insert(values.end(), {two, std::nextafter(two, 0.0), std::nextafter(two, kInf)});
  }
  for (int power = -323; power <= 308; ++power) {
    const double ten = *library_parse(std::string("1e") + std::to_string(power));
    values.insert(values.end(), {ten, std::nextafter(ten, 0.0), std::nextafter(ten, kInf)});
  }
  const std::size_t positive = values.size();
  for (std::size_t i = 0; i < positive; ++i) values.push_back(-values[i]);
  return values;
}

// Random finite bit patterns: mostly values that need 16 or 17 digits.
std::vector<double> random_bit_patterns(std::mt19937_64& random, std::size_t count) {
  std::vector<double> values;
  while (values.size() < count) {
    const double value = std::bit_cast<double>(random());
    if (std::isfinite(value)) values.push_back(value);
  }
  return values;
}

// Doubles nearest to short decimals (1 to 7 digits, any exponent): short shortest forms.
std::vector<double> random_short_decimals(std::mt19937_64& random, std::size_t count) {
  std::uniform_int_distribution<int> length(1, 7);
  std::uniform_int_distribution<int> exponent(-330, 310);
  std::vector<double> values;
  while (values.size() < count) {
    std::string text = std::to_string(1 + random() % 9999999);
    text.resize(std::min<std::size_t>(text.size(), static_cast<std::size_t>(length(random))));
    text += 'e';
    text += std::to_string(exponent(random));
    const std::optional<double> value = library_parse(text);
    if (value && *value != 0) values.push_back(random() % 2 != 0 ? *value : -*value);
  }
  return values;
}

class AgainstTheLibrary : public ::testing::Test {
 protected:
  std::mt19937_64 random_{20240613};
};

TEST_F(AgainstTheLibrary, ShortestScientific) {
  std::vector<double> values = boundary_values();
  for (const auto& more :
       {random_bit_patterns(random_, 200000), random_short_decimals(random_, 100000)}) {
    values.insert(values.end(), more.begin(), more.end());
  }
  Differences differences;
  for (const double value : values) {
    differences.compare(describe(value), shortest_text(portable::write_shortest_scientific, value),
                        library_shortest(value));
  }
}

TEST_F(AgainstTheLibrary, Fixed) {
  std::vector<double> values = boundary_values();
  const std::vector<double> bits = random_bit_patterns(random_, 20000);
  values.insert(values.end(), bits.begin(), bits.end());
  std::uniform_real_distribution<double> canvas(-100, 5000);
  for (int i = 0; i < 100000; ++i) values.push_back(canvas(random_));
  // Exact ties at three decimals (odd sixteenths) and at six (odd 128ths), on top of integers
  // while the sum stays exact, and their neighbours.
  for (std::int64_t j = 0; j < 2000; ++j) {
    for (const double whole : {0.0, 1.0, 4095.0, 1048575.0, 4294967295.0, 1e12}) {
      for (const double tie : {whole + static_cast<double>(2 * j + 1) / 16.0,
                               whole + static_cast<double>(2 * j + 1) / 128.0}) {
        values.insert(values.end(),
                      {tie, std::nextafter(tie, 0.0), std::nextafter(tie, kInf), -tie});
      }
    }
  }
  Differences differences;
  for (const double value : values) {
    for (const int decimals : {3, 6}) {
      differences.compare(describe(value) + " to " + std::to_string(decimals),
                          fixed_text(portable::write_fixed, value, decimals),
                          library_fixed(value, decimals));
    }
  }
}

// Number texts as JSON writes them: digits, fraction and exponent of random lengths.
std::string random_json_number(std::mt19937_64& random) {
  const auto digits = [&random](std::size_t count, bool may_lead_with_zero) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      const auto digit = static_cast<char>('0' + random() % 10);
      text.push_back(i == 0 && !may_lead_with_zero && digit == '0' ? '1' : digit);
    }
    return text;
  };
  std::string text = random() % 2 != 0 ? "-" : "";
  text += random() % 4 == 0 ? "0" : digits(1 + random() % 25, false);
  if (random() % 2 != 0) {
    text += '.';
    text += digits(1 + random() % 30, true);
  }
  if (random() % 4 != 0) {
    text += "eE"[random() % 2];
    text += std::string_view("+- ").substr(random() % 3, 1);
    if (text.back() == ' ') text.pop_back();
    text += std::to_string(random() % 420);
  }
  return text;
}

// The exact decimal value of the midpoint between a double and the next one up, and that value
// with one more digit (just above it) and cut to 25 digits (on either side): where rounding is
// hardest. long double holds the midpoint exactly where it has 64 bits or more.
std::vector<std::string> midpoint_texts(std::mt19937_64& random, std::size_t count) {
  std::vector<std::string> texts;
  if constexpr (std::numeric_limits<long double>::digits >= 64) {
    const std::vector<double> below = random_bit_patterns(random, count);
    for (double value : below) {
      value = std::fabs(value);
      if (value == kMax) continue;
      const long double midpoint = (static_cast<long double>(value) +
                                    static_cast<long double>(std::nextafter(value, kInf))) /
                                   2;
      char exact[900];
      std::snprintf(exact, sizeof exact, "%.800Le", midpoint);
      std::string text(exact);
      const std::size_t e = text.find('e');
      std::string significand = text.substr(0, e);
      while (significand.back() == '0') significand.pop_back();
      const std::string exponent = text.substr(e);
      texts.push_back(significand + exponent);
      texts.push_back(significand);
      texts.back().append("1").append(exponent);
      texts.push_back(significand.substr(0, 26) + exponent);
    }
  }
  return texts;
}

TEST_F(AgainstTheLibrary, Parse) {
  std::vector<std::string> texts;
  for (const double value : boundary_values()) {
    texts.push_back(library_shortest(value));
    char longer[40];
    std::snprintf(longer, sizeof longer, "%.19e", value);
    texts.emplace_back(longer);
  }
  for (int i = 0; i < 100000; ++i) texts.push_back(random_json_number(random_));
  for (const std::string& text : midpoint_texts(random_, 20000)) texts.push_back(text);
  Differences differences;
  for (const std::string& text : texts) {
    differences.compare(text, parse_result_text(parse_copy(portable::parse_double, text)),
                        parse_result_text(library_parse(text)));
  }
}

#endif

}  // namespace
}  // namespace wox
