// Endpoint URLs under a service base URL.
#include "endpoints.h"

#include "transport.h"

namespace wox::check {

std::string endpoint_url(std::string_view base_url, std::string_view path) {
  std::string url = normalize_base_url(base_url);
  url += path;
  return url;
}

}  // namespace wox::check
