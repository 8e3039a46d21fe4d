// The errors of calls to the toolkit's web service, as values with a one-line text form, and
// the helpers that turn an unsuccessful answer into one. Producers: the DRC upload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace wox::check {

struct MissingApiKey {};
struct Unauthorized {
  std::string message;
};
struct Forbidden {
  std::string message;
};
struct NotFound {
  std::string message;
};
struct Conflict {
  std::string message;
};
struct BadRequest {
  std::string message;
};
struct Upstream {
  std::uint16_t status;
  std::string message;
};
struct Network {
  std::string message;
};
struct ContractDrift {
  std::string message;
};

// The order of the alternatives is part of the contract (it is the variant's index).
using WoxApiError = std::variant<MissingApiKey, Unauthorized, Forbidden, NotFound, Conflict,
                                 BadRequest, Upstream, Network, ContractDrift>;

// The one-line description, e.g. "forbidden: {message}" or "api key not configured".
std::string to_text(const WoxApiError& error);

// Sorts an unsuccessful answer by its status; takes the message over. Never fails.
WoxApiError from_response_status(std::uint16_t status, std::string message);

// The registry phrase of a status code that from_response_status may quote, else "Unknown".
std::string_view reason_phrase(std::uint16_t status);

// The string member "message" of a JSON object body, else its string member "detail", else the
// body itself. Never fails.
std::string extract_message_or_detail(std::string_view body);

}  // namespace wox::check
