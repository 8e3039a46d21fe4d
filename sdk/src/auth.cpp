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
    NetworkOutcome outcome;
    {
      GilReleased unlocked;
      outcome = run_network_operation(&NetworkOperations::validate_access,
                                      call.pdk_name, call.api_key, call.pdk_key,
                                      call.check_pdk_access);
    }
    if (!outcome.result) return raise_internal_fault(outcome.fault.c_str());
    if (!*outcome.result) return raise_native_failure(outcome.result->error());
    return json_result(**outcome.result, "failed to serialize auth payload: ");
  });
}

}  // namespace wox::sdk
