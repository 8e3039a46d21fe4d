// libcurl beneath the transport: client building, the per-call multi handle with its worker,
// and one request driven to completion with redirects followed here, so that the API key
// never leaves its origin and every hop gets the proxy of its own scheme.
#include "transport.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "content_decoding.h"
#include "endpoints.h"
#include "excerpt.h"
#include "handles.h"
#include "http_text.h"
#include "process_exit.h"
#include "proxy_config.h"
#include "trust_roots.h"
#include "utf8.h"

namespace wox::check {
namespace {

using CurlEasy = std::unique_ptr<CURL, FreeWith<curl_easy_cleanup>>;
using CurlMulti = std::unique_ptr<CURLM, FreeWith<curl_multi_cleanup>>;
using CurlSlist = std::unique_ptr<curl_slist, FreeWith<curl_slist_free_all>>;

constexpr std::string_view kTooManyRedirects = "Maximum (10) redirects followed";
constexpr std::string_view kBodyNotReplayable =
    "the request body cannot be sent again for a redirect";

std::string os_error_text(int error, std::string_view fallback) {
  if (error == 0) return std::string(fallback);
  return system_error_text(error);
}

// The text curl gives for a scheme it was not built or allowed to speak; a URL of any other
// scheme fails with it before anything is sent, whatever curl would guess from its text.
std::string unsupported_scheme_text(std::string_view scheme) {
  std::string text = "Protocol \"";
  text += scheme;
  text += "\" not supported or disabled in libcurl";
  return text;
}

bool is_http_scheme(const Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

// Fetch Standard, "request-body-header name": the headers that describe a body, dropped when a
// redirect turns the request into a GET.
bool describes_body(std::string_view name) {
  for (std::string_view body_header :
       {"Content-Type", "Content-Encoding", "Content-Language", "Content-Location"}) {
    if (equals_ignoring_case(name, body_header)) return true;
  }
  return false;
}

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

// "name: value", or "name;" which is how curl sends a header with an empty value.
std::string header_line(std::string_view name, std::string_view value) {
  std::string line(name);
  if (value.empty()) {
    line += ';';
  } else {
    line += ": ";
    line += value;
  }
  return line;
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks of one hop share with the loop.
struct Transfer {
  BodySource* body = nullptr;
  bool body_paused = false;
  // Why one of our callbacks ended the transfer; it is the request's failure text.
  std::optional<std::string> failure;
  std::string received;
  long block_status = 0;                // status of the header block being read
  bool head_complete = false;           // a final (non-1xx) header block was read whole
  std::optional<std::string> location;  // the Location header of the block being read
  // The Content-Encoding of the block being read, and once its body has begun, its decoder
  // (none for an identity coding).
  std::optional<std::string> content_encoding;
  std::optional<ContentDecoder> decoder;
  bool body_begun = false;
  std::string_view api_key;  // masked where a failure quotes the server's text
  char error[CURL_ERROR_SIZE] = {};
};

// Runs the body of a callback that libcurl calls. No C++ exception may unwind through libcurl's
// C frames: one that escapes ends the transfer (the callback returns `abort`) and its text
// becomes the request's failure.
template <class Result, class Body>
Result within_callback(Transfer& t, Result abort, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    t.failure.emplace("out of memory");
  } catch (const std::exception& e) {
    t.failure.emplace(e.what());
  } catch (...) {
    t.failure.emplace("the transfer failed unexpectedly");
  }
  return abort;
}

// OWS around a header field value (RFC 9110 5.5), and the line's CR LF.
std::string_view trim_field_value(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                            value.back() == '\n')) {
    value.remove_suffix(1);
  }
  return value;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  return within_callback(t, std::size_t{0}, [&] {
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      const std::size_t space = line.find(' ');
      long status = 0;
      for (std::size_t i = space + 1; space != std::string_view::npos && i < line.size() &&
                                      i < space + 4 && line[i] >= '0' && line[i] <= '9';
           ++i) {
        status = status * 10 + (line[i] - '0');
      }
      t.block_status = status;
      t.head_complete = false;
      t.location.reset();
      t.content_encoding.reset();
    } else if (line == "\r\n" || line == "\n") {
      if (t.block_status >= 200) t.head_complete = true;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      const std::string_view name = line.substr(0, colon);
      const std::string_view value = trim_field_value(line.substr(colon + 1));
      if (equals_ignoring_case(name, "Location")) {
        t.location.emplace(value);
      } else if (equals_ignoring_case(name, "Content-Encoding")) {
        // Several fields are one list (RFC 9110 5.3).
        if (t.content_encoding) {
          *t.content_encoding += ", ";
          *t.content_encoding += value;
        } else {
          t.content_encoding.emplace(value);
        }
      }
    }
    return length;
  });
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  return within_callback(t, std::size_t{0}, [&] {
    const auto fail = [&](std::string text) {
      if (text == kBodyTooLarge) std::string().swap(t.received);  // nothing of it is used
      t.failure.emplace(std::move(text));
      return std::size_t{0};
    };
    if (!t.body_begun) {
      t.body_begun = true;
      if (t.content_encoding) {
        auto decoder = ContentDecoder::for_codings(*t.content_encoding);
        if (!decoder) {
          const std::string_view coding =
              std::string_view(decoder.error()).substr(kUndecodableCoding.size());
          return fail(std::string(kUndecodableCoding) + quote_server_text(coding, t.api_key));
        }
        t.decoder = std::move(*decoder);
      }
    }
    if (t.decoder) {
      // The limit applies to the decoded bytes, so a small bomb stops there.
      auto fed = t.decoder->feed(std::string_view(data, length), t.received, kMaxResponseBytes);
      if (!fed) return fail(std::move(fed).error());
      return length;
    }
    if (length > kMaxResponseBytes - t.received.size()) return fail(std::string(kBodyTooLarge));
    t.received.append(data, length);
    return length;
  });
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t capacity = size * count;
  return within_callback(t, std::size_t{CURL_READFUNC_ABORT}, [&] {
    const BodyRead read = t.body->read(std::span<char>(buffer, capacity));
    return std::visit(Overloaded{[&](const BodyBytes& b) -> std::size_t {
                                   if (b.size == 0) {  // nothing to send yet: same as a pause
                                     t.body_paused = true;
                                     return CURL_READFUNC_PAUSE;
                                   }
                                   return std::min(b.size, capacity);
                                 },
                                 [&](const BodyPause&) -> std::size_t {
                                   t.body_paused = true;
                                   return CURL_READFUNC_PAUSE;
                                 },
                                 [](const BodyEnd&) -> std::size_t { return 0; },
                                 [&](const BodyFailed& f) -> std::size_t {
                                   t.failure = f.message;
                                   return CURL_READFUNC_ABORT;
                                 }},
                      read);
  });
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(user);
  return within_callback(t, int{CURL_SEEKFUNC_CANTSEEK}, [&] {
    if (offset == 0 && origin == SEEK_SET && t.body->rewind()) return int{CURL_SEEKFUNC_OK};
    return int{CURL_SEEKFUNC_CANTSEEK};
  });
}

// CURLOPT_SSL_CTX_DATA: the roots to install, and the hop's transfer for a failure's text.
struct TlsSetup {
  const TrustRoots* roots;
  Transfer* transfer;
};

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  const auto& setup = *static_cast<const TlsSetup*>(user);
  return within_callback(*setup.transfer, CURLE_OUT_OF_MEMORY, [&] {
    return setup.roots->install(ssl_ctx) ? CURLE_OK : CURLE_OUT_OF_MEMORY;
  });
}

// One hop of a request: everything set anew, so nothing of the previous hop carries over.
struct Hop {
  const Url& url;
  const std::string& method;
  bool with_body;
  bool with_api_key;
  std::optional<std::chrono::milliseconds> time_left;
};

Result<CurlSlist, std::string> configure(CURL* easy, const HttpClient& http, const Request& request,
                                         const Hop& hop, Transfer& t, TlsSetup& tls) {
  curl_easy_reset(easy);
  const std::string& proxy = http.proxies().for_scheme(hop.url.scheme());
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_ERRORBUFFER, t.error);
  set(CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
  // A name resolution still under way when the call ends is left to finish on its own thread
  // instead of being waited for.
  set(CURLOPT_QUICK_EXIT, 1L);
#endif
  set(CURLOPT_URL, hop.url.href().c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROXY, proxy.c_str());  // "" means no proxy, whatever the environment says
  set(CURLOPT_NOPROXY, http.proxies().no_proxy.c_str());
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // No CA file or directory of curl's own: the roots come only from on_ssl_context.
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
  set(CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
  set(CURLOPT_SSL_CTX_DATA, &tls);
  // libcurl's own connect limit of 300 s applies unless one is set (0 means that default): the
  // largest one it takes stands for none, and the total limit, where there is one, still holds.
  set(CURLOPT_CONNECTTIMEOUT_MS, kNoConnectLimitMs);
  if (hop.time_left)
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(hop.time_left->count(), 1)));
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &t);

  CurlSlist headers;
  const auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) {
      ok = false;
      return;
    }
    static_cast<void>(headers.release());
    headers.reset(grown);
  };
  const bool became_bodiless = request.body != nullptr && !hop.with_body;
  for (const auto& h : request.headers) {
    if (became_bodiless && describes_body(h.name)) continue;
    add_header(header_line(h.name, h.value));
  }
  if (hop.with_api_key && request.api_key) add_header(header_line(kApiKeyHeader, *request.api_key));

  if (hop.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    set(CURLOPT_POST, 1L);
    if (hop.method != "POST") set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    if (hop.with_body) {
      t.body = request.body;
      set(CURLOPT_READFUNCTION, on_read);
      set(CURLOPT_READDATA, &t);
      set(CURLOPT_SEEKFUNCTION, on_seek);
      set(CURLOPT_SEEKDATA, &t);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
      const bool over_tls = hop.url.scheme() == "https";
      set(CURLOPT_UPLOAD_BUFFERSIZE,
          static_cast<long>(over_tls ? kTlsBodyReadBytes : kBodyReadBytes));
      add_header("Transfer-Encoding: chunked");
      add_header("Expect:");
    } else {
      set(CURLOPT_POSTFIELDS, "");
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }
  }
  set(CURLOPT_HTTPHEADER, headers.get());
  if (!ok) return Fail{std::string("out of memory while preparing the request")};
  return headers;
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

// ---------------------------------------------------------------------------------------------
// Client

Result<Ok, std::string> initialize_transport() {
  static std::mutex lock;
  static bool ready = false;  // a failure is not kept: the next call tries again
  const std::lock_guard guard(lock);
  if (ready) return Ok{};
  // OpenSSL would otherwise free its global state in an exit handler, under any call still
  // running on a daemon thread. Too late if Python's ssl module initialised it first: the exit
  // drain covers that order.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return Fail{std::string(curl_easy_strerror(code))};
  }
  register_exit_drain();
  ready = true;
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
                                                  const InterruptCheck& interrupted) {
  if (auto init = initialize_transport(); !init) return Fail{std::move(init).error()};
  auto roots = load_trust_roots(environment, interrupted);
  if (!roots) return Fail{std::move(roots).error()};
  auto proxies = std::make_shared<const ProxyConfig>(proxy_config_from(environment));
  return HttpClient(profile, std::move(*roots), std::move(proxies));
}

WoxApiClient::WoxApiClient(SharedHttpClient http, std::string_view base_url, std::string api_key)
    : base_url_(normalize_base_url(base_url)),
      api_key_(std::move(api_key)),
      http_(std::move(http)) {}

// ---------------------------------------------------------------------------------------------
// Event loop

// What the worker thread shares with the loop. The worker holds its own share, so that a worker
// left behind by a dropped loop still finds it.
class WorkerQueue {
 public:
  std::mutex mutex;
  std::condition_variable ready;   // a task was queued, or the loop is stopping
  std::condition_variable exited;  // the worker has left
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  bool busy = false;  // the worker is inside a task
  bool has_exited = false;
  CURLM* multi = nullptr;  // what wakeup() wakes; null once the loop is going away
  std::optional<std::string> fault;
  std::atomic<bool> stop_flag{false};
};

namespace {

// The worker thread's body.
void work(const std::shared_ptr<WorkerQueue>& queue) {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue->mutex);
      queue->ready.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
      if (queue->stopping) break;
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
      queue->busy = true;
    }
    std::optional<std::string> fault;
    try {
      task();
      task = nullptr;
    } catch (const std::exception& e) {
      fault = std::string("a background task failed: ") + e.what();
    } catch (...) {
      fault = "a background task failed";
    }
    std::lock_guard lock(queue->mutex);
    queue->busy = false;
    if (fault) queue->fault = std::move(fault);
  }
  std::lock_guard lock(queue->mutex);
  queue->has_exited = true;
  queue->exited.notify_all();
}

// How long a dropped loop waits for the worker's current task before leaving it to finish alone.
constexpr std::chrono::milliseconds kWorkerGrace{200};

}  // namespace

void LoopLink::wakeup() const noexcept {
  std::lock_guard lock(queue_->mutex);
  if (queue_->multi != nullptr) curl_multi_wakeup(queue_->multi);
}

bool LoopLink::is_stopping() const noexcept { return queue_->stop_flag.load(); }

class EventLoopState {
 public:
  explicit EventLoopState(InterruptCheck interrupted)
      : queue_(std::make_shared<WorkerQueue>()), interrupted_(std::move(interrupted)) {}
  ~EventLoopState() {
    std::deque<std::function<void()>> unstarted;
    {
      std::lock_guard lock(queue_->mutex);
      queue_->stopping = true;
      queue_->multi = nullptr;
      unstarted.swap(queue_->tasks);
    }
    queue_->stop_flag.store(true);
    queue_->ready.notify_all();
    unstarted.clear();  // outside the lock: a task may own a file, or report when dropped
    if (!worker_.joinable()) return;
    // An idle worker leaves as soon as it runs; one inside a task gets the grace period.
    std::unique_lock lock(queue_->mutex);
    const bool leaves =
        queue_->exited.wait_for(lock, kWorkerGrace, [&] { return queue_->has_exited; }) ||
        !queue_->busy;
    lock.unlock();
    if (leaves) {
      worker_.join();
    } else {
      worker_.detach();  // blocked in a read; it owns what it uses and ends when the read does
    }
  }
  EventLoopState(const EventLoopState&) = delete;
  EventLoopState& operator=(const EventLoopState&) = delete;

  Result<Ok, std::string> start(LoopWorker worker) {
    errno = 0;
    multi_.reset(curl_multi_init());
    if (!multi_) return Fail{os_error_text(errno, "cannot create the transfer multiplexer")};
    queue_->multi = multi_.get();
    if (worker == LoopWorker::None) return Ok{};
    try {
      worker_ = std::thread([queue = queue_] { work(queue); });
    } catch (const std::system_error& e) {
      return Fail{e.code().message()};
    }
    return Ok{};
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->stopping || !worker_.joinable()) return;
      queue_->tasks.push_back(std::move(task));
    }
    queue_->ready.notify_one();
  }

  LoopLink link() const noexcept { return LoopLink(queue_); }
  CURLM* multi() const noexcept { return multi_.get(); }

  bool interrupted() {
    if (was_interrupted_) return true;
    if (process_is_exiting()) {
      was_interrupted_ = true;
      return true;
    }
    if (!interrupted_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_check_ < kInterruptInterval) return false;
    last_check_ = now;
    was_interrupted_ = interrupted_();
    return was_interrupted_;
  }

  std::optional<std::string> worker_fault() {
    std::lock_guard lock(queue_->mutex);
    return queue_->fault;
  }

 private:
  // multi_ first: it is released last, once the worker can no longer wake it.
  CurlMulti multi_;
  std::shared_ptr<WorkerQueue> queue_;
  std::thread worker_;
  InterruptCheck interrupted_;
  std::chrono::steady_clock::time_point last_check_{};
  bool was_interrupted_ = false;
};

EventLoop::EventLoop(std::unique_ptr<EventLoopState> state) noexcept : state_(std::move(state)) {}
EventLoop::~EventLoop() = default;
EventLoop::EventLoop(EventLoop&&) noexcept = default;

void EventLoop::post(std::function<void()> task) { state_->post(std::move(task)); }

LoopLink EventLoop::link() const noexcept { return state_->link(); }

bool EventLoop::interrupted() { return state_->interrupted(); }

Result<EventLoop, std::string> build_event_loop(InterruptCheck interrupted, LoopWorker worker) {
  if (auto init = initialize_transport(); !init) return Fail{std::move(init).error()};
  auto state = std::make_unique<EventLoopState>(std::move(interrupted));
  if (auto started = state->start(worker); !started) return Fail{std::move(started).error()};
  return EventLoop(std::move(state));
}

// ---------------------------------------------------------------------------------------------
// One request

namespace {

// Runs one hop on the loop until curl is done with it. The error is a failure of the loop
// itself, not of the transfer, or kInterrupted.
Result<CURLcode, std::string> drive(EventLoop& loop, CURL* easy, Transfer& t) {
  EventLoopState& state = loop.state();
  CURLM* multi = state.multi();
  if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
    return Fail{std::string(curl_multi_strerror(mc))};
  }
  // No wait outlasts the interval between two interrupt checks (the process's exit is one).
  const int wait_ms = static_cast<int>(kInterruptInterval.count());
  std::optional<CURLcode> done;
  std::optional<std::string> failure;
  while (!done && !failure) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
      failure = curl_multi_strerror(mc);
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) done = msg->data.result;
    }
    if (done) break;
    if (auto fault = state.worker_fault()) {
      failure = std::move(*fault);
      break;
    }
    if (loop.interrupted()) {
      failure = std::string(kInterrupted);
      break;
    }
    if (CURLMcode mc = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr); mc != CURLM_OK) {
      failure = curl_multi_strerror(mc);
      break;
    }
    if (t.body_paused) {
      // Woken (or timed out) while the body waited for data: let curl ask again.
      t.body_paused = false;
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
  }
  curl_multi_remove_handle(multi, easy);
  if (failure) return Fail{std::move(*failure)};
  return *done;
}

std::string transfer_error_text(CURLcode code, const Transfer& t) {
  if (t.failure) return *t.failure;
  if (t.error[0] != '\0') return std::string(t.error);
  return std::string(curl_easy_strerror(code));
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
    auto headers = configure(easy.get(), http, request, hop, t, tls);
    if (!headers) return Fail{std::move(headers).error()};
    auto code = drive(loop, easy.get(), t);
    if (!code) return Fail{std::move(code).error()};

    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // RFC 9110 10.2.2: the Location is a reference, resolved against the URL it answered.
    std::optional<Url> target;
    if (is_followed_redirect(status) && t.location) {
      if (auto resolved = resolve_url(*t.location, url)) target = *std::move(resolved);
    }
    const bool redirected = target.has_value();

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
