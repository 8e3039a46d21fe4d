// The proxies of the environment, resolved once when a client is built and handed to curl
// explicitly, so curl's own reading of the environment never applies.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "environment.h"

namespace wox::check {

struct ProxyConfig {
  std::string http;      // proxy URL for http requests; empty: none
  std::string https;     // proxy URL for https requests; empty: none
  std::string no_proxy;  // hosts reached directly, in curl's NO_PROXY syntax ("[::1]" as "::1")

  // The proxy for a URL scheme ("http" or "https"); empty for none.
  const std::string& for_scheme(std::string_view scheme) const noexcept;
};

// Reads a variable: absent when unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// HTTP_PROXY, HTTPS_PROXY, ALL_PROXY (for both, below the scheme's own) and NO_PROXY, each in
// upper case first and, when that is unset, empty or not UTF-8, in lower case. With
// REQUEST_METHOD set (a CGI environment) no proxy is used at all.
ProxyConfig resolve_proxy_config(const EnvironmentReader& read);
ProxyConfig proxy_config_from(const EnvironmentSnapshot& environment);

// The text with the password of the proxy URL `proxy` (as the environment gave it, even one
// that does not parse) replaced by "***" wherever it stands between ":" and "@", as in the URL,
// and, for a password of kMinMaskedSecretChars or more characters, wherever else it appears.
std::string mask_proxy_password(std::string_view text, std::string_view proxy);

}  // namespace wox::check
