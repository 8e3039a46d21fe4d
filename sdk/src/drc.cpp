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
    std::optional<Result<json::JsonValue, std::string>> outcome;
    std::string load_failure;
    {
      GilReleased unlocked;
      if (auto network = network_operations()) {
        outcome.emplace((*network)->check_drc(call.gds_path, call.project_slug, call.api_key,
                                              std::move(call.process),
                                              std::move(call.builtin_rule_names)));
      } else {
        load_failure = std::move(network.error());
      }
    }
    if (!outcome) return raise_internal_fault(load_failure.c_str());
    if (!*outcome) return raise_native_failure(outcome->error());
    return json_result(**outcome, "failed to serialize DRC submission: ");
  });
}

}  // namespace wox::sdk
