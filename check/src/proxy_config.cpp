// Proxy variables of the environment (see proxy_config.h).
#include "proxy_config.h"

#include <cstdint>

namespace wox::check {
namespace {

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    std::size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                      : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0 || s.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<std::uint8_t>(s[i + k]);
      std::uint8_t low = 0x80;
      std::uint8_t high = 0xBF;
      if (k == 1 && c == 0xE0) low = 0xA0;
      if (k == 1 && c == 0xED) high = 0x9F;
      if (k == 1 && c == 0xF0) low = 0x90;
      if (k == 1 && c == 0xF4) high = 0x8F;
      if (b < low || b > high) return false;
    }
    i += length;
  }
  return true;
}

std::string lookup(const EnvironmentReader& read, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    auto value = read(name);
    if (value && !value->empty() && is_utf8(*value)) return std::move(*value);
  }
  return {};
}

}  // namespace

const std::string& ProxyConfig::for_scheme(std::string_view scheme) const noexcept {
  return scheme == "https" ? https : http;
}

ProxyConfig resolve_proxy_config(const EnvironmentReader& read) {
  ProxyConfig config;
  if (read("REQUEST_METHOD")) return config;
  const std::string all = lookup(read, "ALL_PROXY", "all_proxy");
  config.http = lookup(read, "HTTP_PROXY", "http_proxy");
  if (config.http.empty()) config.http = all;
  config.https = lookup(read, "HTTPS_PROXY", "https_proxy");
  if (config.https.empty()) config.https = all;
  config.no_proxy = lookup(read, "NO_PROXY", "no_proxy");
  return config;
}

ProxyConfig proxy_config_from(const EnvironmentSnapshot& environment) {
  return resolve_proxy_config([&](const char* name) -> std::optional<std::string> {
    auto value = environment.get(name);
    if (!value) return std::nullopt;
    return std::string(*value);
  });
}

}  // namespace wox::check
