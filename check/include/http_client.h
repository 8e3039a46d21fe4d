// The HTTP client of the service calls: its profile (time limits), the trust roots and the proxies,
// fixed when built and shared by the requests of one call; and libcurl's once-per-process set-up.
#pragma once

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "call_events.h"
#include "environment.h"
#include "result.h"

namespace wox::check {

enum class Profile {
  Identity,  // total limit of 10 s per request: connect, TLS, head and the whole body
  Drc,       // no time limit of any kind
};

// The total time limit of the identity profile.
inline constexpr std::chrono::milliseconds kIdentityTimeLimit{10'000};
// The connect limit handed to libcurl in both profiles: the largest it takes, since 0 would mean
// its default of 300 s. Neither profile has a connect-only limit.
inline constexpr long kNoConnectLimitMs = std::numeric_limits<long>::max();

class TrustRoots;    // trust_roots.h: the certificates a server chain may end in
struct ProxyConfig;  // proxy_config.h: the proxies resolved from the environment

// Everything a request needs besides its own data, fixed when built. Immutable once built, so
// one client may be shared (by WoxApiClient and the request it sends) without locking.
class HttpClient {
 public:
  HttpClient(Profile profile, std::shared_ptr<const TrustRoots> roots,
             std::shared_ptr<const ProxyConfig> proxies);
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  HttpClient& operator=(HttpClient&&) = delete;

  // The total limit per request, absent for no limit.
  std::optional<std::chrono::milliseconds> time_limit() const noexcept;
  const TrustRoots& trust_roots() const noexcept { return *roots_; }
  const ProxyConfig& proxies() const noexcept { return *proxies_; }

 private:
  Profile profile_;
  std::shared_ptr<const TrustRoots> roots_;
  std::shared_ptr<const ProxyConfig> proxies_;
};

using SharedHttpClient = std::shared_ptr<const HttpClient>;

// libcurl's global set-up, and with it OpenSSL's, once per process once it has succeeded; a
// failure is tried again by the next call. It reads the environment (OpenSSL's configuration,
// for one), so callers that share the process with code changing the environment run it where
// that code cannot run meanwhile.
[[nodiscard]] Result<Ok, std::string> initialize_transport();

// Builds a client in the given profile: loads the trust roots (SSL_CERT_FILE / SSL_CERT_DIR,
// else the operating system's store) and resolves the proxy variables, both from the given copy
// of the environment; `interrupted` (an InterruptCheck, call_context.h) may stop the loading, and
// `observer`, when it wants the transport's debug events, is told where the roots came from and
// how many there are. Fails with a one-line description, e.g. when certificates were found but
// none is usable.
[[nodiscard]] Result<HttpClient, std::string> build_http_client(
    Profile profile, const EnvironmentSnapshot& environment,
    const std::function<bool()>& interrupted = {}, CallObserver* observer = nullptr);

}  // namespace wox::check
