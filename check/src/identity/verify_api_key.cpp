// The verification request and the sorting of its answer (see verify_api_key.h).
#include "verify_api_key.h"

#include "api_error.h"
#include "endpoints.h"
#include "read_json.h"
#include "write_json.h"

namespace wox::check::identity {
namespace {

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The "detail" member's text: a string as it is, anything else as compact JSON.
std::string detail_text(const json::JsonValue& detail) {
  if (const std::string* text = detail.as_string()) return *text;
  std::string out;
  // The document was read from valid UTF-8, so writing it back cannot fail.
  static_cast<void>(json::write_json(detail, out));
  return out;
}

}  // namespace

Result<VerifySuccess, VerifyError> sort_verification_body(std::string_view body) {
  auto document = json::read_json(body);
  if (!document) return Fail{VerifyError{Decode{std::move(document).error()}}};
  if (const json::JsonValue* detail = document->find("detail")) {
    return Fail{VerifyError{Detail{detail_text(*detail)}}};
  }
  auto info = decode_api_key_info(*document);
  return VerifySuccess{std::move(info), std::move(*document)};
}

Result<VerifySuccess, VerifyError> verify_api_key(EventLoop& loop, const HttpClient& http,
                                                  std::string_view base_url,
                                                  std::string_view api_key) {
  // 1-2. One GET with the key as its only header of ours.
  Request request;
  request.method = "GET";
  request.url = endpoint_url(base_url, kVerifyApiKeyPath);
  request.api_key = std::string(api_key);
  auto answer = run_request(loop, http, request);
  // 3. No response.
  if (!answer) return Fail{VerifyError{Network{std::move(answer).error()}}};
  Response& response = *answer;
  // 4-5. Success statuses.
  if (is_success(response.status)) {
    if (response.body_error) {
      return Fail{VerifyError{
          HttpError{response.status, "body read failed: " + *response.body_error}}};
    }
    return sort_verification_body(response.body);
  }
  // 6. Every other status.
  const std::string body = response.body_error
                               ? "<body read failed: " + *response.body_error + ">"
                               : std::move(response.body);
  std::string message = extract_message_or_detail(body);
  if (response.status >= 400 && response.status <= 499) {
    return Fail{VerifyError{ClientError{response.status, std::move(message)}}};
  }
  return Fail{VerifyError{HttpError{response.status, std::move(message)}}};
}

}  // namespace wox::check::identity
