#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "http_client.h"
#include "request.h"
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

TEST(WoxApiClient, KeepsTheKeyAndNormalizesTheBase) {
  auto http = std::make_shared<const HttpClient>(Profile::Drc, nullptr, nullptr);
  const WoxApiClient client(http, "https://api.example/base//", "");
  EXPECT_EQ(client.base_url(), "https://api.example/base");
  EXPECT_EQ(client.api_key(), "");
  EXPECT_EQ(client.http().time_limit(), std::nullopt);
  EXPECT_EQ(HttpClient(Profile::Identity, nullptr, nullptr).time_limit(), kIdentityTimeLimit);
}

struct TimeoutCase {
  std::string_view curl_text;
  std::uint64_t received_before;
  std::string_view restated;
};

const TimeoutCase kTimeouts[] = {
    {"Operation timed out after 1908 milliseconds with 0 bytes received", 0,
     "Operation timed out after 10040 milliseconds with 0 bytes received"},
    {"Operation timed out after 1908 milliseconds with 5 out of 41 bytes received", 100,
     "Operation timed out after 10040 milliseconds with 105 out of 141 bytes received"},
    {"Connection timed out after 1999 milliseconds", 7,
     "Connection timed out after 10040 milliseconds"},
    {"Resolving timed out after 12 milliseconds", 0,
     "Resolving timed out after 10040 milliseconds"},
    {"SSL connection timeout", 3, "SSL connection timeout"},
    {"", 3, ""},
};

TEST(RestateTimeout, TheWholeExchangesTimeAndBytes) {
  for (const auto& c : kTimeouts) {
    SCOPED_TRACE(c.curl_text);
    EXPECT_EQ(restate_timeout(c.curl_text, std::chrono::milliseconds(10040), c.received_before),
              c.restated);
  }
}

TEST(ConnectLimit, IsTheLargestLibcurlTakes) {
  // 0 would be libcurl's default of 300 s; the largest long is taken as it is.
  EXPECT_EQ(kNoConnectLimitMs, std::numeric_limits<long>::max());
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(),
                                                                 &curl_easy_cleanup);
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, kNoConnectLimitMs), CURLE_OK);
}

}  // namespace
}  // namespace wox::check
