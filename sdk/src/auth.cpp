// validate_access: the Python entry of the API-key verification.
#include "arguments.h"
#include "call.h"
#include "entries.h"
#include "network_api.h"

namespace wox::sdk {

PyObject* validate_access_entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargsf,
                                PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    // Converted and copied before the lock is released: no PyObject* is read after that.
    ValidateAccessArgs call;
    if (!parse_arguments(args, nargsf, kwnames, call)) return nullptr;
    std::optional<Result<json::JsonValue, std::string>> outcome;
    std::string load_failure;
    {
      GilReleased unlocked;
      if (auto network = network_operations()) {
        outcome.emplace((*network)->validate_access(call.pdk_name, call.api_key, call.pdk_key,
                                                    call.check_pdk_access));
      } else {
        load_failure = std::move(network.error());
      }
    }
    if (!outcome) return raise_internal_fault(load_failure.c_str());
    if (!*outcome) return raise_native_failure(outcome->error());
    return json_result(**outcome, "failed to serialize auth payload: ");
  });
}

}  // namespace wox::sdk
