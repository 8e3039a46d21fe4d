// The service client record of a DRC call: the base URL every endpoint path is appended to, the
// API key, and the HTTP client the requests go through.
#pragma once

#include <string>
#include <string_view>

#include "http_client.h"

namespace wox::check {

// The text with every trailing "/" removed; nothing else is touched. Never fails.
std::string normalize_base_url(std::string_view text);

// What a DRC upload needs to reach the service: base URL (never ending in "/"), API key (may be
// empty: the upload then fails without sending) and one share of the HTTP client.
class WoxApiClient {
 public:
  // Stores normalize_base_url(base_url), the only normalisation of a DRC call's base URL; the
  // key is not looked at.
  WoxApiClient(SharedHttpClient http, std::string_view base_url, std::string api_key);

  const std::string& base_url() const noexcept { return base_url_; }
  const std::string& api_key() const noexcept { return api_key_; }
  const HttpClient& http() const noexcept { return *http_; }

 private:
  std::string base_url_;
  std::string api_key_;
  SharedHttpClient http_;
};

}  // namespace wox::check
