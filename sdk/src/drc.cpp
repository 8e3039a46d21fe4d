// check_drc: converts the arguments, runs the native check_drc with the interpreter lock
// released, and hands back the submission dict or raises the failure message.
#include <optional>
#include <string>
#include <utility>

#include "arguments.h"
#include "call.h"
#include "entries.h"
#include "network_api.h"

namespace wox::sdk {

PyObject* check_drc_entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargsf,
                          PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    CheckDrcArgs call;
    if (!parse_arguments(args, nargsf, kwnames, call)) return nullptr;
    // Copied texts only from here: no PyObject* is read while the lock is released.
    NetworkOutcome outcome;
    {
      GilReleased unlocked;
      outcome = run_network_operation(&NetworkOperations::check_drc,
                                      call.gds_path, call.project_slug, call.api_key,
                                      std::move(call.process),
                                      std::move(call.builtin_rule_names));
    }
    if (!outcome.result) return raise_internal_fault(outcome.fault.c_str());
    if (!*outcome.result) return raise_native_failure(outcome.result->error());
    return json_result(**outcome.result, "failed to serialize DRC submission: ");
  });
}

}  // namespace wox::sdk
