// One request driven to completion, its redirects followed here rather than by libcurl, so that
// the API key never leaves its origin and every hop gets the proxy of its own scheme.
#include "request.h"

#include <curl/curl.h>

#include <algorithm>

#include "curl_hop.h"
#include "endpoints.h"
#include "hop_report.h"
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

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A redirect from http to https on the same host, both on their default ports: the one change of
// origin that keeps the key (it only moves the exchange under TLS).
bool is_same_host_upgrade(const Url& from, const Url& to) {
  return from.scheme() == "http" && to.scheme() == "https" && from.host() == to.host() &&
         !from.port() && !to.port();
}

Response response_of(long status, const Transfer& t, std::optional<std::string> body_error) {
  return Response{static_cast<std::uint16_t>(status), decode_utf8_lossy(t.received),
                  std::move(body_error)};
}

}  // namespace

std::string restate_timeout(std::string_view text, std::chrono::milliseconds elapsed,
                            std::uint64_t received_before) {
  // Replaces the number that follows `after` in text (once) with replacement(number).
  const auto rewrite = [](std::string& out, std::string_view after, auto replacement) {
    const std::size_t at = out.find(after);
    if (at == std::string::npos) return;
    const std::size_t digits = at + after.size();
    std::size_t end = digits;
    std::uint64_t number = 0;
    while (end < out.size() && out[end] >= '0' && out[end] <= '9' && end - digits < 19) {
      number = number * 10 + static_cast<std::uint64_t>(out[end] - '0');
      ++end;
    }
    if (end == digits) return;
    out.replace(digits, end - digits, std::to_string(replacement(number)));
  };
  std::string out(text);
  rewrite(out, " after ",
          [&](std::uint64_t) { return static_cast<std::uint64_t>(elapsed.count()); });
  rewrite(out, " with ", [&](std::uint64_t bytes) { return received_before + bytes; });
  rewrite(out, " out of ", [&](std::uint64_t bytes) { return received_before + bytes; });
  return out;
}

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
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  const auto limit = http.time_limit();

  CurlEasy easy(curl_easy_init());
  if (!easy) return Fail{std::string("out of memory while preparing the request")};
  std::string key_origin = first->origin();
  std::uint64_t received_before = 0;  // body bytes of the hops before this one
  Url url = *std::move(first);
  std::string method = request.method;
  bool with_body = request.body != nullptr;

  for (int redirects = 0;; ++redirects) {
    if (!is_http_scheme(url)) return Fail{unsupported_scheme_text(url.scheme())};
    std::optional<std::chrono::milliseconds> time_left;
    if (limit) {
      time_left =
          *limit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    }
    const Hop hop{url, method, with_body, url.origin() == key_origin, time_left};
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
    if (loop.observer() != nullptr) {
      std::optional<std::string> failure;
      if (*code != CURLE_OK) failure = transfer_error_text(*code, t);
      report_hop(
          loop.observer(), easy.get(),
          {url, method, http.proxies().for_scheme(url.scheme()), t.head_complete ? status : 0,
           redirected ? &*target : nullptr, Clock::now() - hop_started, failure, t.api_key});
    }

    if (*code != CURLE_OK) {
      std::string text = transfer_error_text(*code, t);
      if (*code == CURLE_OPERATION_TIMEDOUT && redirects > 0) {
        // The limit covers the whole exchange, and so does its text.
        const auto elapsed = std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - started);
        text = restate_timeout(text, elapsed, received_before);
      }
      if (*code == CURLE_PEER_FAILED_VERIFICATION) {
        text = with_trust_roots_note(std::move(text), http.trust_roots());
      }
      if (!t.head_complete || redirected) return Fail{std::move(text)};
      return response_of(status, t, std::move(text));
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
