// Results of the Python-facing functions (see results.h).
#include "results.h"

#include <string>

#include "py_ref.h"
#include "write_json.h"

namespace wox::sdk {

PyObject* json_result(const json::JsonValue& value, std::string_view failure_prefix) {
  std::string text;
  text.reserve(128);
  auto written = json::write_json(value, text);
  if (!written) {
    std::string message(failure_prefix);
    message += written.error();
    PyErr_SetString(PyExc_RuntimeError, message.c_str());
    return nullptr;
  }
  return json_text_result(text);
}

PyObject* json_text_result(std::string_view text) {
  PyRef module_name = PyRef::steal(PyUnicode_FromString("json"));
  if (!module_name) return nullptr;
  // The import machinery's own entry, without the detour through builtins.__import__ and its
  // fromlist handling: after the first call it is a lookup in the module table.
  PyRef module = PyRef::steal(
      PyImport_ImportModuleLevelObject(module_name.get(), nullptr, nullptr, nullptr, 0));
  if (!module) return nullptr;
  PyRef method = PyRef::steal(PyUnicode_FromString("loads"));
  if (!method) return nullptr;
  PyRef str =
      PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!str) return nullptr;
  PyObject* call[] = {module.get(), str.get()};
  return PyObject_VectorcallMethod(method.get(), call, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

PyObject* text_result(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* raise_native_failure(std::string_view message) {
  PyRef text = PyRef::steal(text_result(message));
  if (!text) return nullptr;
  PyErr_SetObject(PyExc_ValueError, text.get());
  return nullptr;
}

}  // namespace wox::sdk
