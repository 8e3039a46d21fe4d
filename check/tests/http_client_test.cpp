#include "http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace wox::check {
namespace {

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
