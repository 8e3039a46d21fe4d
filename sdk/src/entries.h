// The entry routines of the module's functions, one unit each; module.cpp registers them.
#pragma once

#include <Python.h>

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

}  // namespace wox::sdk
