#include "request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace wox::check {
namespace {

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

}  // namespace
}  // namespace wox::check
