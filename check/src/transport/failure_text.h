// The texts of the failures users meet every day, composed from what the module knows of a failed
// transfer (libcurl's result code, the system's errno, the TLS verify result, the proxy's answer,
// the module's own clock and byte counts), so that they read the same on every libcurl. Rarer
// failures keep libcurl's own text.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wox::check {

// A host and port as the module names them in a text (an IPv6 address without brackets).
struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
};

struct FailureFacts {
  CURLcode code = CURLE_OK;
  int os_error = 0;                      // CURLINFO_OS_ERRNO, else 0
  bool socket_failed = false;            // no socket could be opened; os_error says why
  long verify_result = 0;                // CURLINFO_SSL_VERIFYRESULT (an X509_V_ERR_* code)
  long connect_status = 0;               // CURLINFO_HTTP_CONNECTCODE: the proxy's answer to CONNECT
  Endpoint target;                       // the hop's host and port
  std::optional<Endpoint> proxy;         // the proxy the hop went through, if any
  bool proxy_uses_tls = false;           // an https:// proxy, whose own certificate is verified too
  bool awaits_response_head = false;     // the request went out, the answer's head is not whole
  std::chrono::milliseconds elapsed{0};  // since the request began, by the module's clock
  std::uint64_t received = 0;            // body bytes received, all hops together
  std::optional<std::uint64_t> expected;  // body bytes announced, all hops together
  std::optional<std::uint64_t> missing;   // bytes the announced length still lacked
  std::string_view library_text;          // libcurl's text, for the rarer failures
};

// The failure's text. Never quotes libcurl's wording for the failures it knows.
[[nodiscard]] std::string failure_text(const FailureFacts& facts);

// The text of a timeout, which also ends a wait for a name.
[[nodiscard]] std::string timed_out_text(std::chrono::milliseconds elapsed, std::uint64_t received,
                                         std::optional<std::uint64_t> expected);

[[nodiscard]] std::string could_not_resolve_text(std::string_view host, bool is_proxy);

}  // namespace wox::check
