// _wox_argtest: a test-only extension, built beside `shared` and never installed. Its functions
// take the real signatures of the module's functions and hand back the native values their
// arguments convert to, so the tests can prove matching and conversion before (and apart from)
// the operations that use them. A few more functions expose the result and fault paths.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdexcept>
#include <string>

#include "arguments.h"
#include "conversions.h"
#include "entries.h"
#include "gil.h"
#include "py_ref.h"
#include "read_json.h"
#include "results.h"

namespace wox::sdk {
namespace {

PyObject* text_or_none(const std::optional<std::string>& text) {
  return text ? text_result(*text) : Py_NewRef(Py_None);
}

PyObject* texts_to_list(const std::vector<std::string>& texts) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const std::string& text : texts) {
    PyRef item = PyRef::steal(text_result(text));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* polygons_to_list(const svg::Polygons& polygons) {
  PyRef result = PyRef::steal(PyList_New(0));
  if (!result) return nullptr;
  for (const svg::Polygon& polygon : polygons) {
    PyRef rings = PyRef::steal(PyList_New(0));
    if (!rings || PyList_Append(result.get(), rings.get()) < 0) return nullptr;
    for (const svg::Ring& ring : polygon) {
      PyRef points = PyRef::steal(PyList_New(0));
      if (!points || PyList_Append(rings.get(), points.get()) < 0) return nullptr;
      for (const svg::Point& p : ring) {
        PyRef point = PyRef::steal(Py_BuildValue("(dd)", p.x, p.y));
        if (!point || PyList_Append(points.get(), point.get()) < 0) return nullptr;
      }
    }
  }
  return result.release();
}

PyObject* validate_access(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ValidateAccessArgs a;
  if (!parse_arguments(args, nargs, kw, a)) return nullptr;
  return Py_BuildValue("(s#s#s#O)", a.pdk_name.data(), static_cast<Py_ssize_t>(a.pdk_name.size()),
                       a.api_key.data(), static_cast<Py_ssize_t>(a.api_key.size()),
                       a.pdk_key.data(), static_cast<Py_ssize_t>(a.pdk_key.size()),
                       a.check_pdk_access ? Py_True : Py_False);
}

PyObject* check_drc(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  CheckDrcArgs a;
  if (!parse_arguments(args, nargs, kw, a)) return nullptr;
  PyRef process = PyRef::steal(text_or_none(a.process));
  PyRef rules = PyRef::steal(a.builtin_rule_names ? texts_to_list(*a.builtin_rule_names)
                                                  : Py_NewRef(Py_None));
  if (!process || !rules) return nullptr;
  return Py_BuildValue("(s#s#s#OO)", a.gds_path.data(), static_cast<Py_ssize_t>(a.gds_path.size()),
                       a.project_slug.data(), static_cast<Py_ssize_t>(a.project_slug.size()),
                       a.api_key.data(), static_cast<Py_ssize_t>(a.api_key.size()), process.get(),
                       rules.get());
}

PyObject* generate_svg_from_polygons(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kw) {
  SvgArgs a;
  if (!parse_arguments(args, nargs, kw, a)) return nullptr;
  PyRef polygons = PyRef::steal(polygons_to_list(a.polygons));
  if (!polygons) return nullptr;
  return Py_BuildValue("(Okks#dd)", polygons.get(), static_cast<unsigned long>(a.width),
                       static_cast<unsigned long>(a.height), a.theme.data(),
                       static_cast<Py_ssize_t>(a.theme.size()), a.simplify_eps, a.bbox_padding);
}

// json_result(text): reads the text as JSON and returns what the JSON result path makes of it.
PyObject* json_result_of(PyObject*, PyObject* arg) {
  return guarded([arg]() -> PyObject* {
    std::string_view text;
    if (!convert(arg, text)) return nullptr;
    auto value = json::read_json(text);
    if (!value) return raise_native_failure(value.error());
    return json_result(*value, "failed to serialize test value: ");
  });
}

// native_failure(message): the path of a failure reported by a native operation.
PyObject* native_failure(PyObject*, PyObject* arg) {
  std::string_view text;
  if (!convert(arg, text)) return nullptr;
  return raise_native_failure(text);
}

// fault(text): native code beneath the entry fails unexpectedly; with GIL released when asked.
PyObject* fault(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  return guarded([&]() -> PyObject* {
    std::string text = "broken invariant";
    if (nargs > 0 && !convert(args[0], text)) return nullptr;
    bool release_gil = nargs > 1 && PyObject_IsTrue(args[1]) == 1;
    if (release_gil) {
      GilReleased unlocked;
      throw std::runtime_error(text);
    }
    throw std::runtime_error(text);
  });
}

PyMethodDef kMethods[] = {
    {"validate_access", as_cfunction(validate_access), METH_FASTCALL | METH_KEYWORDS,
     kValidateAccessDoc},
    {"check_drc", as_cfunction(check_drc), METH_FASTCALL | METH_KEYWORDS, kCheckDrcDoc},
    {"generate_svg_from_polygons", as_cfunction(generate_svg_from_polygons),
     METH_FASTCALL | METH_KEYWORDS, kSvgDoc},
    {"json_result", json_result_of, METH_O, nullptr},
    {"native_failure", native_failure, METH_O, nullptr},
    {"fault", as_cfunction(fault), METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_wox_argtest", "", 0, kMethods, nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace wox::sdk

// The interpreter looks for PyInit_ followed by the module's name, itself spelled with a
// leading underscore as a test-only module.
PyMODINIT_FUNC PyInit__wox_argtest() {  // NOLINT(bugprone-reserved-identifier)
  return PyModule_Create(&wox::sdk::kModule);
}
