// Faults that are no failure of the operation the user called: the internal-fault exception
// (derived from BaseException), a fault the network library reported, and a network library
// that cannot be loaded.
#pragma once

#include <Python.h>

#include "network_api.h"

namespace wox::sdk {

// An unexpected fault of native code: the internal-fault exception (derived from
// BaseException). Never fails; aborts the process if reporting itself faults.
PyObject* raise_internal_fault(const char* text = nullptr) noexcept;
// The fault a network operation reported: MemoryError for a failed allocation, else the
// internal-fault exception with its text.
PyObject* raise_network_fault(const NetworkOutcome& outcome) noexcept;
// The network library could not be made ready: MemoryError when the loader ran out of memory,
// OSError (with errno where the loader set one) for any other failure of the system, and the
// internal-fault exception for a file that is not the library this module was built with.
PyObject* raise_load_failure(const NetworkLoadFailure& failure);

}  // namespace wox::sdk
