// The network operations live in a library of their own (shared.libs/libwox_network.so), loaded
// on first use, so that `import shared` does not map libcurl, OpenSSL and their dependencies.
// This header is the contract between the module and that library; both are built together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_value.h"
#include "result.h"

namespace wox::sdk {

// Bumped whenever NetworkOperations changes, so a stale library is refused, not called.
inline constexpr std::uint32_t kNetworkOperationsVersion = 1;

struct NetworkOperations {
  std::uint32_t version;
  Result<json::JsonValue, std::string> (*validate_access)(std::string_view pdk_name,
                                                          std::string_view api_key,
                                                          std::string_view pdk_key,
                                                          bool check_pdk_access);
  Result<json::JsonValue, std::string> (*check_drc)(
      std::string_view gds_path, std::string_view project_slug, std::string_view api_key,
      std::optional<std::string> process,
      std::optional<std::vector<std::string>> builtin_rule_names);
};

// The library's one exported symbol.
inline constexpr const char kNetworkOperationsSymbol[] = "wox_network_operations";
using NetworkOperationsGetter = const NetworkOperations* (*)();

// Loads the library beside the module once per process (thread-safe; call it without the GIL).
// The error says which file could not be loaded and why.
Result<const NetworkOperations*, std::string> network_operations();

}  // namespace wox::sdk
