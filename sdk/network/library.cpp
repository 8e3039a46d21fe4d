// libwox_network: the module's network operations behind one exported table. Each entry catches
// whatever escapes the operation, so that no C++ exception unwinds into the module.
#include <exception>
#include <utility>

#include "check_drc.h"
#include "network_api.h"
#include "validate_access.h"

namespace wox::sdk {
namespace {

// Turns any exception from operation into an outcome with an empty result: a std::exception keeps
// its what() text, anything else gets a fixed text. noexcept holds because the two catches
// together take every exception.
template <class Operation>
NetworkOutcome guarded(Operation&& operation) noexcept {
  try {
    return {operation(), {}};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  } catch (...) {
    return {std::nullopt, "native code failed unexpectedly"};
  }
}

NetworkOutcome validate_access(std::string_view pdk_name, std::string_view api_key,
                               std::string_view pdk_key, bool check_pdk_access) noexcept {
  return guarded([&] {
    return check::identity::validate_access(pdk_name, api_key, pdk_key, check_pdk_access);
  });
}

NetworkOutcome check_drc(std::string_view gds_path, std::string_view project_slug,
                         std::string_view api_key, std::optional<std::string> process,
                         std::optional<std::vector<std::string>> builtin_rule_names) noexcept {
  return guarded([&] {
    return check::drc::check_drc(gds_path, project_slug, api_key, std::move(process),
                                 std::move(builtin_rule_names));
  });
}

// Aggregate initialisation fills the fields in declaration order, so these entries must stay in
// the order of the fields of NetworkOperations.
const NetworkOperations kOperations{kNetworkOperationsVersion, &validate_access, &check_drc};

}  // namespace
}  // namespace wox::sdk

// extern "C" keeps the name unmangled so a loader can look it up by this exact string; it hands
// out the address of the table, which lasts as long as the library stays loaded.
extern "C" __attribute__((visibility("default"))) const wox::sdk::NetworkOperations*
wox_network_operations() {
  return &wox::sdk::kOperations;
}
