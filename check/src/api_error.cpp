// Text forms and classification of the service errors.
#include "api_error.h"

#include <utility>

#include "read_json.h"
#include "result.h"

namespace wox::check {

// Each alternative gets a fixed prefix followed by its message. MissingApiKey is the only one
// without a message, and Upstream also shows its status, so Upstream{503, "down"} becomes
// "upstream 503: down".
std::string to_text(const WoxApiError& error) {
  return std::visit(
      Overloaded{
          [](const MissingApiKey&) { return std::string("api key not configured"); },
          [](const Unauthorized& e) { return "api key auth expired or invalid: " + e.message; },
          [](const Forbidden& e) { return "forbidden: " + e.message; },
          [](const NotFound& e) { return "not found: " + e.message; },
          [](const Conflict& e) { return "conflict: " + e.message; },
          [](const BadRequest& e) { return "bad request: " + e.message; },
          [](const Upstream& e) {
            return "upstream " + std::to_string(e.status) + ": " + e.message;
          },
          [](const Network& e) { return "network: " + e.message; },
          [](const ContractDrift& e) { return "contract drift: " + e.message; }},
      error);
}

// Only the statuses that from_response_status can quote appear here. Codes it sorts into named
// errors, and all 5xx codes, are left out, so they would read "Unknown".
std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 402: return "Payment Required";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    default: return "Unknown";
  }
}

WoxApiError from_response_status(std::uint16_t status, std::string message) {
  // 413 and 422 are sorted with 400 as BadRequest, and each of these keeps its message unchanged.
  switch (status) {
    case 400:
    case 413:
    case 422: return BadRequest{std::move(message)};
    case 401: return Unauthorized{std::move(message)};
    case 403: return Forbidden{std::move(message)};
    case 404: return NotFound{std::move(message)};
    case 409: return Conflict{std::move(message)};
    default: break;
  }
  // Any 5xx keeps its message as it is, while every other status falls through to be wrapped
  // below.
  if (status >= 500 && status <= 599) return Upstream{status, std::move(message)};
  // For example, 429 with "slow down" becomes Upstream{429, "HTTP 429 Too Many Requests: slow
  // down"}. to_text then prefixes it again with "upstream 429: ".
  std::string text = "HTTP " + std::to_string(status) + " ";
  text += reason_phrase(status);
  text += ": ";
  text += message;
  return Upstream{status, std::move(text)};
}

std::string extract_message_or_detail(std::string_view body) {
  auto document = json::read_json(body);
  // A body that is not JSON comes back whole.
  if (!document) return std::string(body);
  // "message" is tried before "detail", and members that are not strings are skipped:
  // {"detail":"bad key"} gives "bad key", while {"message":5} gives back the whole body.
  for (std::string_view key : {"message", "detail"}) {
    const json::JsonValue* member = document->find(key);
    if (member != nullptr && member->is_string()) return *member->as_string();
  }
  return std::string(body);
}

}  // namespace wox::check
