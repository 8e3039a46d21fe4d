// The API-key verification request: one GET of the account document, its answer sorted into a
// success (the document) or one of five failures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api_key_info.h"
#include "event_loop.h"
#include "http_client.h"
#include "json_value.h"
#include "request.h"
#include "result.h"

namespace wox::check::identity {

struct VerifySuccess {
  std::optional<ApiKeyInfo> info;  // absent when the document is not an account record
  json::JsonValue raw;             // the whole document, as parsed
};

struct ClientError {  // a status from 400 to 499
  std::uint16_t status;
  std::string message;
};
struct HttpError {  // any other status outside 200 to 299, or a 2xx whose body failed
  std::uint16_t status;
  std::string message;
};
struct Detail {  // a 2xx JSON object with a "detail" member
  std::string message;
};
struct Network {  // no response
  std::string message;
};
struct Decode {  // a 2xx body that is not one JSON document
  std::string message;
};
using VerifyError = std::variant<ClientError, HttpError, Detail, Network, Decode>;

// Sorts the body of a 2xx answer: Decode when it is not one JSON document, Detail when it is an
// object with a "detail" member (its string, else its compact JSON text), otherwise the
// document with its account record. The messages are whole, as the body gave them.
Result<VerifySuccess, VerifyError> sort_verification_body(std::string_view body);

// Sends GET {base_url}/api/verify-api-key with "x-api-key: {api_key}" on the loop and sorts the
// answer. base_url is already normalised (normalize_base_url): the caller does that once and
// shows the same text in its messages. The client is used, not kept. Where a message quotes the
// answer (a body, a "message" or "detail" value) it shows at most a bounded prefix of it, with
// the key masked inside it as "***" (see excerpt.h): a server may echo the request it received.
Result<VerifySuccess, VerifyError> verify_api_key(EventLoop& loop, const HttpClient& http,
                                                  std::string_view base_url,
                                                  std::string_view api_key);

}  // namespace wox::check::identity
