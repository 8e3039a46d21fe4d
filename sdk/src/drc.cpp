// check_drc: converts the arguments, runs the native check_drc with the interpreter lock
// released, and hands back the submission dict or raises the failure message.
#include <optional>
#include <string>
#include <utility>

#include "arguments.h"
#include "call_log.h"
#include "entries.h"
#include "environment.h"
#include "faults.h"
#include "gil.h"
#include "network_api.h"
#include "results.h"

namespace wox::sdk {

PyObject* check_drc_entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargsf,
                          PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    CheckDrcArgs call;
    if (!parse_arguments(args, nargsf, kwnames, call)) return nullptr;
    auto network = network_operations();
    if (!network) return raise_load_failure(network.error());
    // Copied texts and a copy of the environment only from here: no PyObject* is read while the
    // lock is released, and the environment is not read again.
    EnvironmentSnapshot environment = EnvironmentSnapshot::capture();
    CallLog log;
    SignalWatch signals;
    NetworkOutcome outcome;
    {
      GilReleased unlocked;
      outcome = (*network)->check_drc(
          std::move(environment), signals.hook(unlocked, log.observer() ? &log : nullptr),
          log.observer(), call.gds_path, call.project_slug, call.api_key, std::move(call.process),
          std::move(call.builtin_rule_names));
    }
    if (signals.raise_if_interrupted()) return nullptr;
    // The records still waiting (the submission's among them), before the outcome.
    if (PyObject* raised = log.emit_pending()) {
      PyErr_SetRaisedException(raised);
      return nullptr;
    }
    if (!outcome.result) return raise_network_fault(outcome);
    if (!*outcome.result) return raise_native_failure(outcome.result->error());
    return json_result(**outcome.result, "failed to serialize DRC submission: ");
  });
}

}  // namespace wox::sdk
