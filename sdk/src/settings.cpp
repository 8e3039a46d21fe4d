// get_settings: the effective settings as a dict, keys in the records' declaration order.
#include "settings.h"

#include <string>

#include "entries.h"
#include "results.h"

namespace wox::sdk {

PyObject* get_settings_entry(PyObject* /*module*/, PyObject* /*unused*/) {
  return guarded([]() -> PyObject* {
    const settings::Settings loaded = settings::load_settings();
    std::string text;
    text.reserve(128);
    auto written = settings::write_settings_json(loaded, text);
    if (!written) {
      PyErr_SetString(PyExc_RuntimeError,
                      ("failed to serialize settings: " + written.error()).c_str());
      return nullptr;
    }
    return json_text_result(text);
  });
}

}  // namespace wox::sdk
