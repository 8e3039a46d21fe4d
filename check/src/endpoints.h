// The toolkit's web service as this client uses it: the two endpoint paths under the base URL
// and the one credential header. Both answers are read whole as UTF-8 text before anything is
// decided; no request is retried.
#pragma once

#include <string>
#include <string_view>

namespace wox::check {

// Header that carries the API key; sent only to the origin of the base URL.
inline constexpr std::string_view kApiKeyHeader = "x-api-key";

// GET; no body. 2xx: one JSON document (an object with "detail" is a refusal).
inline constexpr std::string_view kVerifyApiKeyPath = "/api/verify-api-key";
// POST; multipart/form-data. 2xx: {"data": {"submission": {...}}}.
inline constexpr std::string_view kDrcUploadPath = "/api/drc/sdk/v2/upload";

// normalize_base_url(base) followed by the path.
std::string endpoint_url(std::string_view base_url, std::string_view path);

}  // namespace wox::check
