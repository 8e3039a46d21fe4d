// Argument matching (see signature.h).
#include "signature.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace wox::sdk {
namespace {

// Writes "'{a}' and '{b}'"-style name lists: one name; two joined by " and "; three or more
// separated by ", " with ", and " before the last.
std::string quoted_name_list(std::span<const char* const> names) {
  // Builds the list left to right: for {"a", "b", "c"} it gives "'a', 'b', and 'c'", for {"a",
  // "b"} "'a' and 'b'", and an empty span gives "".
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    text += '\'';
    text += names[i];
    text += '\'';
  }
  return text;
}

// Always returns false, so the caller can return its result directly; kRequired is 1 because only
// the first positional parameter is required.
bool raise_too_many_positional(const Signature& sig, Py_ssize_t given) {
  constexpr std::size_t kRequired = 1;
  const char* verb = given == 1 ? "was" : "were";
  // With three positional parameters and four given, this reads "f() takes from 1 to 3 positional
  // arguments but 4 were given".
  if (kRequired < sig.positional.size()) {
    PyErr_Format(PyExc_TypeError,
                 "%s() takes from %zu to %zu positional arguments but %zd %s given", sig.function,
                 kRequired, sig.positional.size(), given, verb);
  } else {
    PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zd %s given",
                 sig.function, sig.positional.size(), given, verb);
  }
  return false;
}

// The slot of a keyword name: keyword-only names first, then positional ones; -1 if none.
std::ptrdiff_t find_keyword(const Signature& sig, std::string_view name) {
  // Keyword-only slots follow the positional ones: with two positional parameters, the first
  // keyword-only name maps to slot 2.
  for (std::size_t i = 0; i < sig.keyword_only.size(); ++i) {
    if (name == sig.keyword_only[i]) return static_cast<std::ptrdiff_t>(sig.positional.size() + i);
  }
  for (std::size_t i = 0; i < sig.positional.size(); ++i) {
    if (name == sig.positional[i]) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

}  // namespace

bool match_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargsf,
                     PyObject* kwnames, std::span<PyObject*> slots) {
  // PyVectorcall_NARGS strips the PY_VECTORCALL_ARGUMENTS_OFFSET flag from nargsf, leaving the
  // count.
  const Py_ssize_t npositional = PyVectorcall_NARGS(static_cast<std::size_t>(nargsf));
  if (static_cast<std::size_t>(npositional) > sig.positional.size()) {
    return raise_too_many_positional(sig, npositional);
  }
  // A null slot means "not yet given"; the duplicate and missing checks below depend on starting
  // from all nulls.
  std::fill(slots.begin(), slots.end(), nullptr);
  for (Py_ssize_t i = 0; i < npositional; ++i) slots[static_cast<std::size_t>(i)] = args[i];

  const Py_ssize_t nkeywords = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
  if (nkeywords < 0) return false;
  for (Py_ssize_t k = 0; k < nkeywords; ++k) {
    PyObject* name = PyTuple_GetItem(kwnames, k);  // borrowed
    if (name == nullptr) return false;
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name, &length);
    std::ptrdiff_t slot = -1;
    if (utf8 == nullptr) {
      // Clearing the encoding error leaves only the TypeError below set.
      PyErr_Clear();  // a name without UTF-8 form matches no parameter
    } else {
      slot = find_keyword(sig, std::string_view(utf8, static_cast<std::size_t>(length)));
    }
    if (slot < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.function,
                   name);
      return false;
    }
    auto index = static_cast<std::size_t>(slot);
    // The slot was already filled by a positional argument or an earlier keyword, as in f(x, x=1).
    if (slots[index] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", sig.function,
                   name);
      return false;
    }
    // Keyword values follow the positional ones in args, in kwnames order.
    slots[index] = args[npositional + k];
  }

  // Indexing slots[0] and positional[0] needs at least one positional parameter.
  if (slots[0] == nullptr) {
    const char* const missing[] = {sig.positional[0]};
    PyErr_Format(PyExc_TypeError, "%s() missing 1 required positional argument: %s", sig.function,
                 quoted_name_list(missing).c_str());
    return false;
  }
  return true;
}

}  // namespace wox::sdk
