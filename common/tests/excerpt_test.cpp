// Bounded quotes of outside text and masked secrets.
#include "excerpt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wox {
namespace {

TEST(QuoteServerText, KeepsShortTextsWhole) {
  for (const std::string& text :
       {std::string(), std::string("body"), std::string(kMaxQuotedBytes, 'a')}) {
    EXPECT_EQ(quote_server_text(text, ""), text);
    const ServerQuote quote = quote_server_parts(text, "");
    EXPECT_EQ(quote.shown, text);
    EXPECT_EQ(quote.rest, "");
  }
}

TEST(QuoteServerText, CutsALongTextBeforeTheLimitAndSaysHowLongItWas) {
  const std::string long_text(kMaxQuotedBytes + 1, 'a');
  EXPECT_EQ(quote_server_text(long_text, ""), std::string(kMaxQuotedBytes, 'a') + "... (" +
                                                  std::to_string(kMaxQuotedBytes + 1) +
                                                  " bytes in all)");
}

TEST(QuoteServerText, NeverCutsInsideAUtf8Sequence) {
  // A three-byte sequence (U+20AC) straddling the limit at each of its bytes.
  for (std::size_t before = kMaxQuotedBytes - 3; before <= kMaxQuotedBytes; ++before) {
    SCOPED_TRACE(before);
    const std::string text = std::string(before, 'a') + "\xE2\x82\xAC" + "tail";
    const std::string shown = quote_server_parts(text, "").shown;
    EXPECT_LE(shown.size(), kMaxQuotedBytes);
    EXPECT_EQ(shown.size(), before + 3 <= kMaxQuotedBytes ? before + 3 : before);
  }
}

struct MaskCase {
  std::string_view name;
  std::string_view text;
  std::string_view secret;
  std::string_view masked;
};
constexpr MaskCase kMaskCases[] = {
    {"every occurrence", "x-api-key: sk-live-0001\nagain sk-live-0001", "sk-live-0001",
     "x-api-key: ***\nagain ***"},
    {"side by side", "sk-live-0001sk-live-0001", "sk-live-0001", "******"},
    {"absent", "nothing here", "sk-live-0001", "nothing here"},
    {"empty secret", "any text", "", "any text"},
    // Short keys: masking them would garble the text around them.
    {"one letter", "missing field `data` at line 1 column 32", "a",
     "missing field `data` at line 1 column 32"},
    {"one digit", "at line 1 column 1", "1", "at line 1 column 1"},
    {"a word", "Invalid API key", "API", "Invalid API key"},
    {"seven characters", "key 1234567 refused", "1234567", "key 1234567 refused"},
    {"eight characters", "key 12345678 refused", "12345678", "key *** refused"},
    {"seven characters in fourteen bytes",
     "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
     "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
     "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
    // JSON-escaped, with "/" as it is and as "\/".
    {"quote and backslash escaped", R"(["sk_live_\"quoted\\part"])", R"(sk_live_"quoted\part)",
     R"(["***"])"},
    {"quote and backslash as they are", R"(sk_live_"quoted\part!)", R"(sk_live_"quoted\part)",
     "***!"},
    {"solidus escaped", R"({"detail":"abc\/def+ghi=="})", "abc/def+ghi==", R"({"detail":"***"})"},
    {"solidus as it is", R"({"detail":"abc/def+ghi=="})", "abc/def+ghi==", R"({"detail":"***"})"},
    {"tab escaped", R"("sk\tlive-key")", "sk\tlive-key", R"("***")"},
    {"control escaped", R"("sk\u0001live-key")", "sk\x01live-key", R"("***")"},
    {"the longer spelling wins", R"(abcdefgh\\ end)", R"(abcdefgh\)", "*** end"},
    // Percent-encoded as urllib.parse.quote(key, safe="") gives it, hex in either case.
    {"percent upper case", "?key=abc%2Fdef%2Bghi%3D%3D&x", "abc/def+ghi==", "?key=***&x"},
    {"percent lower case", "?key=abc%2fdef%2bghi%3d%3d&x", "abc/def+ghi==", "?key=***&x"},
    {"percent mixed case", "?key=abc%2fdef%2Bghi%3d%3D&x", "abc/def+ghi==", "?key=***&x"},
    {"percent letters outside escapes exact", "ABC%2FDEF%2BGHI%3D%3D",
     "abc/def+ghi==", "ABC%2FDEF%2BGHI%3D%3D"},
    {"percent of UTF-8", "cl%C3%A9-secr%C3%A8te", "cl\xC3\xA9-secr\xC3\xA8te", "***"},
    {"percent of a percent", "100%25-sure-key", "100%-sure-key", "***"},
    {"unreserved left as they are", "a-b.c_d~e1", "a-b.c_d~e1", "***"},
    // Any character as a JSON \uXXXX escape, as Gson, Go's encoder and Python's json.dumps
    // write them, the hex digits in either case.
    {"escaped equals signs", R"({"error":"Zm9vYmFy+c2VjcmV0/LWtleQ\u003d\u003d"})",
     "Zm9vYmFy+c2VjcmV0/LWtleQ==", R"({"error":"***"})"},
    {"escaped upper case", R"(Zm9vYmFy+c2VjcmV0/LWtleQ\u003D\u003D)",
     "Zm9vYmFy+c2VjcmV0/LWtleQ==", "***"},
    {"html characters escaped", R"(x a\u003cb\u003ec\u0026d-key)", "a<b>c&d-key", "x ***"},
    {"non-ASCII escaped", R"("cl\u00e9-secr\u00e8te")", "cl\xC3\xA9-secr\xC3\xA8te", R"("***")"},
    {"beyond the BMP as a surrogate pair", R"(key-\ud83d\ude00-secret)",
     "key-\xF0\x9F\x98\x80-secret", "***"},
    {"surrogate pair upper case", R"(key-\uD83D\uDE00-secret)", "key-\xF0\x9F\x98\x80-secret",
     "***"},
    {"escape of another character", R"(abcdefgh\u003e)", "abcdefgh=", R"(abcdefgh\u003e)"},
    {"half a surrogate pair", R"(key-\ud83d-secret)", "key-\xF0\x9F\x98\x80-secret",
     R"(key-\ud83d-secret)"},
    // urllib.parse.quote(key), which keeps "/", and a form that read "+" as a space.
    {"percent with solidus kept", "?key=abc/def%2Bghi%3D%3D&x", "abc/def+ghi==", "?key=***&x"},
    {"form-decoded plus", "key abc/def ghi== refused", "abc/def+ghi==", "key *** refused"},
    {"a space is not a plus otherwise", "abc def ghi==", "abc-def+ghi==", "abc def ghi=="},
    {"short key in another spelling", "a b\\u002b", "a+b", "a b\\u002b"},
    // The mask is not searched again.
    {"mask-like secret", "*********", "********", "****"},
};

TEST(MaskSecret, Table) {
  for (const auto& c : kMaskCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mask_secret(c.text, c.secret), c.masked);
  }
}

struct QuoteCase {
  std::string name;
  std::string text;
  std::string_view secret;
  std::string shown;
  std::string rest;
};

std::string in_all(std::size_t bytes) { return "... (" + std::to_string(bytes) + " bytes in all)"; }

std::vector<QuoteCase> quote_cases() {
  constexpr std::string_view kKey = "sk-0123456789";
  const std::string key(kKey);
  const std::size_t n = kMaxQuotedBytes;
  return {
      // Masked first: a text that is long only because of the key is not cut.
      {"key at the end fits once masked", std::string(n - 4, 'b') + key, kKey,
       std::string(n - 4, 'b') + "***", ""},
      // The cut would fall inside the mask: it backs up to the mask's start.
      {"key straddling the cut", std::string(n - 2, 'b') + key + "tail", kKey,
       std::string(n - 2, 'b'), in_all(n - 2 + key.size() + 4)},
      {"mask ending at the cut", std::string(n - 3, 'b') + key + "tail", kKey,
       std::string(n - 3, 'b') + "***", in_all(n - 3 + key.size() + 4)},
      {"escaped key straddling the cut", std::string(n - 5, 'b') + R"(a\/b\"c\\d-key)",
       R"(a/b"c\d-key)", std::string(n - 5, 'b') + "***", ""},
      // N counts the text as the server sent it.
      {"count of the original bytes", std::string(n + 10, 'x') + key, kKey, std::string(n, 'x'),
       in_all(n + 10 + key.size())},
      {"many keys shrink below the limit",
       [&] {
         std::string many;
         for (int i = 0; i < 400; ++i) many += key;
         return many;
       }(),
       kKey,
       [] {
         std::string masks;
         for (int i = 0; i < 400; ++i) masks += "***";
         return masks;
       }(),
       ""},
      {"short key left in", std::string(n - 1, 'b') + "API", "API", std::string(n - 1, 'b') + "A",
       in_all(n + 2)},
  };
}

TEST(QuoteServerParts, MasksBeforeCutting) {
  for (const QuoteCase& c : quote_cases()) {
    SCOPED_TRACE(c.name);
    const ServerQuote quote = quote_server_parts(c.text, c.secret);
    EXPECT_EQ(quote.shown, c.shown);
    EXPECT_EQ(quote.rest, c.rest);
    EXPECT_EQ(quote_server_text(c.text, c.secret), c.shown + c.rest);
  }
}

}  // namespace
}  // namespace wox
