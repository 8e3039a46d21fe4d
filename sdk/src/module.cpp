// PyInit_shared: builds the module once per process, in the first interpreter only, and
// registers the functions in table order together with `__all__`.
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "arguments.h"
#include "conversions.h"
#include "entries.h"
#include "faults.h"
#include "gil.h"
#include "py_ref.h"

namespace wox::sdk {
namespace {

// Registered in this order; __all__ lists the names in the same order.
PyMethodDef kFunctions[] = {
    {"validate_access", as_cfunction(validate_access_entry), METH_FASTCALL | METH_KEYWORDS,
     kValidateAccessDoc},
    {"check_drc", as_cfunction(check_drc_entry), METH_FASTCALL | METH_KEYWORDS, kCheckDrcDoc},
    {"get_settings", as_cfunction(get_settings_entry), METH_NOARGS, kGetSettingsDoc},
    {"generate_svg_from_polygons", as_cfunction(generate_svg_entry), METH_FASTCALL | METH_KEYWORDS,
     kSvgDoc},
};

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT,
    "shared",
    "",       // __doc__ is an empty str
    0,        // no per-module state
    nullptr,  // functions are added by register_function once the module exists
    nullptr,  // single-phase initialisation: no slots
    nullptr,
    nullptr,
    nullptr,
};

// The interpreter that first ran PyInit_shared; -1 until then, written once.
std::atomic<std::int64_t> first_interpreter{-1};
// One strong reference to the module, filled once under once_lock and never emptied.
std::atomic<PyObject*> module_cell{nullptr};
std::mutex once_lock;

bool register_function(PyObject* module, PyMethodDef* def) {
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return false;
  PyRef function = PyRef::steal(PyCMethod_New(def, module, module_name.get(), nullptr));
  if (!function) return false;
  PyRef name = PyRef::steal(PyObject_GetAttrString(function.get(), "__name__"));
  if (!name) return false;
  if (!PyUnicode_Check(name.get())) {
    raise_cannot_cast(name.get(), "str");
    return false;
  }

  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  } else if (!PyList_Check(all.get())) {
    raise_cannot_cast(all.get(), "list");
    return false;
  }
  if (PyList_Append(all.get(), name.get()) < 0) {
    PyErr_Clear();
    raise_internal_fault("could not append a function name to __all__");
    return false;
  }
  return PyObject_SetAttr(module, name.get(), function.get()) == 0;
}

PyObject* create_module() {
  PyRef module = PyRef::steal(PyModule_Create2(&kModuleDef, PYTHON_ABI_VERSION));
  if (!module) return nullptr;
  for (PyMethodDef& def : kFunctions) {
    if (!register_function(module.get(), &def)) return nullptr;
  }
  return module.release();
}

PyObject* init_module() {
  PyInterpreterState* interpreter = PyInterpreterState_Get();
  std::int64_t id = interpreter == nullptr ? -1 : PyInterpreterState_GetID(interpreter);
  if (id < 0) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "no interpreter identifier");
    return nullptr;
  }
  std::int64_t expected = -1;
  if (!first_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError, "shared does not support subinterpreters");
    return nullptr;
  }
  if (PyObject* module = module_cell.load(std::memory_order_acquire)) return Py_NewRef(module);

  // Never wait for once_lock while holding the GIL: a thread holding once_lock may need the GIL.
  std::unique_lock<std::mutex> guard;
  {
    GilReleased unlocked;
    guard = std::unique_lock<std::mutex>(once_lock);
  }
  if (PyObject* module = module_cell.load(std::memory_order_acquire)) return Py_NewRef(module);
  PyObject* module = create_module();
  if (module == nullptr) return nullptr;
  module_cell.store(module, std::memory_order_release);  // the cell keeps this reference
  return Py_NewRef(module);
}

}  // namespace
}  // namespace wox::sdk

PyMODINIT_FUNC PyInit_shared() {
  return wox::sdk::guarded([] { return wox::sdk::init_module(); });
}
