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

struct MaskCase {
  std::string_view name;
  std::string_view proxy;
  std::string_view text;
  std::string_view masked;
};
constexpr MaskCase kMaskCases[] = {
    {"port out of range", "http://user:pw-SECRET@127.0.0.1:99999",
     "Unsupported proxy syntax in 'http://user:pw-SECRET@127.0.0.1:99999'",
     "Unsupported proxy syntax in 'http://user:***@127.0.0.1:99999'"},
    {"unclosed bracket", "http://u:pw@[::1", "Unsupported proxy syntax in 'http://u:pw@[::1'",
     "Unsupported proxy syntax in 'http://u:***@[::1'"},
    {"another scheme", "ftp://u:hunter2@proxy:21",
     "Unsupported proxy scheme for 'ftp://u:hunter2@proxy:21'",
     "Unsupported proxy scheme for 'ftp://u:***@proxy:21'"},
    {"no scheme", "u:pw@proxy:3128", "cannot use 'u:pw@proxy:3128'",
     "cannot use 'u:***@proxy:3128'"},
    {"an at sign in the password", "http://u:p@ss@proxy", "in 'http://u:p@ss@proxy'",
     "in 'http://u:***@proxy'"},
    {"long password elsewhere", "http://u:long-secret@proxy", "password long-secret refused",
     "password *** refused"},
    // A short password is masked only where it stands in a URL: elsewhere it is any word.
    {"short password elsewhere", "http://u:pw@proxy", "pw and 'u:pw@proxy'",
     "pw and 'u:***@proxy'"},
    {"user only", "http://user@proxy:1", "in 'http://user@proxy:1'", "in 'http://user@proxy:1'"},
    {"no user", "http://proxy:1", "in 'http://proxy:1'", "in 'http://proxy:1'"},
    {"at sign in the path", "http://proxy:1/a:b@c", "in 'http://proxy:1/a:b@c'",
     "in 'http://proxy:1/a:b@c'"},
};

TEST(MaskProxyPassword, Table) {
  for (const auto& c : kMaskCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mask_proxy_password(c.text, c.proxy), c.masked);
  }
}

}  // namespace
}  // namespace wox::check
