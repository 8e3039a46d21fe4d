// Absolute URLs parsed and serialised by the WHATWG URL Standard (the ada library underneath; its
// headers stay in url.cpp), and references resolved against a base URL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace ada {
struct url_aggregator;
}

namespace wox {

// A parsed absolute URL: its serialisation plus the parts callers look at. A value type; only
// parse_url makes one, so every Url holds a valid serialisation.
class Url {
 public:
  // The serialisation ("href"): scheme and host in lower case, a default port dropped, an empty
  // path of a special URL written as "/". Always ASCII.
  const std::string& href() const noexcept { return href_; }
  // The scheme without its ":" ("https").
  const std::string& scheme() const noexcept { return scheme_; }
  // The host as serialised (IPv6 in brackets, IDNA as punycode), without the port; empty when
  // the URL has none.
  const std::string& host() const noexcept { return host_; }
  // The explicit port; none when absent or the scheme's default.
  std::optional<std::uint16_t> port() const noexcept { return port_; }
  bool has_username() const noexcept { return has_username_; }
  bool has_password() const noexcept { return has_password_; }
  // The path, query ("?..." or empty) and fragment ("#..." or empty) as serialised.
  const std::string& path() const noexcept { return path_; }
  const std::string& query() const noexcept { return query_; }
  const std::string& fragment() const noexcept { return fragment_; }
  // The serialised origin ("https://host:port", or "null" for an opaque origin).
  const std::string& origin() const noexcept { return origin_; }

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

 private:
  friend Result<Url, std::string> parse_url(std::string_view text);
  friend Result<Url, std::string> resolve_url(std::string_view reference, const Url& base);
  Url() = default;
  static Url from_parsed(const ada::url_aggregator& parsed);

  std::string href_;
  std::string scheme_;
  std::string host_;
  std::string path_;
  std::string query_;
  std::string fragment_;
  std::string origin_;
  std::optional<std::uint16_t> port_;
  bool has_username_ = false;
  bool has_password_ = false;
};

// The error text of a text that is not an absolute URL.
inline constexpr std::string_view kInvalidUrl = "invalid URL";

// Parses text as an absolute URL with no base, by the URL Standard's basic parser (leading and
// trailing C0 controls and spaces dropped, tabs and line breaks removed). Fails with kInvalidUrl.
[[nodiscard]] Result<Url, std::string> parse_url(std::string_view text);

// Resolves a reference (absolute, or relative such as "/path", "../x", "?q", "#frag") against
// a base URL by the URL Standard's basic parser, as a browser resolves a Location header: a
// fragment-only reference keeps the base's path and query, and in the special schemes (http,
// https, ...) a backslash counts as a slash. Fails with kInvalidUrl.
[[nodiscard]] Result<Url, std::string> resolve_url(std::string_view reference, const Url& base);

// The URL's serialisation with its password, if any, replaced by "***"
// ("https://user:***@host/"), for showing a URL in a message.
std::string redact_url_password(const Url& url);
// The same for a text, kept as the caller spelled it where possible: a text without a password
// comes back unchanged, one with a password masked in place (or, when that is doubtful, as the
// masked serialisation). A text that is not an absolute URL has everything between the first
// ":" of its authority and the authority's last "@" masked.
std::string redact_url_password(std::string_view href);

}  // namespace wox
