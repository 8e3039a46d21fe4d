// The verification request and the sorting of its answer (see verify_api_key.h).
#include "verify_api_key.h"

#include "api_error.h"
#include "endpoints.h"
#include "excerpt.h"
#include "read_json.h"
#include "write_json.h"

namespace wox::check::identity {
namespace {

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
  // One GET with the key as its only header of ours.
  Request request;
  request.method = "GET";
  request.url = std::string(base_url) + std::string(kVerifyApiKeyPath);
  request.api_key = std::string(api_key);
  auto answer = run_request(loop, http, request);
  // No response.
  if (!answer) return Fail{VerifyError{Network{std::move(answer).error()}}};
  Response& response = *answer;
  if (is_success_status(response.status)) {
    if (response.body_error) {
      return Fail{
          VerifyError{HttpError{response.status, "body read failed: " + *response.body_error}}};
    }
    auto sorted = sort_verification_body(response.body);
    if (sorted) return sorted;
    // A Detail quotes the answer; the JSON reader's description of a Decode quotes none of it.
    return Fail{std::visit(
        Overloaded{
            [&](Detail& e) { return VerifyError{Detail{quote_server_text(e.message, api_key)}}; },
            [](auto& e) { return VerifyError{std::move(e)}; }},
        sorted.error())};
  }
  // Every other status. A message quotes the answer with the key masked (a server may echo the
  // request) and cut to a bounded prefix; a failed read is told in the module's own words.
  std::string message = response.body_error
                            ? "<body read failed: " + *response.body_error + ">"
                            : quote_server_text(extract_message_or_detail(response.body), api_key);
  if (is_client_error_status(response.status)) {
    return Fail{VerifyError{ClientError{response.status, std::move(message)}}};
  }
  return Fail{VerifyError{HttpError{response.status, std::move(message)}}};
}

}  // namespace wox::check::identity
