// The service client record, and service base URLs in the form every endpoint path is appended to.
#include "wox_api_client.h"

#include <string>
#include <string_view>
#include <utility>

namespace wox::check {

std::string normalize_base_url(std::string_view text) {
  // "/" is a single byte that never occurs inside a multi-byte UTF-8 sequence, so trimming
  // bytes from the end removes exactly the trailing "/" characters.
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

WoxApiClient::WoxApiClient(SharedHttpClient http, std::string_view base_url, std::string api_key)
    : base_url_(normalize_base_url(base_url)),
      api_key_(std::move(api_key)),
      http_(std::move(http)) {}

}  // namespace wox::check
