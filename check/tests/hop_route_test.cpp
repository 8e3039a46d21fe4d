#include "hop_route.h"

#include <gtest/gtest.h>

#include <string_view>

namespace wox::check {
namespace {

struct NoProxyCase {
  std::string_view host;
  std::string_view no_proxy;
  bool listed;
};

const NoProxyCase kNoProxy[] = {
    {"api.example.com", "example.com", true},
    {"api.example.com", " .Example.COM ,other", true},
    {"example.com", ".example.com", true},
    {"badexample.com", "example.com", false},
    {"example.com", "api.example.com", false},
    {"anything", "*", true},
    {"anything", "*,other", false},
    {"10.1.2.3", "10.0.0.0/8", true},
    {"11.1.2.3", "10.0.0.0/8", false},
    {"127.0.0.1", "127.0.0.1", true},
    {"127.0.0.2", "127.0.0.1", false},
    {"192.0.2.9", "0.0.0.0/0", true},
    {"::1", "::1", true},
    {"::1", "[::1]", true},
    {"::1", "0:0:0:0:0:0:0:1", false},
    {"::1", "::1/128", false},
    {"api.example.com", "", false},
    {"api.example.com", ",,", false},
};

TEST(IsListedInNoProxy, Table) {
  for (const auto& c : kNoProxy) {
    SCOPED_TRACE(std::string(c.host) + " in " + std::string(c.no_proxy));
    EXPECT_EQ(is_listed_in_no_proxy(c.host, c.no_proxy), c.listed);
  }
}

struct RouteCase {
  std::string_view proxy;
  std::string_view no_proxy;
  std::optional<Endpoint> via;
  bool resolves_target;
};

const RouteCase kRoutes[] = {
    {"", "", std::nullopt, true},
    {"http://proxy.example:3128", "", Endpoint{"proxy.example", 3128}, false},
    {"http://user:p%40ss@proxy.example:3128/", "", Endpoint{"proxy.example", 3128}, false},
    {"proxy.example", "", Endpoint{"proxy.example", 1080}, false},
    {"https://proxy.example", "", Endpoint{"proxy.example", 443}, false},
    {"http://[::1]:8080", "", Endpoint{"::1", 8080}, false},
    {"socks5://127.0.0.1:1080", "", Endpoint{"127.0.0.1", 1080}, true},
    {"SOCKS5H://127.0.0.1:1080", "", Endpoint{"127.0.0.1", 1080}, false},
    {"http://proxy.example:3128", "[::1],target.example", std::nullopt, true},
};

TEST(RouteHop, Table) {
  for (const auto& c : kRoutes) {
    SCOPED_TRACE(c.proxy);
    const HopRoute route = route_hop("target.example", 443, c.proxy, c.no_proxy);
    EXPECT_EQ(route.target.host, "target.example");
    EXPECT_EQ(route.proxy.has_value(), c.via.has_value());
    if (route.proxy && c.via) {
      EXPECT_EQ(route.proxy->host, c.via->host);
      EXPECT_EQ(route.proxy->port, c.via->port);
    }
    EXPECT_EQ(route.resolves_target, c.resolves_target);
  }
}

// A proxy URL the hop cannot use is named with its reason, before anything is tried.
struct UnusableProxyCase {
  std::string_view proxy;
  std::string_view text;  // empty: usable
};

const UnusableProxyCase kUnusableProxies[] = {
    {"http://proxy.example:3128", ""},
    {"http://proxy.example:", ""},
    {"socks4a://proxy.example", ""},
    {"http://u:pw@proxy.example:99999",
     "Unsupported proxy syntax in 'http://u:pw@proxy.example:99999'"},
    {"http://proxy.example:3x", "Unsupported proxy syntax in 'http://proxy.example:3x'"},
    {"http://[::1", "Unsupported proxy syntax in 'http://[::1'"},
    {"http://:3128", "Unsupported proxy syntax in 'http://:3128'"},
    {"ftp://proxy.example:21", "Unsupported proxy scheme for 'ftp://proxy.example:21'"},
};

TEST(RouteHop, NamesAProxyItCannotUse) {
  for (const auto& c : kUnusableProxies) {
    SCOPED_TRACE(c.proxy);
    const HopRoute route = route_hop("target.example", 443, c.proxy, "");
    EXPECT_EQ(route.proxy_unusable.value_or(""), c.text);
  }
}

TEST(RouteHop, NamesAnIpv6TargetWithoutBrackets) {
  const HopRoute route = route_hop("[::1]", 80, "http://proxy.example:1", "::1");
  EXPECT_EQ(route.target.host, "::1");
  EXPECT_FALSE(route.proxy.has_value());
}

}  // namespace
}  // namespace wox::check
