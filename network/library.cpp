// libwox_network: the module's network operations behind one exported table. Each entry catches
// every standard exception that escapes the operation, so that none unwinds into the module.
#include <exception>
#include <new>
#include <utility>

#include "call_context.h"
#include "check_drc.h"
#include "http_client.h"
#include "network_api.h"
#include "process_exit.h"
#include "validate_access.h"

namespace wox::sdk {
namespace {

constexpr std::string_view kExiting = "the process is exiting";

// Runs one operation, counted as a call in flight for the process's exit.
template <class Operation>
NetworkOutcome guarded(Operation&& operation) {
  try {
    const check::CallInFlight in_flight;
    if (!in_flight.admitted()) return {Fail{std::string(kExiting)}, {}};
    return {operation(), {}};
  } catch (const std::bad_alloc&) {
    return {std::nullopt, "out of memory", true};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
  // No catch-all: the unwinding with which the interpreter ends a daemon thread at exit must
  // pass through every frame, and a catch-all would stop it and end the process.
}

check::CallContext call_context(EnvironmentSnapshot environment, InterruptHook interrupt,
                                CallObserver* observer) {
  check::InterruptCheck interrupted;
  if (interrupt.check != nullptr) {
    interrupted = [interrupt] { return interrupt.check(interrupt.context); };
  }
  return {std::move(environment), std::move(interrupted), observer};
}

bool initialize(std::string& error) {
  try {
    auto ready = check::initialize_transport();
    if (ready) return true;
    error = std::move(ready).error();
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

NetworkOutcome validate_access(EnvironmentSnapshot environment, InterruptHook interrupt,
                               CallObserver* observer, std::string_view pdk_name,
                               std::string_view api_key, std::string_view pdk_key,
                               bool check_pdk_access) {
  return guarded([&] {
    const check::CallContext context = call_context(std::move(environment), interrupt, observer);
    return check::identity::validate_access(context, pdk_name, api_key, pdk_key, check_pdk_access);
  });
}

NetworkOutcome check_drc(EnvironmentSnapshot environment, InterruptHook interrupt,
                         CallObserver* observer, std::string_view gds_path,
                         std::string_view project_slug, std::string_view api_key,
                         std::optional<std::string> process,
                         std::optional<std::vector<std::string>> builtin_rule_names) {
  return guarded([&] {
    const check::CallContext context = call_context(std::move(environment), interrupt, observer);
    return check::drc::check_drc(context, gds_path, project_slug, api_key, std::move(process),
                                 std::move(builtin_rule_names));
  });
}

const NetworkOperations kOperations{kNetworkOperationsVersion, &initialize, &validate_access,
                                    &check_drc};

}  // namespace
}  // namespace wox::sdk

extern "C" __attribute__((visibility("default"))) const wox::sdk::NetworkOperations*
wox_network_operations() {
  return &wox::sdk::kOperations;
}
