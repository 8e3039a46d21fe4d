// validate_access: the Python entry of the API-key verification.
#include "arguments.h"
#include "call_log.h"
#include "entries.h"
#include "environment.h"
#include "faults.h"
#include "gil.h"
#include "network_api.h"
#include "results.h"

namespace wox::sdk {

PyObject* validate_access_entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargsf,
                                PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    // Converted and copied before the lock is released: no PyObject* is read after that, and
    // the environment is not read again.
    ValidateAccessArgs call;
    if (!parse_arguments(args, nargsf, kwnames, call)) return nullptr;
    auto network = network_operations();
    if (!network) return raise_load_failure(network.error());
    EnvironmentSnapshot environment = EnvironmentSnapshot::capture();
    CallLog log;
    SignalWatch signals;
    NetworkOutcome outcome;
    {
      GilReleased unlocked;
      outcome = (*network)->validate_access(
          std::move(environment), signals.hook(unlocked, log.observer() ? &log : nullptr),
          log.observer(), call.pdk_name, call.api_key, call.pdk_key, call.check_pdk_access);
    }
    if (signals.raise_if_interrupted()) return nullptr;
    // The records still waiting (the submission's among them), before the outcome.
    if (PyObject* raised = log.emit_pending()) {
      PyErr_SetRaisedException(raised);
      return nullptr;
    }
    if (!outcome.result) return raise_network_fault(outcome);
    if (!*outcome.result) return raise_native_failure(outcome.result->error());
    return json_result(**outcome.result, "failed to serialize auth payload: ");
  });
}

}  // namespace wox::sdk
