// The conversions of Python arguments to native values (see conversions.h).
#include "conversions.h"

#include <unistd.h>

#include <limits>
#include <new>
#include <utility>

#include "py_ref.h"

namespace wox::sdk {
namespace {

// Created on first use and kept for the life of the process: collections.abc.Sequence, whose
// qualified name the "cannot be cast" message of a non-sequence reports.
PyObject* sequence_type_name = nullptr;

// Calls callable with the single argument arg and returns a new reference, or null with the error
// set. The empty slot before arg, together with PY_VECTORCALL_ARGUMENTS_OFFSET, lets the callee
// borrow args[-1], for example to put a bound self there without copying the array.
PyObject* call_one(PyObject* callable, PyObject* arg) {
  PyObject* args[] = {nullptr, arg};
  return PyObject_Vectorcall(callable, args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

// A str is itself a sequence of one-character strs, so without this early refusal "abc" would
// become ["a", "b", "c"].
constexpr const char kStrIntoList[] =
    "a str cannot be converted to a list: pass a list (or another sequence) instead";

// Works like raise_cannot_cast, but the target name is a Python str formatted with %U. If the
// qualified name cannot be read, that lookup's error stays set instead.
void raise_cannot_cast_as(PyObject* obj, PyObject* target) {
  PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(obj)));
  if (!name) return;
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be cast as '%U'", name.get(), target);
}

// Always returns false, so a caller can return its result directly. The first call caches the
// qualified name of Sequence. The cache is checked again before storing because the import and the
// attribute lookup run Python code, during which another thread may have filled it; in that case
// this thread's name is released by PyRef.
bool raise_not_a_sequence(PyObject* obj) {
  if (sequence_type_name == nullptr) {
    PyRef abc = PyRef::steal(PyImport_ImportModule("collections.abc"));
    if (!abc) return false;
    PyRef sequence = PyRef::steal(PyObject_GetAttrString(abc.get(), "Sequence"));
    if (!sequence) return false;
    if (!PyType_Check(sequence.get())) {
      PyErr_SetString(PyExc_TypeError, "collections.abc.Sequence is not a type");
      return false;
    }
    PyRef name = PyRef::steal(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(sequence.get())));
    if (!name) return false;
    if (sequence_type_name == nullptr) sequence_type_name = name.release();  // kept for good
  }
  raise_cannot_cast_as(obj, sequence_type_name);
  return false;
}

// The machine's memory in bytes; none when it cannot be told.
std::optional<std::size_t> physical_memory() noexcept {
  // sysconf returns -1 when a value is unknown. For example, 4194304 pages of 4096 bytes give
  // 17179869184 bytes.
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
}

// The reported length is a hint only: a reservation that cannot be made (an absurd __len__, a
// range(10**12)) is skipped, and the items decide how the conversion ends. A length whose
// elements would not fit in the machine's memory is not even asked for: the allocator could only
// refuse it (and a sanitizer's allocator ends the process instead).
template <class T>
void reserve_hint(std::vector<T>& out, Py_ssize_t size) noexcept {
  // The static is computed once for each T, since every instantiation of the template has its own
  // copy.
  static const std::optional<std::size_t> memory = physical_memory();
  const auto wanted = static_cast<std::size_t>(size);
  if (wanted > out.max_size()) return;
  // With 16 GiB of memory and a 32-byte T, at most 536870912 elements are reserved, so a
  // range(10**12) is never asked for.
  if (memory && wanted > *memory / sizeof(T)) return;
  try {
    out.reserve(wanted);
  } catch (const std::bad_alloc&) {
    // Not reserved: the vector grows as the items come.
  }
}

// The list rule: a str is refused, a non-sequence named, the length only a reservation hint,
// the items taken from the iterator protocol.
template <class T>
bool convert_list(PyObject* obj, std::vector<T>& out) {
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, kStrIntoList);
    return false;
  }
  if (!PySequence_Check(obj)) return raise_not_a_sequence(obj);
  // A failing __len__ only costs the hint, so its error is cleared rather than reported.
  Py_ssize_t size = PyObject_Size(obj);
  if (size < 0) {
    PyErr_Clear();
  } else {
    reserve_hint(out, size);
  }
  PyRef iterator = PyRef::steal(PyObject_GetIter(obj));
  if (!iterator) return false;
  // PyIter_Next returns null both when the iterator is exhausted and when it fails; the
  // PyErr_Occurred check after the loop tells the two apart.
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    T value{};
    // On failure, out keeps the items converted so far.
    if (!convert(item.get(), value)) return false;
    out.push_back(std::move(value));
  }
  return !PyErr_Occurred();
}

}  // namespace

// If the qualified name cannot be read, that error is left set in place of the TypeError.
void raise_cannot_cast(PyObject* obj, const char* target) {
  PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(obj)));
  if (!name) return;
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be cast as '%s'", name.get(), target);
}

// Only an exception whose type is exactly TypeError is rewritten; subclasses and other exceptions
// are restored unchanged. If any step of the rewrite fails, the original exception is dropped and
// the new error is left set. For example, with name "path", "'int' object cannot be cast as 'str'"
// becomes "argument 'path': 'int' object cannot be cast as 'str'".
void name_argument_in_type_error(const char* name) {
  PyObject* raised = PyErr_GetRaisedException();
  if (raised == nullptr) return;
  PyRef exc = PyRef::steal(raised);
  if (!Py_IS_TYPE(exc.get(), reinterpret_cast<PyTypeObject*>(PyExc_TypeError))) {
    PyErr_SetRaisedException(exc.release());
    return;
  }
  PyRef text = PyRef::steal(PyObject_Str(exc.get()));
  if (!text) return;
  PyRef message = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
  if (!message) return;
  PyRef renamed = PyRef::steal(call_one(PyExc_TypeError, message.get()));
  if (!renamed) return;
  if (PyObject* cause = PyException_GetCause(exc.get())) {
    PyException_SetCause(renamed.get(), cause);  // steals the new reference
  }
  PyErr_SetRaisedException(renamed.release());
}

bool convert(PyObject* obj, std::string_view& out) {
  if (!PyUnicode_Check(obj)) {
    raise_cannot_cast(obj, "str");
    return false;
  }
  Py_ssize_t size = 0;
  // The view points into the str's own UTF-8 buffer, so it is valid only while obj lives. A str
  // holding lone surrogates cannot be encoded, and this returns false.
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
  if (utf8 == nullptr) return false;
  out = std::string_view(utf8, static_cast<std::size_t>(size));
  return true;
}

bool convert(PyObject* obj, std::string& out) {
  std::string_view view;
  if (!convert(obj, view)) return false;
  out.assign(view);
  return true;
}

bool convert(PyObject* obj, std::optional<std::string>& out) {
  // None means absent, giving an empty optional rather than an error.
  if (obj == Py_None) {
    out.reset();
    return true;
  }
  std::string text;
  if (!convert(obj, text)) return false;
  out = std::move(text);
  return true;
}

bool convert(PyObject* obj, std::vector<std::string>& out) { return convert_list(obj, out); }

bool convert(PyObject* obj, std::optional<std::vector<std::string>>& out) {
  if (obj == Py_None) {
    out.reset();
    return true;
  }
  std::vector<std::string> list;
  if (!convert_list(obj, list)) return false;
  out = std::move(list);
  return true;
}

bool convert(PyObject* obj, svg::Point& out) {
  // The value must be a sequence of exactly two items, read by index, each converted as a double.
  // For example, (1, 2.5) becomes {1.0, 2.5}, while [1, 2, 3] raises "expected a sequence of
  // length 2 (got 3)". Unlike the list rule, a failing __len__ is reported here.
  if (!PySequence_Check(obj)) return raise_not_a_sequence(obj);
  Py_ssize_t size = PyObject_Size(obj);
  if (size < 0) return false;
  if (size != 2) {
    PyErr_Format(PyExc_ValueError, "expected a sequence of length %d (got %zd)", 2, size);
    return false;
  }
  double xy[2];
  for (long i = 0; i < 2; ++i) {
    PyRef index = PyRef::steal(PyLong_FromLong(i));
    if (!index) return false;
    PyRef item = PyRef::steal(PyObject_GetItem(obj, index.get()));
    if (!item || !convert(item.get(), xy[i])) return false;
  }
  out = svg::Point{xy[0], xy[1]};
  return true;
}

bool convert(PyObject* obj, std::vector<svg::Point>& out) { return convert_list(obj, out); }
bool convert(PyObject* obj, std::vector<std::vector<svg::Point>>& out) {
  return convert_list(obj, out);
}
bool convert_any_sequence(PyObject* obj, svg::Polygons& out) { return convert_list(obj, out); }

bool convert(PyObject* obj, std::uint32_t& out) {
  // PyLong_AsLong sets OverflowError itself when the value does not fit a long. The range check
  // then refuses negative values, so -1 reaches the error below, and on a platform with a 64-bit
  // long 2**32 is refused as well.
  long value = PyLong_AsLong(obj);
  if (value == -1 && PyErr_Occurred()) return false;
  if (value < 0 || value > static_cast<long>(std::numeric_limits<std::uint32_t>::max())) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool convert(PyObject* obj, double& out) {
  // -1.0 is a legitimate result, so only a pending error marks failure.
  double value = PyFloat_AsDouble(obj);
  if (value == -1.0 && PyErr_Occurred()) return false;
  out = value;
  return true;
}

namespace {

// numpy's boolean scalar types (numpy.bool_, numpy.bool), recognised without importing numpy.
bool is_numpy_bool(PyTypeObject* type) {
  // A failed lookup is cleared and counts as "not numpy's bool". The type's __module__ must be
  // exactly "numpy"; PyUnicode_CompareWithASCIIString returns nonzero when the strings differ.
  PyRef module =
      PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!module) {
    PyErr_Clear();
    return false;
  }
  if (!PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "numpy")) {
    return false;
  }
  PyRef name = PyRef::steal(PyType_GetName(type));
  if (!name) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
         PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0;
}

bool convert_numpy_bool(PyObject* obj, bool& out) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  // __bool__ is taken from the type and called with obj as its argument, and its result must be an
  // exact bool.
  PyRef method = PyRef::steal(PyObject_GetAttrString(type, "__bool__"));
  if (!method) {
    PyErr_Clear();
    PyRef type_text = PyRef::steal(PyObject_Str(type));
    if (!type_text) return false;
    PyErr_Format(PyExc_TypeError, "object of type '%U' does not define a '__bool__' conversion",
                 type_text.get());
    return false;
  }
  PyRef result = PyRef::steal(call_one(method.get(), obj));
  if (!result) return false;
  if (!PyBool_Check(result.get())) {
    raise_cannot_cast(result.get(), "bool");
    return false;
  }
  out = result.get() == Py_True;
  return true;
}

}  // namespace

bool convert(PyObject* obj, bool& out) {
  // Only a real bool or a numpy bool is accepted; truthiness is not used, so 1 or "yes" raises
  // "cannot be cast as 'bool'".
  if (PyBool_Check(obj)) {
    out = obj == Py_True;
    return true;
  }
  if (is_numpy_bool(Py_TYPE(obj))) return convert_numpy_bool(obj, out);
  raise_cannot_cast(obj, "bool");
  return false;
}

}  // namespace wox::sdk
