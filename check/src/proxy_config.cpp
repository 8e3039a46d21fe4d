// Proxy variables of the environment (see proxy_config.h).
#include "proxy_config.h"

#include "utf8.h"

namespace wox::check {
namespace {

std::string lookup(const EnvironmentReader& read, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    auto value = read(name);
    if (value && !value->empty() && json::find_invalid_utf8(*value) == std::string_view::npos)
      return std::move(*value);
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
