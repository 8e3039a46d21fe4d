// Results of the Python-facing functions (see results.h).
#include "results.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

#include "py_ref.h"
#include "result.h"
#include "utf8.h"
#include "write_json.h"

namespace wox::sdk {

namespace {

// The Python object json.loads gives for the value's compact text: None, bool, int, float (a
// non-finite double is written as null), str, list, dict in the members' stored order. Null with
// the Python error set when an object cannot be made; strings must be valid UTF-8 (checked first).
PyObject* to_python(const json::JsonValue& value);

PyObject* string_to_python(const std::string& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* array_to_python(const json::JsonArray& elements) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(elements.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    PyObject* element = to_python(elements[i]);
    if (element == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), element);  // steals element
  }
  return list.release();
}

PyObject* object_to_python(const json::JsonObject& members) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, member] : members) {
    PyRef name = PyRef::steal(string_to_python(key));
    if (!name) return nullptr;
    PyRef item = PyRef::steal(to_python(member));
    if (!item || PyDict_SetItem(dict.get(), name.get(), item.get()) != 0) return nullptr;
  }
  return dict.release();
}

PyObject* to_python(const json::JsonValue& value) {
  if (Py_EnterRecursiveCall(" while converting a result") != 0) return nullptr;
  PyObject* object = std::visit(
      Overloaded{
          [](std::nullptr_t) { return Py_NewRef(Py_None); },
          [](bool b) { return PyBool_FromLong(b ? 1 : 0); },
          [](std::uint64_t u) { return PyLong_FromUnsignedLongLong(u); },
          [](std::int64_t i) { return PyLong_FromLongLong(i); },
          [](double d) { return std::isfinite(d) ? PyFloat_FromDouble(d) : Py_NewRef(Py_None); },
          [](const std::string& s) { return string_to_python(s); },
          [](const json::JsonArray& a) { return array_to_python(a); },
          [](const json::JsonObject& o) { return object_to_python(o); },
      },
      value.storage());
  Py_LeaveRecursiveCall();
  return object;
}

// Whether every string and key in the value is valid UTF-8.
bool all_text_valid(const json::JsonValue& value) {
  if (const std::string* s = value.as_string()) return find_invalid_utf8(*s) == std::string::npos;
  if (const json::JsonArray* a = value.as_array()) {
    return std::ranges::all_of(*a, [](const json::JsonValue& v) { return all_text_valid(v); });
  }
  if (const json::JsonObject* o = value.as_object()) {
    return std::ranges::all_of(*o, [](const auto& member) {
      return find_invalid_utf8(member.first) == std::string::npos && all_text_valid(member.second);
    });
  }
  return true;
}

}  // namespace

PyObject* json_result(const json::JsonValue& value, std::string_view failure_prefix) {
  if (!all_text_valid(value)) {
    // The writer's error says where the bad text is.
    std::string text;
    auto written = json::write_json(value, text);
    std::string message(failure_prefix);
    message += written ? std::string("invalid UTF-8") : written.error();
    PyErr_SetString(PyExc_RuntimeError, message.c_str());
    return nullptr;
  }
  return to_python(value);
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
