#include "proxy_config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

namespace wox::check {
namespace {

struct ProxyCase {
  std::string_view name;
  std::map<std::string, std::string> environment;
  std::string_view http;
  std::string_view https;
  std::string_view no_proxy;
};

const ProxyCase kCases[] = {
    {"nothing", {}, "", "", ""},
    {"scheme_variables",
     {{"HTTP_PROXY", "http://h:1"}, {"HTTPS_PROXY", "http://s:2"}},
     "http://h:1",
     "http://s:2",
     ""},
    {"lower_case",
     {{"http_proxy", "http://h:1"}, {"https_proxy", "http://s:2"}, {"no_proxy", "a.example"}},
     "http://h:1",
     "http://s:2",
     "a.example"},
    {"upper_case_first",
     {{"HTTP_PROXY", "http://upper:1"},
      {"http_proxy", "http://lower:1"},
      {"NO_PROXY", "upper"},
      {"no_proxy", "lower"}},
     "http://upper:1",
     "",
     "upper"},
    {"empty_upper_falls_back",
     {{"HTTPS_PROXY", ""}, {"https_proxy", "http://s:2"}},
     "",
     "http://s:2",
     ""},
    {"invalid_utf8_upper_falls_back",
     {{"HTTP_PROXY", "http://\xFF:1"}, {"http_proxy", "http://h:1"}},
     "http://h:1",
     "",
     ""},
    {"all_proxy_below_scheme",
     {{"ALL_PROXY", "socks5h://all:3"}, {"HTTP_PROXY", "http://h:1"}},
     "http://h:1",
     "socks5h://all:3",
     ""},
    {"all_proxy_lower", {{"all_proxy", "http://all:3"}}, "http://all:3", "http://all:3", ""},
    {"ipv6_entries_without_brackets",
     {{"NO_PROXY", "[::1], a.example,[fe80::1] ,::2"}},
     "",
     "",
     "::1, a.example,fe80::1 ,::2"},
    {"cgi_uses_none",
     {{"REQUEST_METHOD", ""},
      {"ALL_PROXY", "http://all:3"},
      {"HTTP_PROXY", "http://h:1"},
      {"HTTPS_PROXY", "http://s:2"}},
     "",
     "",
     ""},
};

TEST(ResolveProxyConfig, Table) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ProxyConfig config = resolve_proxy_config([&](const char* name) {
      auto found = c.environment.find(name);
      return found == c.environment.end() ? std::nullopt : std::optional(found->second);
    });
    EXPECT_EQ(config.http, c.http);
    EXPECT_EQ(config.https, c.https);
    EXPECT_EQ(config.no_proxy, c.no_proxy);
    EXPECT_EQ(config.for_scheme("http"), c.http);
    EXPECT_EQ(config.for_scheme("https"), c.https);
  }
}

}  // namespace
}  // namespace wox::check
