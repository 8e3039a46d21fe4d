// Which way a hop goes: straight to its host, or through the proxy of its scheme unless NO_PROXY
// lists the host, and so which names the module resolves before libcurl connects. The rules are
// libcurl's (7.88) for NO_PROXY and for a proxy URL's parts, so that the module and libcurl agree
// on the way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "failure_text.h"

namespace wox::check {

struct HopRoute {
  Endpoint target;                // the URL's host (an IPv6 address without brackets) and port
  std::optional<Endpoint> proxy;  // the proxy the hop goes through, if any
  bool proxy_uses_tls = false;    // https:// proxy
  // Whether the target's name is resolved here: not when a proxy resolves it for us (an HTTP
  // proxy, and SOCKS with remote names).
  bool resolves_target = true;
  // Why the proxy URL cannot be used (a scheme curl does not speak to a proxy, a bracket left
  // open, a port that is not a number up to 65535), quoting the URL as it was given: the caller
  // masks its password. The hop is not tried.
  std::optional<std::string> proxy_unusable;
};

// `host` as a URL serialises it, `port` the effective one, `proxy` the proxy URL of the hop's
// scheme ("" for none), `no_proxy` in curl's NO_PROXY syntax.
[[nodiscard]] HopRoute route_hop(std::string_view host, std::uint16_t port, std::string_view proxy,
                                 std::string_view no_proxy);

// Whether NO_PROXY lists `host` (without brackets).
[[nodiscard]] bool is_listed_in_no_proxy(std::string_view host, std::string_view no_proxy);

}  // namespace wox::check
