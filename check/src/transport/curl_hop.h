// One hop of a request on libcurl: the easy handle's options, the callbacks that read the answer
// and stream the body, and the hop driven on the event loop to its end. Which hops there are, and
// what each one sends, is left to the request.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "content_decoding.h"
#include "event_loop.h"
#include "handles.h"
#include "hop_route.h"
#include "http_client.h"
#include "request.h"
#include "result.h"
#include "url.h"

namespace wox::check {

using CurlEasy = std::unique_ptr<CURL, FreeWith<curl_easy_cleanup>>;
using CurlSlist = std::unique_ptr<curl_slist, FreeWith<curl_slist_free_all>>;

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
  // A redirect's body, kept as it came until decode_held_body: it is decoded only if read.
  bool body_held = false;
  std::string_view api_key;  // masked where a failure quotes the server's text
  // Why the last socket could not be opened, and whether any was: the system says which.
  int socket_error = 0;
  bool socket_opened = false;
  std::string_view proxy;  // the hop's proxy URL: its password is masked in curl's texts
  char error[CURL_ERROR_SIZE] = {};
};

// CURLOPT_SSL_CTX_DATA: the roots to install, and the hop's transfer for a failure's text.
struct TlsSetup {
  const TrustRoots* roots;
  Transfer* transfer;
};

// One hop of a request: everything set anew, so nothing of the previous hop carries over.
struct Hop {
  const Url& url;
  const std::string& method;
  bool with_body;
  bool with_api_key;
  std::optional<std::chrono::milliseconds> time_left;
  // The addresses of the names libcurl would otherwise resolve itself (CURLOPT_RESOLVE).
  const curl_slist* resolved = nullptr;
};

// Sets the easy handle up for one hop, from scratch: the URL, the proxy of the hop's scheme, TLS
// with the client's roots only, the profile's time left, the headers and the body. Returns the
// header list, which must outlive the transfer; fails only when memory runs out.
[[nodiscard]] Result<CurlSlist, std::string> configure_hop(CURL* easy, const HttpClient& http,
                                                           const Request& request, const Hop& hop,
                                                           Transfer& t, TlsSetup& tls);

// RFC 9110 15.4: the statuses whose Location the request follows.
bool is_followed_redirect(long status);

// Decodes a body held back as a redirect's, once the request reads it after all. Fails as the
// decoder does; the body is then what was decoded before the failure.
[[nodiscard]] Result<Ok, std::string> decode_held_body(Transfer& t);

// Runs one hop on the loop until curl is done with it. The error is a failure of the loop
// itself, not of the transfer, or kInterrupted.
[[nodiscard]] Result<CURLcode, std::string> drive_hop(EventLoop& loop, CURL* easy, Transfer& t);

// What the request knows of a hop beyond the easy handle, for a failure's text.
struct HopAccount {
  const HopRoute& route;
  std::chrono::milliseconds elapsed;  // since the request began
  std::uint64_t received_before;      // body bytes of the hops before
};

// The text of a failed transfer: our callbacks' reason, else the module's text for the failure.
std::string transfer_error_text(CURL* easy, CURLcode code, const Transfer& t,
                                const HopAccount& hop);

}  // namespace wox::check
