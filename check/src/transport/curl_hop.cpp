// libcurl's side of one hop: the options set anew for every hop, the header, body, read, seek and
// TLS callbacks, and the multi handle driven until curl is done with the hop.
#include "curl_hop.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>
#include <span>
#include <variant>

#include "endpoints.h"
#include "event_loop_state.h"
#include "excerpt.h"
#include "failure_text.h"
#include "http_text.h"
#include "process_exit.h"
#include "proxy_config.h"
#include "trust_roots.h"

// The oldest libcurl the transport is written for (cmake/curl.cmake refuses older ones first).
#if LIBCURL_VERSION_NUM < 0x075800
#error "libcurl 7.88.0 or newer is needed"
#endif

namespace wox::check {
namespace {

// Fetch Standard, "request-body-header name": the headers that describe a body, dropped when a
// redirect turns the request into a GET.
bool describes_body(std::string_view name) {
  for (std::string_view body_header :
       {"Content-Type", "Content-Encoding", "Content-Language", "Content-Location"}) {
    if (equals_ignoring_case(name, body_header)) return true;
  }
  return false;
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

// The decoder for the block's Content-Encoding, if it has one.
Result<Ok, std::string> start_decoder(Transfer& t) {
  if (!t.content_encoding) return Ok{};
  auto decoder = ContentDecoder::for_codings(*t.content_encoding);
  if (!decoder) {
    const std::string_view coding =
        std::string_view(decoder.error()).substr(kUndecodableCoding.size());
    return Fail{std::string(kUndecodableCoding) + quote_server_text(coding, t.api_key)};
  }
  t.decoder = std::move(*decoder);
  return Ok{};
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
      // A redirect's body is most likely never read: it is decoded only once it is.
      t.body_held = is_followed_redirect(t.block_status) && t.location.has_value();
      if (!t.body_held) {
        if (auto started = start_decoder(t); !started) return fail(std::move(started).error());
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

// Opens a connection's socket as libcurl would, but keeps the system's reason when it cannot
// (no descriptor left), which libcurl does not report.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& t = *static_cast<Transfer*>(user);
  int type = address->socktype;
#if defined(SOCK_CLOEXEC)
  type |= SOCK_CLOEXEC;
#endif
  const curl_socket_t s = socket(address->family, type, address->protocol);
  if (s == CURL_SOCKET_BAD) {
    t.socket_error = errno;
  } else {
    t.socket_opened = true;
  }
  return s;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  const auto& setup = *static_cast<const TlsSetup*>(user);
  return within_callback(*setup.transfer, CURLE_OUT_OF_MEMORY, [&] {
    return setup.roots->install(ssl_ctx) ? CURLE_OK : CURLE_OUT_OF_MEMORY;
  });
}

}  // namespace

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<Ok, std::string> decode_held_body(Transfer& t) {
  if (!t.body_held) return Ok{};
  t.body_held = false;
  if (auto started = start_decoder(t); !started) return started;
  if (!t.decoder) return Ok{};
  std::string decoded;
  auto fed = t.decoder->feed(t.received, decoded, kMaxResponseBytes);
  if (!fed) {
    if (fed.error() == kBodyTooLarge) decoded.clear();  // nothing of it is used
    t.received = std::move(decoded);
    return fed;
  }
  t.received = std::move(decoded);
  return t.decoder->finish();
}

Result<CurlSlist, std::string> configure_hop(CURL* easy, const HttpClient& http,
                                             const Request& request, const Hop& hop, Transfer& t,
                                             TlsSetup& tls) {
  curl_easy_reset(easy);
  const std::string& proxy = http.proxies().for_scheme(hop.url.scheme());
  t.proxy = proxy;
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
  set(CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  set(CURLOPT_OPENSOCKETDATA, &t);
  set(CURLOPT_RESOLVE, hop.resolved);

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

Result<CURLcode, std::string> drive_hop(EventLoop& loop, CURL* easy, Transfer& t) {
  EventLoopState& state = loop.state();
  CURLM* multi = state.multi();
  if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
    return Fail{std::string(curl_multi_strerror(mc))};
  }
  std::optional<CURLcode> done;
  std::optional<std::string> failure;
  while (!done && !failure) {
    int running = 0;
    CURLMcode performed = CURLM_OK;
    {
      const LibraryStep step;
      performed = curl_multi_perform(multi, &running);
    }
    if (CURLMcode mc = performed; mc != CURLM_OK) {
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
    // No wait outlasts the interval between two interrupt checks (the process's exit is one).
    if (CURLMcode mc = state.wait(kInterruptInterval); mc != CURLM_OK) {
      failure = curl_multi_strerror(mc);
      break;
    }
    if (t.body_paused) {
      // Woken (or timed out) while the body waited for data: let curl ask again.
      t.body_paused = false;
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
  }
  {
    const LibraryStep step;
    curl_multi_remove_handle(multi, easy);
  }
  if (failure) return Fail{std::move(*failure)};
  return *done;
}

std::string transfer_error_text(CURL* easy, CURLcode code, const Transfer& t,
                                const HopAccount& hop) {
  if (t.failure) return *t.failure;
  FailureFacts facts;
  facts.code = code;
  long os_error = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
  facts.socket_failed = t.socket_error != 0 && !t.socket_opened;
  facts.os_error = facts.socket_failed ? t.socket_error : static_cast<int>(os_error);
  curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &facts.verify_result);
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &facts.connect_status);
  long request_bytes = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_bytes);
  facts.awaits_response_head = request_bytes > 0 && !t.head_complete;
  facts.target = hop.route.target;
  facts.proxy = hop.route.proxy;
  facts.proxy_uses_tls = hop.route.proxy_uses_tls;
  facts.elapsed = hop.elapsed;
  curl_off_t received = 0;
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
  facts.received =
      hop.received_before + static_cast<std::uint64_t>(std::max<curl_off_t>(received, 0));
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) {
    facts.expected = hop.received_before + static_cast<std::uint64_t>(length);
    if (length > received) facts.missing = static_cast<std::uint64_t>(length - received);
  }
  // curl quotes a proxy's URL as it was given, password and all.
  const std::string library_text = mask_proxy_password(t.error, t.proxy);
  facts.library_text = library_text;
  // The system's text for errno comes through the C library's message catalogue, whose lock a
  // fork must not copy held: a step of its own.
  const LibraryStep step;
  return failure_text(facts);
}

}  // namespace wox::check
