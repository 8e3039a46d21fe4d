// The per-call HTTP transport of the service client: the HTTP client (profile, trust roots,
// proxies), the event loop that runs one request to completion on the calling thread, and
// WoxApiClient. What a request means (paths, statuses, bodies) is left to the endpoints.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "environment.h"
#include "result.h"
#include "url.h"

namespace wox::check {

// ---------------------------------------------------------------------------------------------
// HTTP client

enum class Profile {
  Identity,  // total limit of 10 s per request: connect, TLS, head and the whole body
  Drc,       // no time limit of any kind
};

// The total time limit of the identity profile.
inline constexpr std::chrono::milliseconds kIdentityTimeLimit{10'000};
// The connect limit handed to libcurl in both profiles: the largest it takes, since 0 would mean
// its default of 300 s. Neither profile has a connect-only limit.
inline constexpr long kNoConnectLimitMs = std::numeric_limits<long>::max();
// Redirects followed in a row before the request fails.
inline constexpr int kMaxRedirects = 10;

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
// of the environment; `interrupted` (an InterruptCheck, below) may stop the loading. Fails with
// a one-line description, e.g. when certificates were found but none is usable.
[[nodiscard]] Result<HttpClient, std::string> build_http_client(
    Profile profile, const EnvironmentSnapshot& environment,
    const std::function<bool()>& interrupted = {});

// ---------------------------------------------------------------------------------------------
// Base URL and the service client record

// The text with every trailing "/" removed; nothing else is touched. Never fails.
std::string normalize_base_url(std::string_view text);

// What a DRC upload needs to reach the service: base URL (never ending in "/"), API key (may be
// empty: the upload then fails without sending) and one share of the HTTP client.
class WoxApiClient {
 public:
  // Stores normalize_base_url(base_url), the only normalisation of a DRC call's base URL; the
  // key is not looked at.
  WoxApiClient(SharedHttpClient http, std::string_view base_url, std::string api_key);

  const std::string& base_url() const noexcept { return base_url_; }
  const std::string& api_key() const noexcept { return api_key_; }
  const HttpClient& http() const noexcept { return *http_; }

 private:
  std::string base_url_;
  std::string api_key_;
  SharedHttpClient http_;
};

// ---------------------------------------------------------------------------------------------
// Event loop

class EventLoopState;  // the curl multi handle, its wakeup and the worker (transport.cpp)
class WorkerQueue;     // what the worker shares with the loop (transport.cpp)

// Asked on the loop's thread while the loop waits (for the network, or for the worker to open a
// file), and while a client loads its trust roots; true ends the wait, and the request (or the
// client) fails with kInterrupted. Lets the caller stop a call that has no time limit, for
// instance when the user presses Ctrl-C.
using InterruptCheck = std::function<bool()>;
// The check is asked at most this often, and a wait lasts at most this long between two asks.
inline constexpr std::chrono::milliseconds kInterruptInterval{100};
inline constexpr std::string_view kInterrupted = "interrupted";

// What a network call takes from the process around it, fixed before the call starts: a copy
// of the environment (the only one the call reads), and the check that may interrupt it.
struct CallContext {
  EnvironmentSnapshot environment;
  InterruptCheck interrupted;
};

// What a worker task keeps of its loop. It stays valid after the loop is gone: waking then does
// nothing, and is_stopping() says true.
class LoopLink {
 public:
  explicit LoopLink(std::shared_ptr<WorkerQueue> queue) noexcept : queue_(std::move(queue)) {}
  // Wakes the loop's wait (for example after the worker has filled a paused body's buffer): a
  // paused request body is then read again. Thread-safe, cheap, never blocks for long.
  void wakeup() const noexcept;
  // True once the loop is being dropped; a long worker task should return when it sees this.
  bool is_stopping() const noexcept;

 private:
  std::shared_ptr<WorkerQueue> queue_;
};

// One call's loop: a curl multi handle driven only by the thread that calls run_request, and,
// unless built without, one worker thread for blocking file work. Dropping the loop ends every
// connection it opened, discards the tasks not yet started and waits for the worker's current
// task, though not for long: a task blocked in a read (a pipe whose writer is silent, a stalled
// file system) is left to finish on its own, which is safe because tasks own what they use and
// reach the loop only through a LoopLink. Drop the loop before the HttpClient it ran requests
// for. Movable until something (a body stream, a request) holds a reference to it.
class EventLoop {
 public:
  explicit EventLoop(std::unique_ptr<EventLoopState> state) noexcept;
  ~EventLoop();
  EventLoop(EventLoop&&) noexcept;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  EventLoop& operator=(EventLoop&&) = delete;

  // Queues a task for the worker thread; tasks run one at a time, in order. On a loop without a
  // worker (LoopWorker::None) the task is dropped unrun. Thread-safe.
  void post(std::function<void()> task);
  // What a task keeps to wake the loop or to see it stopping.
  LoopLink link() const noexcept;
  // The interrupt check, asked at most once per kInterruptInterval; once it has said true, true
  // from then on. False when the loop has no check. Loop thread only.
  bool interrupted();

  EventLoopState& state() noexcept { return *state_; }

 private:
  std::unique_ptr<EventLoopState> state_;
};

// Whether a loop has the worker thread for blocking file work. A call that reads no file goes
// without: starting and joining a thread is a good part of a short request's cost.
enum class LoopWorker {
  Started,  // post() runs tasks on the worker
  None,     // post() drops its task unrun
};

// Builds the loop and starts its worker, if it has one; `interrupted` may be empty. Fails with the
// operating system's description.
[[nodiscard]] Result<EventLoop, std::string> build_event_loop(
    InterruptCheck interrupted = {}, LoopWorker worker = LoopWorker::Started);

// ---------------------------------------------------------------------------------------------
// One request

// A read of a streamed request body.
struct BodyBytes {
  std::size_t size;  // 1 to the size of the buffer offered
};
struct BodyPause {};  // nothing ready yet: read again after the next EventLoop::wakeup()
struct BodyEnd {};    // the body is complete
struct BodyFailed {
  std::string message;  // the request fails with this text
};
using BodyRead = std::variant<BodyBytes, BodyPause, BodyEnd, BodyFailed>;

// The buffer a body read fills, less the chunk's framing: each read becomes one chunk, and so one
// socket write. Over TLS a smaller one, libcurl's default, so that encrypting one chunk (four full
// records) overlaps the file reads of the next instead of waiting for four times as many.
inline constexpr std::size_t kBodyReadBytes = std::size_t{256} * 1024;
inline constexpr std::size_t kTlsBodyReadBytes = std::size_t{64} * 1024;

// A request body of unknown length, sent with chunked transfer coding and without
// "Expect: 100-continue". read() is called only on the loop's thread.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Copies up to out.size() bytes into out.
  virtual BodyRead read(std::span<char> out) = 0;
  // Starts the body over for a redirect that needs it again; false when it cannot.
  virtual bool rewind() { return false; }
};

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  // Any other scheme than http and https fails the request before anything is sent.
  std::string url;
  // Sent on every hop, redirects included, except that the headers describing a body
  // (Content-Type, Content-Encoding, Content-Language, Content-Location) are dropped once a
  // redirect has turned the request into a GET. Values holding a control character (below 0x20
  // but tab, or 0x7F) fail the request before anything is sent.
  std::vector<Header> headers;
  // Sent as "x-api-key" only while the request is at the origin (scheme, host, port) of `url`;
  // a redirect to another origin goes without it, except one from http to https on the same host
  // with default ports, whose origin then takes the key's place. Checked like the header values;
  // never appears in any error text.
  std::optional<std::string> api_key;
  // Streamed body, or null for none. Must outlive run_request.
  BodySource* body = nullptr;
  // A redirect that would need the body again (307 or 308 with a body) is not followed: its
  // answer is the response. When false, the body is rewound instead, and the request fails if
  // it cannot be.
  bool stop_at_redirects_needing_body = true;
};

// The largest response body read; a longer one fails the body read with kBodyTooLarge.
inline constexpr std::size_t kMaxResponseBytes = std::size_t{16} * 1024 * 1024;
inline constexpr std::string_view kBodyTooLarge = "response body larger than 16 MiB";

// A response head arrived. `body` is the body as UTF-8 (invalid sequences replaced by U+FFFD).
// When reading the body failed, `body_error` holds the failure's text and `body` what came (or
// nothing, for a body over kMaxResponseBytes).
struct Response {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> body_error;
};

// Sends the request on the loop from the calling thread and waits for the final response
// (redirects followed, at most kMaxRedirects in a row, http and https only; each Location is
// resolved against the URL it answered by the URL Standard). The error is the text of a failure
// before any final response head arrived: a scheme other than http or https, an invalid header
// value, name resolution, connection, TLS verification, the profile's time limit, too many
// redirects, the body source's own failure, or kInterrupted.
[[nodiscard]] Result<Response, std::string> run_request(EventLoop& loop, const HttpClient& http,
                                                        const Request& request);

// A timeout's text from libcurl, which counts only the hop it ended, restated for the whole
// exchange: the milliseconds after "after" become `elapsed`, and the byte counts after "with" and
// "out of" grow by the body bytes of the hops before. Other texts come back unchanged.
[[nodiscard]] std::string restate_timeout(std::string_view text, std::chrono::milliseconds elapsed,
                                          std::uint64_t received_before);

}  // namespace wox::check
