// The toolkit's web service as this client uses it: the two endpoint paths under the base URL
// and the one credential header. Both answers are read whole as UTF-8 text before anything is
// decided; no request is retried.
#pragma once

#include <cstdint>
#include <string_view>

namespace wox::check {

// Header that carries the API key; sent only to the origin of the base URL.
inline constexpr std::string_view kApiKeyHeader = "x-api-key";

// GET; no body. 2xx: one JSON document (an object with "detail" is a refusal).
inline constexpr std::string_view kVerifyApiKeyPath = "/api/verify-api-key";

// The DRC service's paths lie under this prefix (see drc_endpoint in drc/upload.h).
inline constexpr std::string_view kDrcPathPrefix = "/api/drc/sdk/";
// POST; multipart/form-data. 2xx: {"data": {"submission": {...}}}.
inline constexpr std::string_view kDrcUploadEndpoint = "v2/upload";

// HTTP statuses are tested as ranges: success is 200 to 299, client errors 400 to 499.
constexpr bool is_success_status(std::uint16_t status) { return status >= 200 && status <= 299; }
constexpr bool is_client_error_status(std::uint16_t status) {
  return status >= 400 && status <= 499;
}

}  // namespace wox::check
