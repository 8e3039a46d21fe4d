// write_json: compact layout, escapes, double forms, integers, and refusal of invalid UTF-8.
#include "write_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "read_json.h"

namespace wox::json {
namespace {

// Reports failure through EXPECT_TRUE, not ASSERT, so on an error it still returns whatever out
// holds and the caller's comparison fails as well.
std::string written(const JsonValue& value) {
  std::string out;
  auto ok = write_json(value, out);
  EXPECT_TRUE(ok) << ok.error();
  return out;
}

struct DoubleCase {
  double value;
  std::string_view text;
};

// In these rows an integral double keeps a trailing .0 through 1234567890123456.0 and takes
// exponent form from 1e16; small magnitudes stay plain down to 0.00001234 and use an exponent at
// 1e-7. Digits are the fewest that identify the value, as 1.2345678901234568e16 shows, and NaN and
// both infinities become null.
constexpr DoubleCase kDoubles[] = {
    {1.0, "1.0"},
    {0.0, "0.0"},
    {-0.0, "-0.0"},
    {-2.5, "-2.5"},
    {0.1, "0.1"},
    {1.0 / 3.0, "0.3333333333333333"},
    {12340000000.0, "12340000000.0"},
    {1e15, "1000000000000000.0"},
    {1234567890123456.0, "1234567890123456.0"},
    {1e16, "1e16"},
    {12345678901234567.0, "1.2345678901234568e16"},
    {1e300, "1e300"},
    {1.5e300, "1.5e300"},
    {0.0001, "0.0001"},
    {0.00001234, "0.00001234"},
    {1e-7, "1e-7"},
    {1.25e-7, "1.25e-7"},
    {5e-324, "5e-324"},
    {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
    {std::numeric_limits<double>::infinity(), "null"},
    {-std::numeric_limits<double>::infinity(), "null"},
    {std::numeric_limits<double>::quiet_NaN(), "null"},
};

TEST(WriteJson, WritesDoublesShortestWithPointOrExponent) {
  for (const auto& c : kDoubles) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(written(JsonValue(c.value)), c.text);
  }
}

// Each written text must read back as a double, not an integer, and compare exactly equal to the
// value, which checks values such as 0.2 + 0.1 that have no short decimal form.
TEST(WriteJson, DoublesReadBackToTheSameValue) {
  const double values[] = {
      0.1,      0.2 + 0.1, 1e23,    9007199254740993.0, 2.2250738585072014e-308,
      4.9e-324, 123.456,   -1e-300, 6.02214076e23,      1e21};
  for (const double value : values) {
    SCOPED_TRACE(value);
    const std::string text = written(JsonValue(value));
    auto back = read_json(text);
    ASSERT_TRUE(back) << back.error();
    ASSERT_NE(std::get_if<double>(&back->storage()), nullptr) << text;
    EXPECT_EQ(*std::get_if<double>(&back->storage()), value);
  }
}

// Both 64-bit extremes and the 32-bit types come out as bare digits, with no .0 or exponent.
TEST(WriteJson, WritesIntegersAsPlainDigits) {
  EXPECT_EQ(written(JsonValue(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(written(JsonValue(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(written(JsonValue(std::int32_t{-7})), "-7");
  EXPECT_EQ(written(JsonValue(std::uint32_t{0})), "0");
}

struct StringCase {
  std::string_view name;
  std::string_view value;
  std::string_view text;
};

constexpr StringCase kStrings[] = {
    {"plain", "abc", R"("abc")"},
    {"empty", "", R"("")"},
    {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
    {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
    {"other controls", std::string_view("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
    {"slash and delete stay", "/\x7f", "\"/\x7f\""},
    {"non-ASCII raw", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
     "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
};

TEST(WriteJson, EscapesStringsAsRfc8259Requires) {
  for (const auto& c : kStrings) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(JsonValue(c.value)), c.text);
  }
}

// set replaces the value of an existing key, so a ends as the second object; inside it the
// repeated y keeps 3, and members are written in key order whatever order they were set in.
TEST(WriteJson, WritesCompactTextWithMembersInKeyOrder) {
  JsonValue value = JsonValue::object();
  value.set("z", JsonValue::array());
  value.set("a", JsonValue(JsonObject{}));
  value.set("m", JsonValue(JsonArray{nullptr, true, false, 1u, -1, 0.5, "s"}));
  value.set("a", JsonValue(JsonObject{{"y", 1u}, {"x", 2u}, {"y", 3u}}));
  EXPECT_EQ(written(value), R"({"a":{"x":2,"y":3},"m":[null,true,false,1,-1,0.5,"s"],"z":[]})");
}

// The message gives the offset of the first bad byte within the string or key, and a path in JSON
// Pointer form: "" for the top, / between steps, ~1 for a slash and ~0 for a tilde in a key, array
// positions from 0. A bad key is reported with the path of its object.
TEST(WriteJson, RefusesInvalidUtf8AndSaysWhere) {
  const std::pair<JsonValue, std::string_view> cases[] = {
      {JsonValue("ab\xFF"), R"(invalid UTF-8 at byte 2 of the string at "")"},
      {JsonValue(JsonObject{{"a/b", JsonArray{"ok", "\xED\xA0\x80"}}}),
       R"(invalid UTF-8 at byte 0 of the string at "/a~1b/1")"},
      {JsonValue(JsonObject{{"k\xC0\xAF", 1u}}), R"(invalid UTF-8 at byte 1 of the key at "")"},
      {JsonValue(JsonObject{{"x~", JsonObject{{"y", "\xF4\x90\x80\x80"}}}}),
       R"(invalid UTF-8 at byte 0 of the string at "/x~0/y")"},
  };
  for (const auto& [value, error] : cases) {
    SCOPED_TRACE(error);
    std::string out;
    auto got = write_json(value, out);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), error);
  }
}

// Reads, writes, reads again and writes again: the two written texts must be the same and the two
// values equal; the input text itself is compared with neither.
TEST(WriteJson, RoundTripsReadDocumentsUnchanged) {
  const std::string_view texts[] = {
      R"({"a":[1,-2,3.5,1e300,null,true,false,"\u0000\n\"é"],"b":{},"c":[]})",
      R"([[[[]]],{"":{"":""}},-0.0,18446744073709551615,-9223372036854775808])",
  };
  for (const auto text : texts) {
    SCOPED_TRACE(text);
    auto value = read_json(text);
    ASSERT_TRUE(value) << value.error();
    const std::string once = written(*value);
    auto again = read_json(once);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(written(*again), once);
    EXPECT_EQ(*again, *value);
  }
}

}  // namespace
}  // namespace wox::json
