// Proxy variables of the environment (see proxy_config.h).
#include "proxy_config.h"

#include "excerpt.h"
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

// RFC 3986 3.2.1: the password is what follows the first ":" of the userinfo, which ends at the
// authority's last "@". Read from the text, so that a URL that does not parse still has one.
std::string_view proxy_password(std::string_view proxy) {
  const std::size_t scheme_end = proxy.find("://");
  if (scheme_end != std::string_view::npos) proxy.remove_prefix(scheme_end + 3);
  const std::string_view authority = proxy.substr(0, proxy.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  const std::string_view userinfo = authority.substr(0, at);
  const std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return {};
  return userinfo.substr(colon + 1);
}

}  // namespace

std::string mask_proxy_password(std::string_view text, std::string_view proxy) {
  const std::string_view password = proxy_password(proxy);
  if (password.empty()) return std::string(text);
  const std::string framed = ":" + std::string(password) + "@";
  std::string out;
  std::size_t from = 0;
  for (std::size_t found = text.find(framed); found != std::string_view::npos;
       found = text.find(framed, from)) {
    out += text.substr(from, found - from);
    out += ":***@";
    from = found + framed.size();
  }
  out += text.substr(from);
  return mask_secret(out, password);
}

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
