// UUID text forms: the four accepted forms, the written form, and the description of each fault.
#include "uuid.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "exact_copy.h"
namespace wox {
namespace {

// Parses from an exactly sized copy of the text, so that ASan sees any read past its end.
Result<Uuid, std::string> parse_exact(std::string_view text) {
  const test_support::ExactCopy copy(text);
  return parse_uuid(copy.view());
}

constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The hyphenated, simple 32-digit, braced and urn:uuid: forms, in lower, upper or mixed case, must
// all be written back as kCanonical.
TEST(ParseUuid, ReadsEveryFormAndWritesTheHyphenatedLowerCaseForm) {
  const std::string_view forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410B1426F9247BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10b1-426F-9247-bb680e5fe0C8",
  };
  for (const auto text : forms) {
    SCOPED_TRACE(text);
    auto got = parse_exact(text);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(format_uuid(*got), kCanonical);
  }
}

// Byte i of the Uuid holds the i-th pair of hex digits, so 00112233-4455-... must give 00 11 22 33
// 44 55 ... in that order.
TEST(ParseUuid, KeepsAllBitsInOrder) {
  auto got = parse_exact("00112233-4455-6677-8899-aabbccddeeff");
  ASSERT_TRUE(got) << got.error();
  const Uuid expected{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
                       0xdd, 0xee, 0xff}};
  EXPECT_EQ(*got, expected);
  EXPECT_EQ(format_uuid(Uuid{}), "00000000-0000-0000-0000-000000000000");
}

struct FaultCase {
  std::string_view name;
  std::string_view text;
  std::string_view error;
};

// Every character fault begins with this text. The table keeps only the part from "found" on, and
// the test joins the two.
constexpr std::string_view kBadCharacter =
    "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], ";

// Positions count from 1: g is the third character, x comes after the nine-character prefix at 10,
// and z sits just before the closing brace at 37. A multi-byte character is shown whole, and a
// byte that is not valid UTF-8 is shown as a \xff-style escape. Braced or prefixed text without
// hyphens fails on group count as one group. Group numbers count from 0. A trailing hyphen leaves
// groups of 8, 4, 4, 16 and 0, and only the first wrong one, group 3, is reported.
constexpr FaultCase kFaults[] = {
    {"empty", "", "invalid length: expected length 32 for simple format, found 0"},
    {"short simple", "67e55", "invalid length: expected length 32 for simple format, found 5"},
    {"long simple", "67e5504410b1426f9247bb680e5fe0c8a",
     "invalid length: expected length 32 for simple format, found 33"},
    {"non-hex digit", "67g55044-10b1-426f-9247-bb680e5fe0c8", "found `g` at 3"},
    {"non-hex in braces", "{67e55044-10b1-426f-9247-bb680e5fe0cz}", "found `z` at 37"},
    {"non-hex after prefix", "urn:uuid:x7e55044-10b1-426f-9247-bb680e5fe0c8", "found `x` at 10"},
    {"upper-case prefix", "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "found `U` at 1"},
    {"unclosed brace", "{67e55044-10b1-426f-9247-bb680e5fe0c8", "found `{` at 1"},
    {"non-ASCII", "67e55044-10b1-426f-9247-bb680e5fe0\xC3\xA9", "found `\xC3\xA9` at 35"},
    {"invalid UTF-8", "67e55044-10b1-426f-9247-bb680e5fe0\xFF", "found `\\xff` at 35"},
    {"above U+10FFFF", "\xF4\x9B\x9B\x9B", "found `\\xf4` at 1"},
    {"surrogate", "\xED\xA0\x80", "found `\\xed` at 1"},
    {"overlong", "\xE0\x80\xAF", "found `\\xe0` at 1"},
    {"control character", "67e55044\t10b1-426f-9247-bb680e5fe0c8", "found `\\x09` at 9"},
    {"four groups", "67e55044-10b1-426f-9247bb680e5fe0c8",
     "invalid group count: expected 5, found 4"},
    {"six groups", "67e5-5044-10b1-426f-9247-bb680e5fe0c8",
     "invalid group count: expected 5, found 6"},
    {"braces around simple", "{67e5504410b1426f9247bb680e5fe0c8}",
     "invalid group count: expected 5, found 1"},
    {"prefix before simple", "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
     "invalid group count: expected 5, found 1"},
    {"short second group", "67e55044-10b-1426f-9247-bb680e5fe0c8",
     "invalid group length in group 1: expected 4, found 3"},
    {"long first group", "67e550441-0b1-426f-9247-bb680e5fe0c8",
     "invalid group length in group 0: expected 8, found 9"},
    {"short last group in braces", "{67e55044-10b1-426f-9247-bb680e5fe0c}",
     "invalid group length in group 4: expected 12, found 11"},
    {"hyphen at the end", "67e55044-10b1-426f-9247bb680e5fe0c8-",
     "invalid group length in group 3: expected 4, found 16"},
};

TEST(ParseUuid, DescribesTheFirstFault) {
  for (const auto& c : kFaults) {
    SCOPED_TRACE(c.name);
    auto got = parse_exact(c.text);
    ASSERT_FALSE(got);
    // Character faults are stored without the shared prefix, so it is added back here; all other
    // messages are compared whole.
    const std::string expected = c.error.starts_with("found ")
                                     ? std::string(kBadCharacter) + std::string(c.error)
                                     : std::string(c.error);
    EXPECT_EQ(got.error(), expected);
  }
}

}  // namespace
}  // namespace wox
