// Bounded quotes of outside text, masked secrets, and the environment copy.
#include "excerpt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "environment.h"

namespace wox {
namespace {

TEST(Excerpt, KeepsShortTextsWhole) {
  for (const std::string& text :
       {std::string(), std::string("body"), std::string(kMaxQuotedBytes, 'a')}) {
    EXPECT_EQ(excerpt(text), text);
    EXPECT_EQ(excerpt_prefix(text), text);
  }
}

TEST(Excerpt, CutsALongTextBeforeTheLimitAndSaysHowLongItWas) {
  const std::string long_text(kMaxQuotedBytes + 1, 'a');
  EXPECT_EQ(excerpt(long_text), std::string(kMaxQuotedBytes, 'a') + "... (" +
                                    std::to_string(kMaxQuotedBytes + 1) + " bytes in all)");
}

TEST(Excerpt, NeverCutsInsideAUtf8Sequence) {
  // A three-byte sequence (U+20AC) straddling the limit at each of its bytes.
  for (std::size_t before = kMaxQuotedBytes - 3; before <= kMaxQuotedBytes; ++before) {
    SCOPED_TRACE(before);
    const std::string text = std::string(before, 'a') + "\xE2\x82\xAC" + "tail";
    const std::string_view shown = excerpt_prefix(text);
    EXPECT_LE(shown.size(), kMaxQuotedBytes);
    EXPECT_EQ(shown.size(), before + 3 <= kMaxQuotedBytes ? before + 3 : before);
  }
}

struct MaskCase {
  std::string_view text;
  std::string_view secret;
  std::string_view masked;
};
constexpr MaskCase kMaskCases[] = {
    {"x-api-key: sk-1\nagain sk-1", "sk-1", "x-api-key: ***\nagain ***"},
    {"sk-1sk-1", "sk-1", "******"},
    {"nothing here", "sk-1", "nothing here"},
    {"any text", "", "any text"},
    {"**", "*", "******"},  // the mask holding the secret does not loop
};

TEST(MaskSecret, ReplacesEveryOccurrence) {
  for (const auto& c : kMaskCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mask_secret(std::string(c.text), c.secret), c.masked);
  }
}

TEST(QuoteServerText, MasksBeforeCutting) {
  // A key straddling the cut must not show in part.
  const std::string key = "sk-0123456789";
  const std::string body = std::string(kMaxQuotedBytes - 4, 'b') + key;
  const std::string quoted = quote_server_text(body, key);
  EXPECT_EQ(quoted.find("sk-0"), std::string::npos);
  EXPECT_EQ(quoted, std::string(kMaxQuotedBytes - 4, 'b') + "***");
}

TEST(EnvironmentSnapshot, CopiesTheLiveEnvironmentOnce) {
  ASSERT_EQ(setenv("WOX_SNAPSHOT_TEST", "before", 1), 0);
  const EnvironmentSnapshot snapshot = EnvironmentSnapshot::capture();
  ASSERT_EQ(setenv("WOX_SNAPSHOT_TEST", "after", 1), 0);
  ASSERT_EQ(setenv("WOX_SNAPSHOT_TEST_LATER", "x", 1), 0);
  EXPECT_EQ(snapshot.get("WOX_SNAPSHOT_TEST"), "before");
  EXPECT_EQ(snapshot.get("WOX_SNAPSHOT_TEST_LATER"), std::nullopt);
  unsetenv("WOX_SNAPSHOT_TEST");
  unsetenv("WOX_SNAPSHOT_TEST_LATER");
}

TEST(EnvironmentSnapshot, SetReplacesOrAdds) {
  EnvironmentSnapshot snapshot;
  EXPECT_EQ(snapshot.get("A"), std::nullopt);
  snapshot.set("A", "1");
  snapshot.set("A", "");
  snapshot.set("B=", "2");
  EXPECT_EQ(snapshot.get("A"), "");
  EXPECT_EQ(snapshot.get("B="), "2");
}

}  // namespace
}  // namespace wox
