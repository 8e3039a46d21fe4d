// read_json against the JSONTestSuite parsing files and their recorded outcomes, and tables of
// messages with positions, numbers, strings and object rules.
#include "read_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "exact_copy.h"
#include "json_reader.h"
#include "utf8.h"
#include "write_json.h"

namespace wox::json {
namespace {

// Every test reads through here: the text is first placed in a test_support::ExactCopy, and
// read_json sees only copy.view(), which lives until read_json returns.
Result<JsonValue, std::string> read_exact(std::string_view text) {
  const test_support::ExactCopy copy(text);
  return read_json(copy.view());
}

// Binary mode keeps every byte, carriage returns included; a file that cannot be opened gives an
// empty string rather than an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of the suite the reader leaves to the parser (`i_`) that it accepts: numbers beyond
// the double range towards zero, integers outside the 64-bit ranges (read as doubles), and
// strings whose ill-formed UTF-8 the decoding has already replaced. It rejects the others:
// numbers that overflow, unpaired surrogate escapes, UTF-16 text, a byte order mark and 500
// nested arrays.
constexpr std::string_view kAcceptedUndecided[] = {
    "i_number_double_huge_neg_exp.json",
    "i_number_real_underflow.json",
    "i_number_too_big_neg_int.json",
    "i_number_too_big_pos_int.json",
    "i_number_very_big_negative_int.json",
    "i_string_UTF-8_invalid_sequence.json",
    "i_string_UTF8_surrogate_U+D800.json",
    "i_string_invalid_utf-8.json",
    "i_string_iso_latin_1.json",
    "i_string_lone_utf8_continuation_byte.json",
    "i_string_not_in_unicode_range.json",
    "i_string_overlong_sequence_2_bytes.json",
    "i_string_overlong_sequence_6_bytes.json",
    "i_string_overlong_sequence_6_bytes_null.json",
    "i_string_truncated-utf-8.json",
};

// Each file of the suite, read as a response body is: `y_` files are accepted (and what is read
// is written and read back to the same value), `n_` files are rejected with a position.
TEST(ReadJson, GivesTheConformanceSuitesVerdictForEveryFile) {
  // WOX_CONFORMANCE_DIR comes from the build; the order of the directory listing is unspecified,
  // which does not matter because only the totals are checked at the end.
  const std::filesystem::path dir = std::filesystem::path(WOX_CONFORMANCE_DIR) / "test_parsing";
  // Counts of the y_, n_ and i_ files, in that order.
  std::size_t counts[3] = {0, 0, 0};
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    // The file's bytes pass through decode_utf8_lossy before reading, so ill-formed UTF-8 reaches
    // read_json already replaced; outcome is kept only for the failure messages.
    auto got = read_exact(decode_utf8_lossy(read_file(entry.path())));
    const std::string outcome = got ? std::string("accepted") : got.error();
    if (name.starts_with("y_")) {
      ++counts[0];
      ASSERT_TRUE(got) << outcome;
      std::string written;
      // An accepted value must also survive write_json and a second read, compared by value, not
      // by text.
      ASSERT_TRUE(write_json(*got, written));
      auto again = read_exact(written);
      ASSERT_TRUE(again) << again.error();
      EXPECT_EQ(*again, *got) << written;
    } else if (name.starts_with("n_")) {
      ++counts[1];
      ASSERT_FALSE(got) << "accepted";
      EXPECT_NE(got.error().find(" at line "), std::string::npos) << got.error();
    } else {
      // A file with none of the three prefixes fails the test here instead of being skipped.
      ASSERT_TRUE(name.starts_with("i_"));
      ++counts[2];
      // An i_ file must be accepted exactly when its name is in kAcceptedUndecided; every other i_
      // file must be rejected.
      const bool accepted = std::find(std::begin(kAcceptedUndecided), std::end(kAcceptedUndecided),
                                      name) != std::end(kAcceptedUndecided);
      EXPECT_EQ(got.has_value(), accepted) << outcome;
    }
  }
  // The suite's counts at the copied commit.
  EXPECT_EQ(counts[0], 95u);
  EXPECT_EQ(counts[1], 188u);
  EXPECT_EQ(counts[2], 35u);
}

// One row of kErrors: a label for the trace, the text to read and the whole expected message.
struct ErrorCase {
  std::string_view name;
  std::string_view text;
  std::string_view error;
};

// Line and column: lines count from 1; the column counts the bytes of the line up to and
// including the last byte the reader consumed, so a fault found by looking at a byte names
// that byte and a fault at a line's start after a line feed names column 0.
constexpr ErrorCase kErrors[] = {
    {"empty", "", "EOF while parsing a value at line 1 column 0"},
    {"only whitespace", " \n\t", "EOF while parsing a value at line 2 column 1"},
    {"second line", "[1,\n  2,\n  x]", "expected value at line 3 column 3"},
    {"carriage return is a column", "[\r\r1 2]", "expected `,` or `]` at line 1 column 6"},
    {"trailing characters", "{} x", "trailing characters at line 1 column 4"},
    {"two documents", "1\n2", "trailing characters at line 2 column 1"},
    {"unclosed array", "[1, 2", "EOF while parsing a list at line 1 column 5"},
    {"unclosed object", "{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
    {"key without colon at end", "{\"a\"  ", "EOF while parsing an object at line 1 column 6"},
    {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"non-string key", "{1:2}", "key must be a string at line 1 column 2"},
    {"trailing comma in array", "[1,]", "trailing comma at line 1 column 4"},
    {"trailing comma in object", "{\"a\":1 , }", "trailing comma at line 1 column 10"},
    {"missing comma in object", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"unclosed string", "\"abc", "EOF while parsing a string at line 1 column 4"},
    {"raw line feed in string", "[\"a\nb\"]",
     "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"bad escape", "\"\\a\"", "invalid escape at line 1 column 3"},
    {"short unicode escape", "\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
    {"bad hex digit names the digit", "\"\\u12x4\"", "invalid escape at line 1 column 6"},
    {"lone trailing surrogate", "\"\\uDC00\"",
     "lone leading surrogate in hex escape at line 1 column 7"},
    {"leading surrogate then text", "\"\\uD800x\"",
     "unexpected end of hex escape at line 1 column 8"},
    {"leading surrogate then other escape", "\"\\uD800\\n\"",
     "unexpected end of hex escape at line 1 column 9"},
    {"two leading surrogates", "\"\\uD800\\uD800\"",
     "lone leading surrogate in hex escape at line 1 column 13"},
    {"truncated literal", "tru", "EOF while parsing a value at line 1 column 3"},
    {"misspelt literal", "nul1", "expected ident at line 1 column 4"},
    {"leading zero", "01", "invalid number at line 1 column 2"},
    {"minus alone", "-", "EOF while parsing a value at line 1 column 1"},
    {"point at end", "1.", "EOF while parsing a value at line 1 column 2"},
    {"point without digits", "1.e3", "invalid number at line 1 column 3"},
    {"exponent at end", "1e", "EOF while parsing a value at line 1 column 2"},
    {"exponent sign at end", "1e+", "EOF while parsing a value at line 1 column 3"},
    {"double too large", "[1.5e308, 2e308]", "number out of range at line 1 column 15"},
    {"exponent beyond 32 bits names the digit", "1e12345678901",
     "number out of range at line 1 column 13"},
    {"invalid UTF-8 in a string", "[\"a\xFF\"]", "invalid unicode code point at line 1 column 5"},
    {"invalid UTF-8 outside strings", "\xC3\xA9", "expected value at line 1 column 1"},
    {"byte order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    {"NUL after value", std::string_view("1\0", 2), "trailing characters at line 1 column 2"},
};

TEST(ReadJson, ReportsFaultsWithTheirPositions) {
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.name);
    auto got = read_exact(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
}

// nested_arrays(3) is "[[[]]]": depth opening brackets, then as many closing ones.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ReadJson, AcceptsNestingUpToTheLimitAndRefusesDeeper) {
  // limit is the deepest nesting that must be accepted; one level more must be refused.
  const std::size_t limit = JsonReader::kMaxDepth - 1;
  EXPECT_TRUE(read_exact(nested_arrays(limit)));
  // With limit + 1 brackets the refused one is the last opening bracket, so the expected column
  // 128 holds only while kMaxDepth is 128.
  auto deeper = read_exact(nested_arrays(limit + 1));
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error(), "recursion limit exceeded at line 1 column 128");
  // Objects count towards the same depth: limit - 1 arrays and the first object reach the limit,
  // the second object goes over, and its brace is byte (limit - 1) + 6, which is 132 with a limit
  // of 127.
  auto deeper_objects = read_exact(std::string(limit - 1, '[') + "{\"a\":{");
  ASSERT_FALSE(deeper_objects);
  EXPECT_EQ(deeper_objects.error(), "recursion limit exceeded at line 1 column 132");
  // Four hundred nines are too large even for a double, unlike the 30-digit integer read below, so
  // the fault is named at the last digit, column 401 after the opening bracket.
  auto long_integer = read_exact("[" + std::string(400, '9') + "]");
  ASSERT_FALSE(long_integer);
  EXPECT_EQ(long_integer.error(), "number out of range at line 1 column 401");
}

// A text and the value it must read to; the type given to the JsonValue constructor fixes the
// expected kind as well as the number.
struct NumberCase {
  std::string_view text;
  JsonValue value;
};

TEST(ReadJson, ReadsNumbersWithTheirKind) {
  const NumberCase cases[] = {
      {"0", JsonValue(std::uint64_t{0})},
      {"18446744073709551615", JsonValue(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", JsonValue(18446744073709551616.0)},
      {"-1", JsonValue(std::int64_t{-1})},
      {"-9223372036854775808", JsonValue(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", JsonValue(-9223372036854775808.0)},
      {"1.0", JsonValue(1.0)},
      {"1E2", JsonValue(100.0)},
      {"0.1", JsonValue(0.1)},
      // Correct rounding: halfway between two doubles, decided by the last digit.
      {"9007199254740993", JsonValue(std::uint64_t{9007199254740993})},
      {"9007199254740993.0", JsonValue(9007199254740992.0)},
      {"9007199254740993.0000000001", JsonValue(9007199254740994.0)},
      {"2.2250738585072011e-308", JsonValue(2.225073858507201e-308)},
      {"1.7976931348623157e308", JsonValue(1.7976931348623157e308)},
      {"4.9e-324", JsonValue(5e-324)},
      {"1e-400", JsonValue(0.0)},
      {"0e99999999999", JsonValue(0.0)},
      {"1e-99999999999", JsonValue(0.0)},
      {"123456789012345678901234567890", JsonValue(1.2345678901234568e29)},
  };
  // A zero mantissa with a huge exponent, or a value below the smallest double, reads as 0.0
  // rather than as out of range, unlike the faults in kErrors.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_exact(c.text);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.value);
  }
}

// A minus sign before zero, or before a value that underflows, gives the double -0.0, not the
// integer 0.
TEST(ReadJson, ReadsMinusZeroAsNegativeDouble) {
  for (const std::string_view text : {"-0", "-0.0", "-0e5", "-1e-400"}) {
    SCOPED_TRACE(text);
    auto got = read_exact(text);
    ASSERT_TRUE(got) << got.error();
    const double* d = std::get_if<double>(&got->storage());
    ASSERT_NE(d, nullptr);
    // -0.0 compares equal to 0.0, so only the signbit check below tells the two apart.
    EXPECT_EQ(*d, 0.0);
    EXPECT_TRUE(std::signbit(*d));
  }
}

TEST(ReadJson, DecodesEscapesAndKeepsRawUtf8) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},
      {R"("\u0000")", std::string_view("\0", 1)},
      {"\"\xE6\x97\xA5\xF0\x9F\x98\x80\x7F\"", "\xE6\x97\xA5\xF0\x9F\x98\x80\x7F"},
      {R"("plain \u0020 mixed")", "plain   mixed"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto got = read_exact(text);
    ASSERT_TRUE(got) << got.error();
    ASSERT_NE(got->as_string(), nullptr);
    EXPECT_EQ(*got->as_string(), expected);
  }
}

TEST(ReadJson, SortsMembersAndKeepsTheLastOfRepeatedKeys) {
  auto got = read_exact(R"({"b":1,"a":{"z":1,"y":2,"z":3},"b":[true,null],"":"e","\u00e9":0})");
  ASSERT_TRUE(got) << got.error();
  std::string text;
  ASSERT_TRUE(write_json(*got, text));
  EXPECT_EQ(text, "{\"\":\"e\",\"a\":{\"y\":2,\"z\":3},\"b\":[true,null],\"\xC3\xA9\":0}");
  // find returns a pointer to the member's value, null for an absent key such as c.
  ASSERT_NE(got->find("b"), nullptr);
  EXPECT_EQ(*got->find("b"), JsonValue(JsonArray{true, nullptr}));
  EXPECT_EQ(got->find("c"), nullptr);
}

// Spaces, tabs, carriage returns and line feeds are skipped before, after and between tokens; 1u
// and 2u are the unsigned integers that the digits read as.
TEST(ReadJson, AcceptsWhitespaceAroundTheDocument) {
  auto got = read_exact(" \t\r\n{ \"a\" : [ 1 , 2 ] } \r\n");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, JsonValue(JsonObject{{"a", JsonArray{1u, 2u}}}));
}

}  // namespace
}  // namespace wox::json
