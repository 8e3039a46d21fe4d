// Argument matching of every Python-facing function with arguments: the parameters of one
// function and the TypeErrors CPython's own functions raise for a call that does not fit them.
#pragma once

#include <Python.h>

#include <cstddef>
#include <span>

namespace wox::sdk {

// The parameters of one function. The first positional parameter is the only required one;
// none is positional-only.
struct Signature {
  const char* function;                       // the name, as in "check_drc()"
  std::span<const char* const> positional;    // in order
  std::span<const char* const> keyword_only;  // after the "*"
  std::size_t size() const noexcept { return positional.size() + keyword_only.size(); }
};

// Matches a METH_FASTCALL | METH_KEYWORDS call to the signature. slots (sig.size() entries,
// positional parameters first) receive borrowed pointers, null where absent. On failure a
// TypeError is set and false returned.
[[nodiscard]] bool match_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargsf,
                                   PyObject* kwnames, std::span<PyObject*> slots);

}  // namespace wox::sdk
