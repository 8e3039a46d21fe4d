// The transport's debug events for a listener of the call: each hop of a request as it ends, and
// where the client's trust roots came from. Words and figures only; no key, no password.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "call_events.h"
#include "environment.h"
#include "url.h"

namespace wox::check {

class TrustRoots;

// One hop as it ended. `failure` is the transfer's failure text, if it failed.
struct HopOutcome {
  const Url& url;
  std::string_view method;
  std::string_view proxy;  // the proxy configured for the hop's scheme, empty for none
  long status = 0;         // 0: no head arrived
  const Url* redirect = nullptr;
  std::chrono::steady_clock::duration elapsed{};
  std::optional<std::string_view> failure;
  std::string_view api_key;  // masked wherever a text of the hop holds it
};

// Reports the hop, with the byte counts curl kept for it, when the observer wants it.
void report_hop(CallObserver* observer, CURL* easy, const HopOutcome& hop);

// Reports where the roots came from (SSL_CERT_FILE and SSL_CERT_DIR, or the system store, and
// which files or folders) and how many certificates they hold, when the observer wants it;
// counting splits every text kept, so it is done only then.
void report_trust_roots(CallObserver* observer, const EnvironmentSnapshot& environment,
                        const TrustRoots& roots);

// A URL as an event shows it: its password as "***" and the key masked.
std::string url_for_event(std::string_view href, std::string_view api_key);

}  // namespace wox::check
