// Url on top of ada's url_aggregator: one parse, then the parts copied out, so that nothing of
// ada shows in url.h.
#include "url.h"

#include <ada.h>

#include <charconv>

namespace wox {
namespace {

constexpr std::string_view kPasswordMask = "***";

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// The authority is what follows the first "//" (or the start) up to the next "/", "?" or "#";
// its userinfo ends at its last "@", and the password starts after the userinfo's first ":".
// A "\" is not taken as an end, so a doubtful text loses more to the mask, never less.
std::string redact_text(std::string_view text) {
  std::size_t start = text.find("//");
  start = start == std::string_view::npos ? 0 : start + 2;
  std::size_t end = text.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = text.size();
  std::size_t at = text.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  std::size_t colon = text.substr(0, at).find(':', start);
  if (colon == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, colon + 1));
  out += kPasswordMask;
  out += text.substr(at);
  return out;
}

}  // namespace

Url Url::from_parsed(const ada::url_aggregator& parsed) {
  Url url;
  url.href_ = parsed.get_href();
  std::string_view protocol = parsed.get_protocol();
  if (protocol.ends_with(':')) protocol.remove_suffix(1);
  url.scheme_ = protocol;
  url.host_ = parsed.get_hostname();
  if (parsed.has_port()) url.port_ = parse_port_text(parsed.get_port());
  url.path_ = parsed.get_pathname();
  url.query_ = parsed.get_search();
  url.fragment_ = parsed.get_hash();
  url.origin_ = parsed.get_origin();
  url.has_username_ = parsed.has_non_empty_username();
  url.has_password_ = parsed.has_non_empty_password();
  return url;
}

Result<Url, std::string> parse_url(std::string_view text) {
  auto parsed = ada::parse<ada::url_aggregator>(text, nullptr);
  if (!parsed) return Fail{std::string(kInvalidUrl)};
  return Url::from_parsed(*parsed);
}

Result<Url, std::string> resolve_url(std::string_view reference, const Url& base) {
  auto parsed_base = ada::parse<ada::url_aggregator>(base.href(), nullptr);
  if (!parsed_base) return Fail{std::string(kInvalidUrl)};
  auto parsed = ada::parse<ada::url_aggregator>(reference, &*parsed_base);
  if (!parsed) return Fail{std::string(kInvalidUrl)};
  return Url::from_parsed(*parsed);
}

std::string redact_url_password(const Url& url) {
  if (!url.has_password()) return url.href();
  auto parsed = ada::parse<ada::url_aggregator>(url.href(), nullptr);
  // A Url's href always parses again to the same URL, and "***" is a valid password.
  if (!parsed || !parsed->set_password(kPasswordMask)) return redact_text(url.href());
  return std::string(parsed->get_href());
}

std::string redact_url_password(std::string_view href) {
  auto url = parse_url(href);
  if (!url) return redact_text(href);
  if (!url->has_password()) return std::string(href);
  // Keep the caller's spelling when masking the text itself gives exactly the masked URL;
  // otherwise fall back to the masked serialisation.
  std::string masked = redact_url_password(*url);
  std::string in_place = redact_text(href);
  auto check = parse_url(in_place);
  if (check && check->href() == masked) return in_place;
  return masked;
}

}  // namespace wox
