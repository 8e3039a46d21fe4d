#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "endpoints.h"
#include "transport.h"

namespace wox::check {
namespace {

struct TextCase {
  std::string_view input;
  std::string_view output;
};

const TextCase kBaseUrls[] = {
    {"https://api.example/", "https://api.example"},
    {"https://api.example///", "https://api.example"},
    {"https://api.example/v1/prefix/", "https://api.example/v1/prefix"},
    {"https://api.example", "https://api.example"},
    {"///", ""},
    {"", ""},
    {"https://api.example/caf\xC3\xA9//", "https://api.example/caf\xC3\xA9"},
    {" spaced/ ", " spaced/ "},
};

TEST(NormalizeBaseUrl, Table) {
  for (const auto& c : kBaseUrls) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalize_base_url(std::string(c.input)), c.output);
  }
}

TEST(EndpointUrl, AppendsThePathAfterOneSlash) {
  EXPECT_EQ(endpoint_url("http://127.0.0.1:8000//", kVerifyApiKeyPath),
            "http://127.0.0.1:8000/api/verify-api-key");
}

TEST(WoxApiClient, KeepsTheKeyAndNormalizesTheBase) {
  auto http = std::make_shared<const HttpClient>(Profile::Drc, nullptr, nullptr);
  const WoxApiClient client(http, "https://api.example/base//", "");
  EXPECT_EQ(client.base_url(), "https://api.example/base");
  EXPECT_EQ(client.api_key(), "");
  EXPECT_EQ(client.shared_http(), http);
  EXPECT_EQ(http.use_count(), 2);
  EXPECT_EQ(client.http().time_limit(), std::nullopt);
  EXPECT_EQ(HttpClient(Profile::Identity, nullptr, nullptr).time_limit(), kIdentityTimeLimit);
}

const TextCase kUtf8[] = {
    {"plain ascii", "plain ascii"},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
    {"\xC3", "\xEF\xBF\xBD"},                                    // truncated at the end
    {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},                        // maximal subpart: one U+FFFD
    {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
    {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // overlong: each byte
    {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},    // surrogate: each byte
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

}  // namespace
}  // namespace wox::check
