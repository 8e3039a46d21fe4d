// The entry routines of the module's functions, one unit each; module.cpp registers them. And
// the boundary every entry routine keeps: no C++ exception unwinds into the interpreter.
#pragma once

#include <Python.h>

#include <exception>
#include <new>

#include "faults.h"

namespace wox::sdk {

// METH_FASTCALL | METH_KEYWORDS
PyObject* validate_access_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargsf,
                                PyObject* kwnames);
// METH_FASTCALL | METH_KEYWORDS
PyObject* check_drc_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargsf,
                          PyObject* kwnames);
// METH_NOARGS
PyObject* get_settings_entry(PyObject* module, PyObject* unused);
// METH_FASTCALL | METH_KEYWORDS
PyObject* generate_svg_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargsf,
                             PyObject* kwnames);

// An entry routine of any calling convention, as the PyCFunction a method table holds.
template <class F>
PyCFunction as_cfunction(F* entry) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

// Runs an entry routine's body; no C++ exception unwinds into the interpreter, and a failed
// allocation is the interpreter's MemoryError. Only std::exception is caught, never everything:
// at interpreter exit the interpreter ends a daemon thread that takes the lock back (see
// GilReleased) by unwinding it, and a catch-all on the way would stop that unwinding and end the
// process. Our code throws nothing else. Neither this nor the entry routines are noexcept, for
// the same reason.
template <class Body>
PyObject* guarded(Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return raise_internal_fault(e.what());
  }
}

}  // namespace wox::sdk
