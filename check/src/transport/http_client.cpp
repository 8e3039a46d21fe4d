// Building the HTTP client: libcurl's and OpenSSL's global set-up, the trust roots and the proxies
// read from the call's copy of the environment.
#include "http_client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "call_context.h"
#include "hop_report.h"
#include "process_exit.h"
#include "proxy_config.h"
#include "trust_roots.h"

namespace wox::check {
namespace {

// Held only while the set-up runs. A child forked meanwhile would inherit it held by a thread it
// does not have, so a fork waits for the set-up to finish.
std::mutex setup_lock;
std::atomic<bool> ready{false};  // a failure is not kept: the next call tries again

void lock_setup() noexcept { setup_lock.lock(); }
void unlock_setup() noexcept { setup_lock.unlock(); }
[[maybe_unused]] const int kForkHandlers = pthread_atfork(lock_setup, unlock_setup, unlock_setup);

}  // namespace

Result<Ok, std::string> initialize_transport() {
  if (ready.load(std::memory_order_acquire)) return Ok{};
  const std::lock_guard guard(setup_lock);
  if (ready.load(std::memory_order_relaxed)) return Ok{};
  // OpenSSL would otherwise free its global state in an exit handler, under any call still
  // running on a daemon thread. Too late if Python's ssl module initialised it first: the exit
  // drain covers that order.
  std::uint64_t openssl_options = OPENSSL_INIT_NO_ATEXIT;
#ifdef WOX_OPENSSL_WITHOUT_CONFIG
  // An OpenSSL of the module's own (a wheel's) never reads the host's openssl.cnf, which belongs
  // to the host's OpenSSL and may name a provider module to load. Settled before libcurl's own
  // set-up asks for the file.
  openssl_options |= OPENSSL_INIT_NO_LOAD_CONFIG;
#endif
  OPENSSL_init_crypto(openssl_options, nullptr);
  if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return Fail{std::string(curl_easy_strerror(code))};
  }
  register_exit_drain();
  ready.store(true, std::memory_order_release);
  return Ok{};
}

HttpClient::HttpClient(Profile profile, std::shared_ptr<const TrustRoots> roots,
                       std::shared_ptr<const ProxyConfig> proxies)
    : profile_(profile), roots_(std::move(roots)), proxies_(std::move(proxies)) {}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;

std::optional<std::chrono::milliseconds> HttpClient::time_limit() const noexcept {
  switch (profile_) {
    case Profile::Identity: return kIdentityTimeLimit;
    case Profile::Drc: return std::nullopt;
  }
  return std::nullopt;
}

Result<HttpClient, std::string> build_http_client(Profile profile,
                                                  const EnvironmentSnapshot& environment,
                                                  const InterruptCheck& interrupted,
                                                  CallObserver* observer) {
  if (auto init = initialize_transport(); !init) return Fail{std::move(init).error()};
  auto roots = load_trust_roots(environment, interrupted);
  if (!roots) return Fail{std::move(roots).error()};
  report_trust_roots(observer, environment, **roots);
  auto proxies = std::make_shared<const ProxyConfig>(proxy_config_from(environment));
  return HttpClient(profile, std::move(*roots), std::move(proxies));
}

}  // namespace wox::check
