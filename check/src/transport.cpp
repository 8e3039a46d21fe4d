// libcurl beneath the transport: client building, the per-call multi handle with its worker,
// and one request driven to completion with redirects followed here, so that the API key
// never leaves its origin and every hop gets the proxy of its own scheme.
#include "transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "handles.h"
#include "proxy_config.h"
#include "trust_roots.h"

namespace wox::check {
namespace {

using CurlEasy = std::unique_ptr<CURL, FreeWith<curl_easy_cleanup>>;
using CurlMulti = std::unique_ptr<CURLM, FreeWith<curl_multi_cleanup>>;
using CurlSlist = std::unique_ptr<curl_slist, FreeWith<curl_slist_free_all>>;
using CurlUrl = std::unique_ptr<CURLU, FreeWith<curl_url_cleanup>>;
using CurlText = std::unique_ptr<char, FreeWith<curl_free>>;

constexpr std::string_view kTooManyRedirects = "Maximum (10) redirects followed";
constexpr std::string_view kBodyNotReplayable =
    "the request body cannot be sent again for a redirect";

Result<Ok, std::string> init_curl_once() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) return Fail{std::string(curl_easy_strerror(code))};
  return Ok{};
}

std::string os_error_text(int error, std::string_view fallback) {
  if (error == 0) return std::string(fallback);
  return std::generic_category().message(error);
}

// Scheme, host and port, as a redirect's target is compared with the request's.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  CurlUrl handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
    CurlText owned(text);
    std::string value(text);
    std::transform(value.begin(), value.end(), value.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    });
    return value;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{std::move(*scheme), std::move(*host), std::move(*port)};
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
  std::optional<std::string> body_failure;
  std::string received;
  long block_status = 0;      // status of the header block being read
  bool head_complete = false;  // a final (non-1xx) header block was read whole
  char error[CURL_ERROR_SIZE] = {};
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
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
  } else if (line == "\r\n" || line == "\n") {
    if (t.block_status >= 200) t.head_complete = true;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.received.append(data, size * count);
  return size * count;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t capacity = size * count;
  const BodyRead read = t.body->read(std::span<char>(buffer, capacity));
  return std::visit(
      Overloaded{[&](const BodyBytes& b) -> std::size_t {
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
                   t.body_failure = f.message;
                   return CURL_READFUNC_ABORT;
                 }},
      read);
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(user);
  if (offset == 0 && origin == SEEK_SET && t.body->rewind()) return CURL_SEEKFUNC_OK;
  return CURL_SEEKFUNC_CANTSEEK;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  const auto* roots = static_cast<const TrustRoots*>(user);
  return roots->install(ssl_ctx) ? CURLE_OK : CURLE_OUT_OF_MEMORY;
}

// One hop of a request: everything set anew, so nothing of the previous hop carries over.
struct Hop {
  const std::string& url;
  const std::string& method;
  bool with_body;
  bool with_api_key;
  std::optional<std::chrono::milliseconds> time_left;
};

Result<CurlSlist, std::string> configure(CURL* easy, const HttpClient& http, const Request& request,
                                         const Hop& hop, Transfer& t) {
  curl_easy_reset(easy);
  const auto origin = origin_of(hop.url);
  const std::string& proxy = http.proxies().for_scheme(origin ? origin->scheme : "");
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_ERRORBUFFER, t.error);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, hop.url.c_str());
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
  set(CURLOPT_SSL_CTX_DATA, const_cast<TrustRoots*>(&http.trust_roots()));
  if (hop.time_left) set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(
                                                   hop.time_left->count(), 1)));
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
  for (const auto& h : request.headers) add_header(header_line(h.name, h.value));
  if (hop.with_api_key && request.api_key) add_header(header_line("x-api-key", *request.api_key));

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

// ---------------------------------------------------------------------------------------------
// Client

HttpClient::HttpClient(Profile profile, std::shared_ptr<const TrustRoots> roots,
                       std::shared_ptr<const ProxyConfig> proxies)
    : profile_(profile), roots_(std::move(roots)), proxies_(std::move(proxies)) {}

HttpClient::~HttpClient() = default;

std::optional<std::chrono::milliseconds> HttpClient::time_limit() const noexcept {
  switch (profile_) {
    case Profile::Identity: return kIdentityTimeLimit;
    case Profile::Drc: return std::nullopt;
  }
  return std::nullopt;
}

Result<SharedHttpClient, std::string> build_http_client(Profile profile) {
  if (auto init = init_curl_once(); !init) return Fail{std::move(init).error()};
  auto roots = load_trust_roots();
  if (!roots) return Fail{std::move(roots).error()};
  auto proxies = std::make_shared<const ProxyConfig>(proxy_config_from_environment());
  return std::make_shared<const HttpClient>(profile, std::move(*roots), std::move(proxies));
}

WoxApiClient::WoxApiClient(SharedHttpClient http, std::string base_url, std::string api_key)
    : base_url_(normalize_base_url(base_url)),
      api_key_(std::move(api_key)),
      http_(std::move(http)) {}

// ---------------------------------------------------------------------------------------------
// Event loop

class EventLoopState {
 public:
  EventLoopState() = default;
  ~EventLoopState() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_flag_.store(true);
    ready_.notify_all();
    if (worker_.joinable()) worker_.join();
  }
  EventLoopState(const EventLoopState&) = delete;
  EventLoopState& operator=(const EventLoopState&) = delete;

  Result<Ok, std::string> start() {
    errno = 0;
    multi_.reset(curl_multi_init());
    if (!multi_) return Fail{os_error_text(errno, "cannot create the transfer multiplexer")};
    try {
      worker_ = std::thread([this] { work(); });
    } catch (const std::system_error& e) {
      return Fail{e.code().message()};
    }
    return Ok{};
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

  bool is_stopping() const noexcept { return stop_flag_.load(); }
  CURLM* multi() const noexcept { return multi_.get(); }

  std::optional<std::string> worker_fault() {
    std::lock_guard lock(mutex_);
    return fault_;
  }

 private:
  void work() {
    while (true) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      try {
        task();
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        fault_ = std::string("a background task failed: ") + e.what();
      } catch (...) {
        std::lock_guard lock(mutex_);
        fault_ = "a background task failed";
      }
    }
  }

  // multi_ first: it is released last, after the worker has stopped.
  CurlMulti multi_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::optional<std::string> fault_;
  std::atomic<bool> stop_flag_{false};
  std::thread worker_;
};

EventLoop::EventLoop(std::unique_ptr<EventLoopState> state) noexcept : state_(std::move(state)) {}
EventLoop::~EventLoop() = default;

void EventLoop::post(std::function<void()> task) { state_->post(std::move(task)); }

void EventLoop::wakeup() noexcept { curl_multi_wakeup(state_->multi()); }

bool EventLoop::is_stopping() const noexcept { return state_->is_stopping(); }

Result<std::unique_ptr<EventLoop>, std::string> build_event_loop() {
  if (auto init = init_curl_once(); !init) return Fail{std::move(init).error()};
  auto state = std::make_unique<EventLoopState>();
  if (auto started = state->start(); !started) return Fail{std::move(started).error()};
  return std::make_unique<EventLoop>(std::move(state));
}

// ---------------------------------------------------------------------------------------------
// One request

namespace {

// Runs one hop on the loop until curl is done with it. The error is a failure of the loop
// itself, not of the transfer.
Result<CURLcode, std::string> drive(EventLoopState& loop, CURL* easy, Transfer& t) {
  CURLM* multi = loop.multi();
  if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
    return Fail{std::string(curl_multi_strerror(mc))};
  }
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
    if (auto fault = loop.worker_fault()) {
      failure = std::move(*fault);
      break;
    }
    if (CURLMcode mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr); mc != CURLM_OK) {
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
  if (t.body_failure) return *t.body_failure;
  if (t.error[0] != '\0') return std::string(t.error);
  return std::string(curl_easy_strerror(code));
}

}  // namespace

Result<Response, std::string> run_request(EventLoop& loop, const HttpClient& http,
                                          const Request& request) {
  for (const auto& h : request.headers) {
    if (auto checked = check_header_value(h.name, h.value); !checked) {
      return Fail{std::move(checked).error()};
    }
  }
  if (request.api_key) {
    if (auto checked = check_header_value("x-api-key", *request.api_key); !checked) {
      return Fail{std::move(checked).error()};
    }
  }
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  const auto limit = http.time_limit();

  CurlEasy easy(curl_easy_init());
  if (!easy) return Fail{std::string("out of memory while preparing the request")};
  const auto key_origin = origin_of(request.url);
  std::string url = request.url;
  std::string method = request.method;
  bool with_body = request.body != nullptr;

  for (int redirects = 0;; ++redirects) {
    const auto hop_origin = origin_of(url);
    std::optional<std::chrono::milliseconds> time_left;
    if (limit) {
      time_left = *limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                               Clock::now() - started);
    }
    const Hop hop{url, method, with_body, key_origin && hop_origin && *key_origin == *hop_origin,
                  time_left};
    Transfer t;
    auto headers = configure(easy.get(), http, request, hop, t);
    if (!headers) return Fail{std::move(headers).error()};
    auto code = drive(loop.state(), easy.get(), t);
    if (!code) return Fail{std::move(code).error()};

    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    const char* location = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location);
    const bool redirected = is_followed_redirect(status) && location != nullptr;

    if (*code != CURLE_OK) {
      std::string text = transfer_error_text(*code, t);
      if (!t.head_complete || redirected) return Fail{std::move(text)};
      return Response{static_cast<std::uint16_t>(status), decode_utf8_lossy(t.received),
                      std::move(text)};
    }
    if (!redirected) {
      return Response{static_cast<std::uint16_t>(status), decode_utf8_lossy(t.received),
                      std::nullopt};
    }
    const bool keeps_body = with_body && (status == 307 || status == 308);
    if (keeps_body && request.stop_at_redirects_needing_body) {
      return Response{static_cast<std::uint16_t>(status), decode_utf8_lossy(t.received),
                      std::nullopt};
    }
    if (redirects == kMaxRedirects) return Fail{std::string(kTooManyRedirects)};
    if (keeps_body && !request.body->rewind()) return Fail{std::string(kBodyNotReplayable)};
    // RFC 9110 15.4: 303 turns into GET; 301 and 302 turn a POST into GET, as browsers do.
    if ((status == 303 && method != "HEAD") ||
        ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      with_body = false;
    }
    url = location;
  }
}

}  // namespace wox::check
