/*
 * Checks that normalize_base_url strips every trailing slash and nothing else, and that a
 * WoxApiClient keeps the key it is given, normalizes its base and hands back its HttpClient.
 */
#include "wox_api_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http_client.h"

namespace wox::check {
namespace {

struct TextCase {
  std::string_view input;
  std::string_view output;
};

// Only a run of trailing "/" goes, so "///" becomes empty. A URL ending in a space keeps its slash
// and spaces, because nothing is trimmed.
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

TEST(WoxApiClient, KeepsTheKeyAndNormalizesTheBase) {
  auto http = std::make_shared<const HttpClient>(Profile::Drc, nullptr, nullptr);
  const WoxApiClient client(http, "https://api.example/base//", "");
  EXPECT_EQ(client.base_url(), "https://api.example/base");
  EXPECT_EQ(client.api_key(), "");
  // The Drc profile made here has no time limit, while an Identity client gets kIdentityTimeLimit.
  EXPECT_EQ(client.http().time_limit(), std::nullopt);
  EXPECT_EQ(HttpClient(Profile::Identity, nullptr, nullptr).time_limit(), kIdentityTimeLimit);
}

}  // namespace
}  // namespace wox::check
