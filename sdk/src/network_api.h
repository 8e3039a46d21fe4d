// The network operations live in a library of their own (shared.libs/libwox_network.so), loaded
// on first use, so that `import shared` does not map libcurl, OpenSSL and their dependencies.
// This header is the contract between the module and that library; both are built together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_value.h"
#include "result.h"

namespace wox::sdk {

// Bumped whenever NetworkOperations changes, so a stale library is refused, not called.
inline constexpr std::uint32_t kNetworkOperationsVersion = 2;

// What a network operation gave: its result, or (result empty) an unexpected fault of native
// code with its text. No C++ exception crosses between the library and the module.
struct NetworkOutcome {
  std::optional<Result<json::JsonValue, std::string>> result;
  std::string fault;
};

struct NetworkOperations {
  std::uint32_t version;
  NetworkOutcome (*validate_access)(std::string_view pdk_name, std::string_view api_key,
                                    std::string_view pdk_key, bool check_pdk_access) noexcept;
  NetworkOutcome (*check_drc)(std::string_view gds_path, std::string_view project_slug,
                              std::string_view api_key, std::optional<std::string> process,
                              std::optional<std::vector<std::string>> builtin_rule_names) noexcept;
};

// The library's one exported symbol.
inline constexpr const char kNetworkOperationsSymbol[] = "wox_network_operations";
using NetworkOperationsGetter = const NetworkOperations* (*)();

// Loads the library beside the module once per process (thread-safe; call it without the GIL).
// The error says which file could not be loaded and why.
Result<const NetworkOperations*, std::string> network_operations();

// Runs one operation of the library, loading it first; a failure to load is a fault.
template <class Operation, class... Args>
NetworkOutcome run_network_operation(Operation NetworkOperations::*operation,
                                     Args&&... args) noexcept {
  auto network = network_operations();
  if (!network) return {std::nullopt, std::move(network.error())};
  return ((*network)->*operation)(std::forward<Args>(args)...);
}

}  // namespace wox::sdk
