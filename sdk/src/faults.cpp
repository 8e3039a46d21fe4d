// The internal-fault exception and the faults of the network library (see faults.h).
#include "faults.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "py_ref.h"

namespace wox::sdk {
namespace {

// Created on first use and kept for the life of the process; never placed in the module.
PyObject* internal_fault_type = nullptr;

constexpr const char kInternalFaultDoc[] =
    "Raised when native code called from Python fails unexpectedly.\n\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so it normally "
    "passes through every handler up the stack and ends the interpreter.";
constexpr const char kGenericFault[] = "native code failed unexpectedly";

}  // namespace

PyObject* raise_network_fault(const NetworkOutcome& outcome) noexcept {
  if (outcome.out_of_memory) return PyErr_NoMemory();
  return raise_internal_fault(outcome.fault.c_str());
}

PyObject* raise_load_failure(const NetworkLoadFailure& failure) {
  if (failure.kind == NetworkLoadFailure::Kind::Broken) {
    return raise_internal_fault(failure.text.c_str());
  }
  PyRef text = PyRef::steal(PyUnicode_DecodeFSDefaultAndSize(
      failure.text.data(), static_cast<Py_ssize_t>(failure.text.size())));
  if (!text) return nullptr;
  if (failure.error_number == ENOMEM) {
    PyErr_SetObject(PyExc_MemoryError, text.get());
    return nullptr;
  }
  if (failure.error_number == 0) {
    PyErr_SetObject(PyExc_OSError, text.get());
    return nullptr;
  }
  // OSError(errno, text): the errno picks the subclass and sets `errno`, as the os module does.
  PyRef arguments = PyRef::steal(Py_BuildValue("(iO)", failure.error_number, text.get()));
  if (!arguments) return nullptr;
  PyErr_SetObject(PyExc_OSError, arguments.get());
  return nullptr;
}

PyObject* raise_internal_fault(const char* text) noexcept {
  try {
    if (internal_fault_type == nullptr) {
      internal_fault_type = PyErr_NewExceptionWithDoc("shared.InternalFault", kInternalFaultDoc,
                                                      PyExc_BaseException, nullptr);
      if (internal_fault_type == nullptr) return nullptr;
    }
    PyRef message = PyRef::steal(PyUnicode_DecodeUTF8(
        text ? text : kGenericFault,
        static_cast<Py_ssize_t>(std::char_traits<char>::length(text ? text : kGenericFault)),
        "replace"));
    if (!message) return nullptr;
    PyErr_SetObject(internal_fault_type, message.get());
    return nullptr;
  } catch (...) {
    std::fputs("shared: a native fault occurred while another was being reported; aborting\n",
               stderr);
    std::abort();
  }
}

}  // namespace wox::sdk
