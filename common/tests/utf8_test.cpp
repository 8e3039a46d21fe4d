/*
 * Checks the UTF-8 helpers against shared tables. Lossy decoding must keep valid text, NUL
 * included, and put the bytes EF BF BD (U+FFFD) in place of each ill-formed part.
 * find_invalid_utf8 must flag exactly the inputs that decoding changes, and next_utf8_sequence
 * must report one step's code point and byte length.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace wox {
namespace {

struct TextCase {
  std::string_view input;
  std::string_view output;
};

// A cut-off but otherwise valid prefix becomes one replacement, as E2 82 before x does. Bytes that
// can never form a sequence (C0 AF, ED A0 80, F4 90 80 80, lone 80) give one replacement per byte.
// The last row passes an explicit length of 8 so the NUL stays part of the data.
const TextCase kUtf8[] = {
    {"plain ascii", "plain ascii"},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"a\xFF"
     "b",
     "a\xEF\xBF\xBD"
     "b"},
    {"\xC3", "\xEF\xBF\xBD"},  // truncated at the end
    {"\xE2\x82"
     "x",
     "\xEF\xBF\xBD"
     "x"},  // maximal subpart: one U+FFFD
    {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
    {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: each byte
    {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
    {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
    {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {std::string_view("nul\0byte", 8), std::string_view("nul\0byte", 8)},
};

TEST(DecodeUtf8Lossy, Table) {
  for (const auto& c : kUtf8) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(decode_utf8_lossy(std::string(c.input)), c.output);
  }
}

// Valid exactly when the lossy decoding changes nothing.
TEST(FindInvalidUtf8, AgreesWithTheLossyDecoding) {
  for (const auto& c : kUtf8) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    // Only rows whose output equals their input hold valid text, so npos must come back for
    // exactly those rows.
    EXPECT_EQ(find_invalid_utf8(std::string(c.input)) == std::string_view::npos,
              c.input == c.output);
  }
}

struct SequenceCase {
  std::string_view input;
  Utf8Sequence sequence;
};

// For an invalid sequence the length is how many bytes one step skips: the valid prefix E2 82
// gives 2, while C0 and a lone BF give 1.
const SequenceCase kSequences[] = {
    {"A", {U'A', 1, true}},
    {"\xC3\xA9x", {0xE9, 2, true}},
    {"\xE2\x82\xAC", {0x20AC, 3, true}},
    {"\xF0\x9F\x98\x80", {0x1F600, 4, true}},
    {"\xF4\x8F\xBF\xBF", {0x10FFFF, 4, true}},
    {"\xE2\x82x", {0, 2, false}},
    {"\xF0\x9F", {0, 2, false}},
    {"\xC0\xAF", {0, 1, false}},
    {"\xBF", {0, 1, false}},
};

TEST(NextUtf8Sequence, Table) {
  for (const auto& c : kSequences) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    const Utf8Sequence got = next_utf8_sequence(std::string(c.input));
    EXPECT_EQ(got.is_valid, c.sequence.is_valid);
    EXPECT_EQ(got.length, c.sequence.length);
    if (c.sequence.is_valid) {
      EXPECT_EQ(got.code_point, c.sequence.code_point);
    }
  }
}

TEST(CountCodePoints, CountsSequencesNotBytes) {
  EXPECT_EQ(count_code_points(""), 0u);
  EXPECT_EQ(count_code_points("abc"), 3u);
  // Thirteen bytes make seven code points: c, a and f, then two bytes for e-acute, a space, three
  // bytes for the euro sign and four for U+1F600.
  EXPECT_EQ(count_code_points("caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80"), 7u);
}

TEST(SequenceStart, BacksUpToTheLeadByte) {
  const std::string_view text =
      "a\xC3\xA9\xF0\x9F\x98\x80"
      "b";  // a, e-acute, U+1F600, b
  // There is one expected start per offset, and the end offset 8 is included and maps to itself.
  // Bytes 1 and 2 map to 1, and bytes 3 through 6 map to 3.
  const std::size_t starts[] = {0, 1, 1, 3, 3, 3, 3, 7, 8};
  for (std::size_t at = 0; at <= text.size(); ++at) {
    SCOPED_TRACE(at);
    EXPECT_EQ(sequence_start(text, at), starts[at]);
  }
}

}  // namespace
}  // namespace wox
