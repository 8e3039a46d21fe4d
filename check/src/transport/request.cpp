// One request driven to completion, its redirects followed here rather than by libcurl, so that
// the API key never leaves its origin and every hop gets the proxy of its own scheme.
#include "request.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#include "curl_hop.h"
#include "endpoints.h"
#include "failure_text.h"
#include "hop_report.h"
#include "hop_route.h"
#include "name_lookup.h"
#include "proxy_config.h"
#include "trust_roots.h"
#include "url.h"
#include "utf8.h"

namespace wox::check {
namespace {

constexpr std::string_view kTooManyRedirects = "Maximum (10) redirects followed";
constexpr std::string_view kBodyNotReplayable =
    "the request body cannot be sent again for a redirect";

// The text curl gives for a scheme it was not built or allowed to speak; a URL of any other
// scheme fails with it before anything is sent, whatever curl would guess from its text.
std::string unsupported_scheme_text(std::string_view scheme) {
  std::string text = "Protocol \"";
  text += scheme;
  text += "\" not supported or disabled in libcurl";
  return text;
}

bool is_http_scheme(const Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

bool has_control_character(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

Result<Ok, std::string> check_header_value(std::string_view name, std::string_view value) {
  if (!has_control_character(value)) return Ok{};
  std::string text = "invalid value for header '";
  text += name;
  text += "': control characters are not allowed";
  return Fail{std::move(text)};
}

// libcurl builds a request's head in a buffer of at most 1 MiB and fails a longer one as if memory
// had run out; the URL and our headers get this much of it, the rest is left for its own lines.
constexpr std::size_t kMaxRequestHeadBytes = std::size_t{960} * 1024;

Result<Ok, std::string> check_head_size(const Request& request) {
  std::size_t size = request.url.size();
  for (const auto& h : request.headers) size += h.name.size() + h.value.size() + 4;
  if (request.api_key) size += kApiKeyHeader.size() + request.api_key->size() + 4;
  if (size <= kMaxRequestHeadBytes) return Ok{};
  return Fail{"the request's URL and headers are too large: " + std::to_string(size) +
              " bytes, at most " + std::to_string(kMaxRequestHeadBytes)};
}

// A redirect from http to https on the same host, both on their default ports: the one change of
// origin that keeps the key (it only moves the exchange under TLS).
bool is_same_host_upgrade(const Url& from, const Url& to) {
  return from.scheme() == "http" && to.scheme() == "https" && from.host() == to.host() &&
         !from.port() && !to.port();
}

Response response_of(long status, Transfer& t, std::optional<std::string> body_error) {
  if (!body_error) {
    if (auto held = decode_held_body(t); !held) body_error = std::move(held).error();
  }
  return Response{static_cast<std::uint16_t>(status), decode_utf8_lossy(t.received),
                  std::move(body_error)};
}

using Clock = std::chrono::steady_clock;

// How long a wait for a name lasts between two looks at the interrupt check and the time limit.
constexpr std::chrono::milliseconds kLookupSlice{20};

// What the request's clock says: when it began and its limit, if any.
struct RequestClock {
  Clock::time_point started;
  std::optional<std::chrono::milliseconds> limit;

  std::chrono::milliseconds elapsed() const {
    return std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - started);
  }
};

// One CURLOPT_RESOLVE entry: "host:port:address,address", IPv6 addresses in brackets.
std::string resolve_entry(std::string_view host, std::uint16_t port,
                          const std::vector<std::string>& addresses) {
  std::string entry(host);
  entry += ':';
  entry += std::to_string(port);
  entry += ':';
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry += ',';
    const bool is_ipv6 = addresses[i].find(':') != std::string::npos;
    entry += is_ipv6 ? "[" + addresses[i] + "]" : addresses[i];
  }
  return entry;
}

// Resolves the names the hop connects to by name (the target's, unless a proxy resolves it, and
// the proxy's), waiting on the loop's thread so that the time limit and the interrupt check hold
// whatever the system's resolver does, and hands libcurl the addresses, so that its own
// resolver, which a newer libcurl waits for when the call ends, never runs.
Result<CurlSlist, std::string> resolve_names(EventLoop& loop, const Url& url, const HopRoute& route,
                                             const RequestClock& clock,
                                             std::uint64_t received_before) {
  struct Name {
    std::string host;  // as libcurl compares it: the URL's host, the proxy's without brackets
    std::uint16_t port;
    bool is_proxy;
  };
  std::vector<Name> names;
  if (route.resolves_target && !is_address_literal(url.host())) {
    names.push_back(Name{url.host(), route.target.port, false});
  }
  if (route.proxy && !route.proxy->host.empty() && !is_address_literal(route.proxy->host)) {
    names.push_back(Name{route.proxy->host, route.proxy->port, true});
  }
  CurlSlist entries;
  for (const Name& name : names) {
    auto pending = start_lookup(name.host);
    if (!pending) {
      return Fail{could_not_resolve_text(name.host, name.is_proxy) + " (" + pending.error() + ")"};
    }
    std::optional<LookupOutcome> outcome;
    while (!(outcome = pending->wait_for(kLookupSlice))) {
      if (loop.interrupted()) return Fail{std::string(kInterrupted)};
      if (clock.limit && clock.elapsed() >= *clock.limit) {
        return Fail{timed_out_text(clock.elapsed(), received_before, std::nullopt)};
      }
    }
    if (outcome->addresses.empty()) return Fail{could_not_resolve_text(name.host, name.is_proxy)};
    const std::string entry = resolve_entry(name.host, name.port, outcome->addresses);
    curl_slist* grown = curl_slist_append(entries.get(), entry.c_str());
    if (grown == nullptr) return Fail{std::string("out of memory while preparing the request")};
    static_cast<void>(entries.release());
    entries.reset(grown);
  }
  return entries;
}

}  // namespace

Result<Response, std::string> run_request(EventLoop& loop, const HttpClient& http,
                                          const Request& request) {
  auto first = parse_url(request.url);
  if (!first) return Fail{std::string(curl_easy_strerror(CURLE_URL_MALFORMAT))};
  for (const auto& h : request.headers) {
    if (auto checked = check_header_value(h.name, h.value); !checked) {
      return Fail{std::move(checked).error()};
    }
  }
  if (request.api_key) {
    if (auto checked = check_header_value(kApiKeyHeader, *request.api_key); !checked) {
      return Fail{std::move(checked).error()};
    }
  }
  if (auto checked = check_head_size(request); !checked) return Fail{std::move(checked).error()};
  const RequestClock clock{Clock::now(), http.time_limit()};

  CurlEasy easy(curl_easy_init());
  if (!easy) return Fail{std::string("out of memory while preparing the request")};
  std::string key_origin = first->origin();
  std::uint64_t received_before = 0;  // body bytes of the hops before this one
  Url url = *std::move(first);
  std::string method = request.method;
  bool with_body = request.body != nullptr;

  for (int redirects = 0;; ++redirects) {
    if (!is_http_scheme(url)) return Fail{unsupported_scheme_text(url.scheme())};
    const std::uint16_t port = url.port().value_or(url.scheme() == "https" ? 443 : 80);
    const HopRoute route = route_hop(url.host(), port, http.proxies().for_scheme(url.scheme()),
                                     http.proxies().no_proxy);
    if (route.proxy_unusable) {
      return Fail{
          mask_proxy_password(*route.proxy_unusable, http.proxies().for_scheme(url.scheme()))};
    }
    auto addresses = resolve_names(loop, url, route, clock, received_before);
    if (!addresses) return Fail{std::move(addresses).error()};
    std::optional<std::chrono::milliseconds> time_left;
    if (clock.limit) {
      time_left = *clock.limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                     Clock::now() - clock.started);
    }
    const Hop hop{url, method, with_body, url.origin() == key_origin, time_left, addresses->get()};
    Transfer t;
    if (request.api_key) t.api_key = *request.api_key;
    TlsSetup tls{&http.trust_roots(), &t};
    auto headers = configure_hop(easy.get(), http, request, hop, t, tls);
    if (!headers) return Fail{std::move(headers).error()};
    const auto hop_started = Clock::now();
    auto code = drive_hop(loop, easy.get(), t);
    if (!code) return Fail{std::move(code).error()};

    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // RFC 9110 10.2.2: the Location is a reference, resolved against the URL it answered.
    std::optional<Url> target;
    if (is_followed_redirect(status) && t.location) {
      if (auto resolved = resolve_url(*t.location, url)) target = *std::move(resolved);
    }
    const bool redirected = target.has_value();
    std::optional<std::string> failure;
    if (*code != CURLE_OK) {
      // The limit covers the whole exchange, and so does a failure's account of time and bytes.
      failure = transfer_error_text(easy.get(), *code, t,
                                    HopAccount{route, clock.elapsed(), received_before});
      if (*code == CURLE_PEER_FAILED_VERIFICATION) {
        failure = with_trust_roots_note(std::move(*failure), http.trust_roots());
      }
    }
    if (loop.observer() != nullptr) {
      const std::string_view proxy =
          route.proxy ? std::string_view(http.proxies().for_scheme(url.scheme())) : "";
      report_hop(loop.observer(), easy.get(),
                 {url, method, proxy, t.head_complete ? status : 0, redirected ? &*target : nullptr,
                  Clock::now() - hop_started, failure, t.api_key});
    }
    if (failure) {
      if (!t.head_complete || redirected) return Fail{std::move(*failure)};
      return response_of(status, t, std::move(*failure));
    }
    if (!redirected && t.decoder) {
      if (auto finished = t.decoder->finish(); !finished) {
        return response_of(status, t, std::move(finished).error());
      }
    }
    if (!redirected) return response_of(status, t, std::nullopt);
    const bool keeps_body = with_body && (status == 307 || status == 308);
    if (keeps_body && request.stop_at_redirects_needing_body) {
      return response_of(status, t, std::nullopt);
    }
    if (redirects == kMaxRedirects) return Fail{std::string(kTooManyRedirects)};
    if (keeps_body && !request.body->rewind()) return Fail{std::string(kBodyNotReplayable)};
    // RFC 9110 15.4: 303 turns into GET; 301 and 302 turn a POST into GET, as browsers do.
    if ((status == 303 && method != "HEAD") ||
        ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      with_body = false;
    }
    curl_off_t hop_bytes = 0;
    if (curl_easy_getinfo(easy.get(), CURLINFO_SIZE_DOWNLOAD_T, &hop_bytes) == CURLE_OK) {
      received_before += static_cast<std::uint64_t>(hop_bytes);
    }
    if (url.origin() == key_origin && is_same_host_upgrade(url, *target)) {
      key_origin = target->origin();
    }
    url = *std::move(target);
  }
}

}  // namespace wox::check
