// URL parsing against the URL Standard's shared test data, plus the helpers built on it.
#include "url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "exact_copy.h"
#include "read_json.h"

namespace wox {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Result<Url, std::string> parse_copy(std::string_view text) {
  const test_support::ExactCopy copy(text);
  return parse_url(copy.view());
}

std::string member(const json::JsonValue& test, std::string_view key) {
  const json::JsonValue* value = test.find(key);
  const std::string* text = value != nullptr ? value->as_string() : nullptr;
  return text != nullptr ? *text : std::string();
}

std::string port_text(const Url& url) {
  return url.port() ? std::to_string(*url.port()) : std::string();
}

// Every case without a base: the expected serialisation and parts, or a failure.
// What of the URL differs from the test data's expectation, as one text; empty if nothing.
std::string mismatches_with(const Url& url, const json::JsonValue& test) {
  std::string mismatches;
  auto check = [&](std::string_view part, const std::string& have, const std::string& want) {
    if (have != want) {
      mismatches += std::string(part) + " \"" + have + "\" instead of \"" + want + "\"; ";
    }
  };
  check("href", url.href(), member(test, "href"));
  check("protocol", url.scheme() + ":", member(test, "protocol"));
  check("hostname", url.host(), member(test, "hostname"));
  check("port", port_text(url), member(test, "port"));
  check("pathname", url.path(), member(test, "pathname"));
  check("search", url.query(), member(test, "search"));
  check("hash", url.fragment(), member(test, "hash"));
  check("has username", url.has_username() ? "yes" : "no",
        member(test, "username").empty() ? "no" : "yes");
  check("has password", url.has_password() ? "yes" : "no",
        member(test, "password").empty() ? "no" : "yes");
  if (test.find("origin") != nullptr) check("origin", url.origin(), member(test, "origin"));
  return mismatches;
}

bool expects_failure(const json::JsonValue& test) {
  const json::JsonValue* failure = test.find("failure");
  return failure != nullptr && failure->as_bool() != nullptr && *failure->as_bool();
}

TEST(ParseUrl, FollowsTheUrlStandardTestData) {
  auto data = json::read_json(read_file(WOX_CONFORMANCE_DIR "/urltestdata.json"));
  ASSERT_TRUE(data) << data.error();
  ASSERT_TRUE(data->is_array());
  std::size_t cases = 0;
  std::size_t passed = 0;
  for (const json::JsonValue& test : *data->as_array()) {
    const json::JsonValue* base = test.find("base");
    if (!test.is_object() || (base != nullptr && !base->is_null())) continue;
    ++cases;
    const std::string input = member(test, "input");
    SCOPED_TRACE("input: " + input);
    auto got = parse_copy(input);
    if (expects_failure(test)) {
      EXPECT_FALSE(got) << "parsed as " << got->href();
      if (!got) ++passed;
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    const std::string mismatches = mismatches_with(*got, test);
    EXPECT_EQ(mismatches, "");
    if (mismatches.empty()) ++passed;
  }
  std::cout << passed << " of " << cases << " URL cases without a base pass\n";
  // The data file holds 555 cases without a base; fewer means the selection went wrong.
  EXPECT_EQ(cases, 555u);
  EXPECT_EQ(passed, cases);
}

TEST(ResolveUrl, FollowsTheUrlStandardTestDataWithABase) {
  auto data = json::read_json(read_file(WOX_CONFORMANCE_DIR "/urltestdata.json"));
  ASSERT_TRUE(data) << data.error();
  std::size_t cases = 0;
  for (const json::JsonValue& test : *data->as_array()) {
    const json::JsonValue* base_text = test.find("base");
    if (!test.is_object() || base_text == nullptr || base_text->as_string() == nullptr) continue;
    auto base = parse_url(*base_text->as_string());
    if (!base) continue;  // a case about an unusable base, which a caller never holds
    ++cases;
    const std::string input = member(test, "input");
    SCOPED_TRACE("input: " + input + " base: " + base->href());
    const test_support::ExactCopy copy(input);
    auto got = resolve_url(copy.view(), *base);
    if (expects_failure(test)) {
      EXPECT_FALSE(got) << "resolved to " << got->href();
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(mismatches_with(*got, test), "");
  }
  EXPECT_GT(cases, 300u);  // the data file holds several hundred cases with a usable base
}

// Location headers as a redirect gives them, against the URL that answered.
struct ReferenceCase {
  std::string_view reference;
  std::string_view resolved;
};
constexpr ReferenceCase kReferenceCases[] = {
    {"#x", "http://127.0.0.1:8000/fo/api/verify?k=1#x"},
    {"", "http://127.0.0.1:8000/fo/api/verify?k=1"},
    {"?q", "http://127.0.0.1:8000/fo/api/verify?q"},
    {"next", "http://127.0.0.1:8000/fo/api/next"},
    {"../up", "http://127.0.0.1:8000/fo/up"},
    {"\\landing\\page", "http://127.0.0.1:8000/landing/page"},
    {"//other.example:81/p", "http://other.example:81/p"},
    {"HTTPS://Other.Example/", "https://other.example/"},
    {" /trimmed ", "http://127.0.0.1:8000/trimmed"},
};

TEST(ResolveUrl, ResolvesLocationsAgainstTheAnsweringUrl) {
  auto base = parse_url("http://127.0.0.1:8000/fo/api/verify?k=1");
  ASSERT_TRUE(base);
  for (const auto& c : kReferenceCases) {
    SCOPED_TRACE(c.reference);
    auto got = resolve_url(c.reference, *base);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->href(), c.resolved);
  }
  auto bad = resolve_url("http://[::1", *base);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), kInvalidUrl);
}

struct PortCase {
  std::string_view text;
  std::optional<std::uint16_t> port;
};
constexpr PortCase kPortCases[] = {
    {"http://h.example/", {}},      {"https://h.example:443/", {}},
    {"http://h.example:80/", {}},   {"https://h.example:8443/", 8443},
    {"http://h.example:443/", 443}, {"file:///tmp/x", {}},
    {"localhost:8080", {}},         {"foo://h.example:0/", 0},
};

// The explicit port; a scheme's default port written out counts as none.
TEST(ParseUrl, ReportsExplicitPorts) {
  for (const auto& c : kPortCases) {
    SCOPED_TRACE(c.text);
    auto url = parse_copy(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->port(), c.port);
  }
}

TEST(ParseUrl, FailsWithOneText) {
  for (std::string_view text : {"", "api.wox.example", "1.2.3.4:80", "https://exa mple.com/"}) {
    SCOPED_TRACE(text);
    auto url = parse_copy(text);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), "invalid URL");
  }
}

struct RedactCase {
  std::string_view text;
  std::string_view redacted;
};
constexpr RedactCase kRedactCases[] = {
    {"https://user:secret@h.example/path?q#f", "https://user:***@h.example/path?q#f"},
    {"https://u:p@h.example", "https://u:***@h.example"},
    {"HTTPS://u:p@H.example:443", "HTTPS://u:***@H.example:443"},
    {"https://u:p:q@h.example/", "https://u:***@h.example/"},
    {"https://u:p@w@h.example/", "https://u:***@h.example/"},
    {"foo://u:p\\q@h.example/", "foo://u:***@h.example/"},
    // The text's own spelling would mask the user name too: the serialisation is shown.
    {"https:u:p@h.example", "https://u:***@h.example/"},
    {"https://:p@h.example/", "https://:***@h.example/"},
    // Without a password the text comes back as it was.
    {"https://user@h.example", "https://user@h.example"},
    {"https://u:@h.example", "https://u:@h.example"},
    {"HTTPS://H.example", "HTTPS://H.example"},
    // Not URLs: masked by their look alone.
    {"https://u:secret@exa mple.com/", "https://u:***@exa mple.com/"},
    {"https://u:p\\q@h.example/", "https://u:***@h.example/"},
    {"not a url", "not a url"},
    {"", ""},
};

TEST(RedactUrlPassword, MasksOnlyThePassword) {
  for (const auto& c : kRedactCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact_url_password(c.text), c.redacted);
  }
}

TEST(RedactUrlPassword, MasksAParsedUrlInItsSerialisation) {
  auto with = parse_url("https://u:p@h.example");
  auto without = parse_url("https://u@h.example");
  ASSERT_TRUE(with && without);
  EXPECT_EQ(redact_url_password(*with), "https://u:***@h.example/");
  EXPECT_EQ(redact_url_password(*without), "https://u@h.example/");
}

}  // namespace
}  // namespace wox
