// Proxy variables of the environment (see proxy_config.h).
#include "proxy_config.h"

#include "utf8.h"

namespace wox::check {
namespace {

std::string lookup(const EnvironmentReader& read, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    auto value = read(name);
    if (value && !value->empty() && find_invalid_utf8(*value) == std::string_view::npos)
      return std::move(*value);
  }
  return {};
}

// curl holds an IPv6 host without its brackets and compares it with each NO_PROXY entry as
// text, so an entry written as in a URL ("[::1]") would never match. Such an entry is handed
// over as the bare address ("::1"); everything else of the list is kept as it is.
std::string without_ipv6_brackets(std::string_view list) {
  std::string out;
  out.reserve(list.size());
  while (true) {
    const std::size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    const std::size_t first = entry.find_first_not_of(" \t");
    const std::size_t last = entry.find_last_not_of(" \t");
    if (first != std::string_view::npos && entry[first] == '[' && entry[last] == ']') {
      out += entry.substr(0, first);
      out += entry.substr(first + 1, last - first - 1);
      out += entry.substr(last + 1);
    } else {
      out += entry;
    }
    if (comma == std::string_view::npos) return out;
    out += ',';
    list.remove_prefix(comma + 1);
  }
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
  config.no_proxy = without_ipv6_brackets(lookup(read, "NO_PROXY", "no_proxy"));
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
