// NO_PROXY matching and a proxy URL's host and port, as libcurl reads them.
#include "hop_route.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdint>

#include "http_text.h"

namespace wox::check {
namespace {

// Parses a dotted IPv4 address with inet_pton and returns it in host byte order so that masks
// compare numerically; a name or an IPv6 address gives nullopt.
std::optional<std::uint32_t> ipv4_of(std::string_view text) {
  in_addr a{};
  if (inet_pton(AF_INET, std::string(text).c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

// An IPv4 entry: an address, or an address and a prefix length ("10.0.0.0/8").
bool ipv4_entry_matches(std::uint32_t host, std::string_view entry) {
  const std::size_t slash = entry.find('/');
  const auto network = ipv4_of(entry.substr(0, slash));
  if (!network) return false;
  // Without a slash, substr(0, npos) is the whole entry and the prefix stays 32, so only that
  // exact address matches.
  unsigned bits = 32;
  if (slash != std::string_view::npos) {
    const std::string_view digits = entry.substr(slash + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    if (error != std::errc() || end != digits.data() + digits.size() || bits > 32) return false;
  }
  if (bits == 0) return true;
  const std::uint32_t mask = ~std::uint32_t{0} << (32 - bits);
  return (host & mask) == (*network & mask);
}

// A leading dot is dropped, so ".example.com" and "example.com" both match the name itself and any
// subdomain, ignoring case. The dot check before the suffix keeps "badexample.com" from matching.
bool name_entry_matches(std::string_view host, std::string_view entry) {
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.empty()) return false;
  if (host.size() == entry.size()) return equals_ignoring_case(host, entry);
  return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
         equals_ignoring_case(host.substr(host.size() - entry.size()), entry);
}

std::string_view without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// A proxy URL's scheme (curl's default: http), host and port (curl's default: 1080, 443 for
// https); the user information is passed over.
struct ProxyParts {
  std::string scheme = "http";
  Endpoint endpoint;
  std::optional<std::string> unusable;
};

bool is_proxy_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
         scheme == "socks5" || scheme == "socks5h";
}

// The scheme is lowercased; with no "://" it stays http. The path, query and fragment are cut, and
// everything up to the last '@' is dropped as user information.
ProxyParts proxy_parts(std::string_view proxy) {
  ProxyParts parts;
  const std::string given(proxy);
  if (const std::size_t sep = proxy.find("://"); sep != std::string_view::npos) {
    parts.scheme.clear();
    for (char c : proxy.substr(0, sep)) {
      parts.scheme += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    proxy.remove_prefix(sep + 3);
    if (!is_proxy_scheme(parts.scheme)) {
      parts.unusable = "Unsupported proxy scheme for '" + given + "'";
      return parts;
    }
  }
  proxy = proxy.substr(0, proxy.find_first_of("/?#"));
  if (const std::size_t at = proxy.rfind('@'); at != std::string_view::npos) {
    proxy.remove_prefix(at + 1);
  }
  std::string_view host = proxy;
  std::string_view port;
  bool port_given = false;
  if (proxy.starts_with('[')) {
    const std::size_t close = proxy.find(']');
    host = proxy.substr(0, close == std::string_view::npos ? proxy.size() : close + 1);
    if (close == std::string_view::npos) {
      parts.unusable = "Unsupported proxy syntax in '" + given + "'";
      return parts;
    }
    if (proxy.substr(close + 1).starts_with(':')) {
      port = proxy.substr(close + 2);
      port_given = true;
    }
  } else if (const std::size_t colon = proxy.rfind(':'); colon != std::string_view::npos) {
    host = proxy.substr(0, colon);
    port = proxy.substr(colon + 1);
    port_given = true;
  }
  parts.endpoint.host = std::string(without_brackets(host));
  // The default port is set before the given one is parsed. For "proxy:" a port is given but
  // empty, so 1080 stays and the URL is still usable. "proxy:abc" is marked unusable.
  parts.endpoint.port = parts.scheme == "https" ? 443 : 1080;
  std::uint16_t number = 0;
  // Parsing into uint16_t makes 65536 fail as out of range, which marks the URL unusable.
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (!port.empty() && error == std::errc() && end == port.data() + port.size()) {
    parts.endpoint.port = number;
  } else if (port_given && !port.empty()) {
    parts.unusable = "Unsupported proxy syntax in '" + given + "'";
  }
  if (parts.endpoint.host.empty()) parts.unusable = "Unsupported proxy syntax in '" + given + "'";
  return parts;
}

}  // namespace

bool is_listed_in_no_proxy(std::string_view host, std::string_view no_proxy) {
  // Only a lone "*", after trimming, lists every host.
  no_proxy = trim_ows(no_proxy);
  if (no_proxy == "*") return true;
  const auto v4 = ipv4_of(host);
  const bool is_ipv6 = host.find(':') != std::string_view::npos;
  while (!no_proxy.empty()) {
    const std::size_t comma = no_proxy.find(',');
    const std::string_view entry = trim_ows(no_proxy.substr(0, comma));
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    if (entry.empty()) continue;
    // The host's form picks the matcher. An IPv4 host uses prefix entries, and name entries fail
    // ipv4_of there. A host with a colon must equal the entry without brackets. Any other host
    // uses suffix matching.
    if (v4        ? ipv4_entry_matches(*v4, entry)
        : is_ipv6 ? equals_ignoring_case(host, without_brackets(entry))
                  : name_entry_matches(host, entry)) {
      return true;
    }
  }
  return false;
}

HopRoute route_hop(std::string_view host, std::uint16_t port, std::string_view proxy,
                   std::string_view no_proxy) {
  HopRoute route;
  // Brackets are stripped first, so NO_PROXY sees a bare IPv6 address. With no proxy, or a listed
  // host, the default route goes straight to the target and resolves its name here.
  route.target = Endpoint{std::string(without_brackets(host)), port};
  if (proxy.empty() || is_listed_in_no_proxy(route.target.host, no_proxy)) return route;
  ProxyParts parts = proxy_parts(proxy);
  // The endpoint is copied even when the URL is unusable; the caller checks proxy_unusable first
  // and never tries the hop.
  route.proxy_unusable = std::move(parts.unusable);
  route.proxy = std::move(parts.endpoint);
  route.proxy_uses_tls = parts.scheme == "https";
  // SOCKS4 and SOCKS5 take an address, so the name is resolved here; socks4a and socks5h, like
  // an HTTP proxy, take the name.
  route.resolves_target = parts.scheme == "socks4" || parts.scheme == "socks5";
  return route;
}

}  // namespace wox::check
