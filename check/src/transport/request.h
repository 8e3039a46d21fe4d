// One HTTP request sent to its final response on a call's event loop: the request and response
// records, the streamed request body, and the redirects followed on the way. What a request means
// (paths, statuses, bodies) is left to the endpoints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "event_loop.h"
#include "http_client.h"
#include "result.h"

namespace wox::check {

// Redirects followed in a row before the request fails.
inline constexpr int kMaxRedirects = 10;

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
// socket write. Each chunk costs a pass through libcurl's transfer loop, two polls, a wake-up of
// the worker and a write, whatever its size: 512 KiB sent 1 GiB over http 6 to 9% faster than
// 256 KiB, and 384 KiB a third as much faster (bench/bench_upload.py's sink, paired run by run).
// Over TLS a smaller one, libcurl's default, so that encrypting one chunk (four full records)
// overlaps the file reads of the next instead of waiting for four times as many.
inline constexpr std::size_t kBodyReadBytes = std::size_t{512} * 1024;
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

}  // namespace wox::check
