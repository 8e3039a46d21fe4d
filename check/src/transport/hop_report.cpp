// The texts and figures of the transport's debug events (see hop_report.h).
#include "hop_report.h"

#include <cstdio>

#include "excerpt.h"
#include "trust_roots.h"

namespace wox::check {
namespace {

// Three decimals, so half a second reads "0.500 s".
std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// A failing getinfo reads as 0, so the event still reports a byte count rather than failing.
std::int64_t curl_count(CURL* easy, CURLINFO info) {
  curl_off_t value = 0;
  if (curl_easy_getinfo(easy, info, &value) != CURLE_OK) return 0;
  return static_cast<std::int64_t>(value);
}

// An empty text becomes a figure with no value rather than an empty string.
EventFigure text_or_none(std::string_view name, std::string text) {
  if (text.empty()) return {name, std::monostate{}};
  return {name, std::move(text)};
}

}  // namespace

// The URL's password is redacted first, and then the API key is masked wherever it still appears.
std::string url_for_event(std::string_view href, std::string_view api_key) {
  return mask_secret(redact_url_password(href), api_key);
}

// Builds one debug line and its figures from the hop's outcome and curl's upload and download
// counts. For example, "GET <url>: 302, redirected to <target> in 0.120 s, 0 bytes sent, 512
// received".
void report_hop(CallObserver* observer, CURL* easy, const HopOutcome& hop) {
  report_event(observer, EventTopic::Transport, EventLevel::Debug, [&](CallEvent& event) {
    const std::string url = url_for_event(hop.url.href(), hop.api_key);
    // The proxy URL gets only its password redacted, since no API key is passed for it.
    const std::string proxy = hop.proxy.empty() ? std::string() : url_for_event(hop.proxy, {});
    const std::string target =
        hop.redirect != nullptr ? url_for_event(hop.redirect->href(), hop.api_key) : std::string();
    const double elapsed = std::chrono::duration<double>(hop.elapsed).count();
    const std::int64_t sent = curl_count(easy, CURLINFO_SIZE_UPLOAD_T);
    const std::int64_t received = curl_count(easy, CURLINFO_SIZE_DOWNLOAD_T);

    std::string& text = event.text;
    text.append(hop.method).append(" ").append(url);
    if (!proxy.empty()) text.append(" via proxy ").append(proxy);
    text.append(": ");
    if (hop.status != 0) text.append(std::to_string(hop.status));
    // A status of 0 means no status was read, so the failure follows the colon without a leading
    // comma.
    if (hop.failure) {
      text.append(hop.status != 0 ? ", failed: " : "failed: ");
      text.append(mask_secret(*hop.failure, hop.api_key));
    }
    if (!target.empty()) text.append(", redirected to ").append(target);
    text.append(" in ").append(seconds_text(elapsed));
    text.append(", ").append(std::to_string(sent)).append(" bytes sent, ");
    text.append(std::to_string(received)).append(" received");

    // The status figure stays valueless when no status was read, so it is never reported as 0.
    EventFigure status{"status", std::monostate{}};
    if (hop.status != 0) status.value = static_cast<std::int64_t>(hop.status);
    event.figures = {{"method", std::string(hop.method)},
                     {"url", url},
                     text_or_none("proxy", proxy),
                     std::move(status),
                     text_or_none("location", target),
                     {"elapsed", elapsed},
                     {"bytes_sent", sent},
                     {"bytes_received", received}};
  });
}

// Names where the roots came from, where they were found, and how many certificates they hold.
void report_trust_roots(CallObserver* observer, const EnvironmentSnapshot& environment,
                        const TrustRoots& roots) {
  report_event(observer, EventTopic::Transport, EventLevel::Debug, [&](CallEvent& event) {
    // Either variable set to a non-empty value names the environment as the origin; unset and
    // empty count the same.
    const bool from_environment = !environment.get("SSL_CERT_FILE").value_or("").empty() ||
                                  !environment.get("SSL_CERT_DIR").value_or("").empty();
    const std::string origin = from_environment ? "SSL_CERT_FILE/SSL_CERT_DIR" : "the system store";
    std::string sources;
    for (const std::string& source : roots.sources()) {
      if (!sources.empty()) sources += ", ";
      sources += source;
    }
    const auto count = static_cast<std::int64_t>(roots.certificates_found());
    // A count of 1 reads "1 certificate", and any other count is plural.
    event.text = "trust roots from " + origin + ": " + std::to_string(count) +
                 (count == 1 ? " certificate" : " certificates");
    if (!sources.empty()) event.text += " in " + sources;
    event.figures = {
        {"trust_origin", origin}, text_or_none("trust_sources", sources), {"certificates", count}};
  });
}

}  // namespace wox::check
