// Argument matching, conversions and results of the Python boundary.
#include "call.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "polygons.h"
#include "py_ref.h"
#include "write_json.h"

namespace wox::sdk {
namespace {

// Created on first use and kept for the life of the process: collections.abc.Sequence, whose
// qualified name the "cannot be cast" message of a non-sequence reports.
PyObject* sequence_type_name = nullptr;
// Created on first use and kept for the life of the process; never placed in the module.
PyObject* internal_fault_type = nullptr;

// Implements the Python boundary that the entry routines share: match_arguments spreads a fastcall
// vector into one slot per parameter, the convert overloads turn each slot into its native value,
// and failures of conversion come back as Python errors that convert_parameter can prefix with the
// argument's name. Results reach Python as str or through json.loads, and failures become
// ValueError, OSError, MemoryError or the internal-fault type, made on first use. GilReleased and
// SignalWatch work as a pair: the watch, made with the lock held, hands the released call a hook
// that briefly retakes the lock to run signal handlers, and it keeps any raised exception until
// raise_if_interrupted runs with the lock held again. call_one leaves a spare slot before its
// argument, so PY_VECTORCALL_ARGUMENTS_OFFSET lets the callee use it.
PyObject* call_one(PyObject* callable, PyObject* arg) {
  PyObject* args[] = {nullptr, arg};
  return PyObject_Vectorcall(callable, args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

constexpr const char kInternalFaultDoc[] =
    "Raised when native code called from Python fails unexpectedly.\n\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so it normally "
    "passes through every handler up the stack and ends the interpreter.";
// Used by raise_internal_fault when it is given no text.
constexpr const char kGenericFault[] = "native code failed unexpectedly";
// A str is itself a sequence of str, so without this refusal "abc" would silently become ["a",
// "b", "c"].
constexpr const char kStrIntoList[] =
    "a str cannot be converted to a list: pass a list (or another sequence) instead";

// Like raise_cannot_cast, but the target is a Python str (formatted with %U); if the qualified
// name cannot be had, that lookup's error is the one left set.
void raise_cannot_cast_as(PyObject* obj, PyObject* target) {
  PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(obj)));
  if (!name) return;
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be cast as '%U'", name.get(), target);
}

// Always returns false; the error set is either the cast message or whatever failed while finding
// the name of collections.abc.Sequence.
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
    // The import runs Python code, so another call may have filled the cache meanwhile; the first
    // name is kept and this one is released by its PyRef.
    if (sequence_type_name == nullptr) sequence_type_name = name.release();  // kept for good
  }
  raise_cannot_cast_as(obj, sequence_type_name);
  return false;
}

// The machine's memory in bytes; none when it cannot be told.
std::optional<std::size_t> physical_memory() noexcept {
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
  // Computed once per element type; with 8 GiB of memory and 32-byte elements, lengths above
  // 268,435,456 are not reserved.
  static const std::optional<std::size_t> memory = physical_memory();
  const auto wanted = static_cast<std::size_t>(size);
  // reserve throws std::length_error beyond max_size, which the catch below would not stop, so
  // that case is turned away here.
  if (wanted > out.max_size()) return;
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
  // A __len__ that raises is forgiven: the error is cleared and the items alone decide the result.
  Py_ssize_t size = PyObject_Size(obj);
  if (size < 0) {
    PyErr_Clear();
  } else {
    reserve_hint(out, size);
  }
  PyRef iterator = PyRef::steal(PyObject_GetIter(obj));
  if (!iterator) return false;
  // PyIter_Next returns null both at the end and on error, which is why the loop's exit checks
  // PyErr_Occurred.
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    T value{};
    // On a bad item, out keeps the items converted so far; callers convert into a local and assign
    // only on success.
    if (!convert(item.get(), value)) return false;
    out.push_back(std::move(value));
  }
  return !PyErr_Occurred();
}

// Writes "'{a}' and '{b}'"-style name lists: one name; two joined by " and "; three or more
// separated by ", " with ", and " before the last.
std::string quoted_name_list(std::span<const char* const> names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Example: {"a"} gives 'a', {"a","b"} gives 'a' and 'b', {"a","b","c"} gives 'a', 'b', and
    // 'c'.
    if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    text += '\'';
    text += names[i];
    text += '\'';
  }
  return text;
}

bool raise_too_many_positional(const Signature& sig, Py_ssize_t given) {
  // Mirrors the Signature rule that only the first positional parameter is required, so with three
  // positional names and four given the message reads "takes from 1 to 3 positional arguments but
  // 4 were given".
  constexpr std::size_t kRequired = 1;
  const char* verb = given == 1 ? "was" : "were";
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
  // Keyword-only slots sit after all positional ones, matching the slot order match_arguments
  // fills and Signature::size counts.
  for (std::size_t i = 0; i < sig.keyword_only.size(); ++i) {
    if (name == sig.keyword_only[i]) return static_cast<std::ptrdiff_t>(sig.positional.size() + i);
  }
  for (std::size_t i = 0; i < sig.positional.size(); ++i) {
    if (name == sig.positional[i]) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

}  // namespace

void raise_cannot_cast(PyObject* obj, const char* target) {
  PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(obj)));
  if (!name) return;
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be cast as '%s'", name.get(), target);
}

bool match_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargsf,
                     PyObject* kwnames, std::span<PyObject*> slots) {
  // PyVectorcall_NARGS masks off the PY_VECTORCALL_ARGUMENTS_OFFSET flag carried in nargsf.
  const Py_ssize_t npositional = PyVectorcall_NARGS(static_cast<std::size_t>(nargsf));
  if (static_cast<std::size_t>(npositional) > sig.positional.size()) {
    return raise_too_many_positional(sig, npositional);
  }
  // Null marks a parameter not given, which both the duplicate check below and convert_parameter's
  // keep-the-default rule rely on.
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
    // Catches a name given twice, and a name given by keyword after the same parameter was filled
    // positionally.
    if (slots[index] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", sig.function,
                   name);
      return false;
    }
    // In a fastcall, keyword values follow the positional ones in args, in kwnames order.
    slots[index] = args[npositional + k];
  }

  // Only the first positional parameter is required, so it is the only one checked; this expects
  // every signature to have one.
  if (slots[0] == nullptr) {
    const char* const missing[] = {sig.positional[0]};
    PyErr_Format(PyExc_TypeError, "%s() missing 1 required positional argument: %s", sig.function,
                 quoted_name_list(missing).c_str());
    return false;
  }
  return true;
}

void name_argument_in_type_error(const char* name) {
  // Takes the exception out; anything but exactly TypeError, subclasses included, is put back
  // untouched.
  PyObject* raised = PyErr_GetRaisedException();
  if (raised == nullptr) return;
  PyRef exc = PyRef::steal(raised);
  if (!Py_IS_TYPE(exc.get(), reinterpret_cast<PyTypeObject*>(PyExc_TypeError))) {
    PyErr_SetRaisedException(exc.release());
    return;
  }
  // If any step from here fails, the original exception is dropped and that step's error is the
  // one left set.
  PyRef text = PyRef::steal(PyObject_Str(exc.get()));
  if (!text) return;
  PyRef message = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
  if (!message) return;
  // A fresh TypeError is built by calling the type, so the old traceback and context are not
  // carried over; only the cause is copied.
  PyRef renamed = PyRef::steal(call_one(PyExc_TypeError, message.get()));
  if (!renamed) return;
  if (PyObject* cause = PyException_GetCause(exc.get())) {
    PyException_SetCause(renamed.get(), cause);  // steals the new reference
  }
  PyErr_SetRaisedException(renamed.release());
}

// The view points into the str's own UTF-8 buffer and is valid only while obj lives, so it must be
// used before the GIL is released; a str with lone surrogates fails to encode and the error stays
// set.
bool convert(PyObject* obj, std::string_view& out) {
  if (!PyUnicode_Check(obj)) {
    raise_cannot_cast(obj, "str");
    return false;
  }
  Py_ssize_t size = 0;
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

// None gives an empty optional; any other value must convert as a str.
bool convert(PyObject* obj, std::optional<std::string>& out) {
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

// A point is any sequence of exactly two numbers, read by index; each goes through the double
// conversion, so ints are accepted too.
bool convert(PyObject* obj, svg::Point& out) {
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
bool convert(PyObject* obj, svg::Polygons& out) {
  // Lists and tuples take the dedicated polygon reader; every other sequence goes through the
  // generic list rule.
  if (is_list_or_tuple(obj)) return convert_polygon_list(obj, out);  // the common case, faster
  return convert_list(obj, out);
}

bool convert(PyObject* obj, std::uint32_t& out) {
  // PyLong_AsLong accepts only integers, so a float raises TypeError; -1 and 2**32 both fall
  // outside the range and raise OverflowError.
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
  // -1.0 is a legitimate value, so only a set error marks failure.
  double value = PyFloat_AsDouble(obj);
  if (value == -1.0 && PyErr_Occurred()) return false;
  out = value;
  return true;
}

namespace {

// numpy's boolean scalar types (numpy.bool_, numpy.bool), recognised without importing numpy.
bool is_numpy_bool(PyTypeObject* type) {
  PyRef module =
      PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!module) {
    PyErr_Clear();
    return false;
  }
  // A __module__ that is not the str "numpy" rules the type out without raising.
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
  // The type's __bool__ is fetched and called with obj, and its result must be a real bool, not
  // merely a truthy object.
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
  // Only True and False and numpy's boolean scalars are accepted: 1, 0 or None raise TypeError
  // rather than being tested for truth.
  if (PyBool_Check(obj)) {
    out = obj == Py_True;
    return true;
  }
  if (is_numpy_bool(Py_TYPE(obj))) return convert_numpy_bool(obj, out);
  raise_cannot_cast(obj, "bool");
  return false;
}

PyObject* json_result(const json::JsonValue& value, std::string_view failure_prefix) {
  std::string text;
  text.reserve(128);
  auto written = json::write_json(value, text);
  if (!written) {
    std::string message(failure_prefix);
    message += written.error();
    PyErr_SetString(PyExc_RuntimeError, message.c_str());
    return nullptr;
  }
  // The text makes a round trip through json.loads so that Python receives ordinary dicts, lists
  // and numbers.
  return json_text_result(text);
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
  // The module sits in the first slot as self, so this calls json.loads(str); the offset flag lets
  // the callee reuse the slot before it.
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

PyObject* GilReleased::run_signal_handlers() {
  // held_ is set first because taking the lock can end this thread, and the destructor must not
  // then take it a second time.
  held_ = true;  // should taking the lock end this thread, the destructor must not take it again
  PyEval_RestoreThread(state_);
  PyObject* raised = nullptr;
  // PyErr_CheckSignals runs the pending handlers and returns nonzero when one raised; the
  // exception is taken out so that none is left set once the lock is released.
  if (PyErr_CheckSignals() != 0) raised = PyErr_GetRaisedException();
  state_ = PyEval_SaveThread();
  held_ = false;
  return raised;
}

namespace {

// threading.main_thread() is the thread on which Python runs signal handlers; looked up on each
// call, since a fork makes the forking thread the child's main thread.
bool is_main_thread() {
  PyRef threading = PyRef::steal(PyImport_ImportModule("threading"));
  if (!threading) return false;
  PyRef main = PyRef::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
  if (!main) return false;
  PyRef ident = PyRef::steal(PyObject_GetAttrString(main.get(), "ident"));
  if (!ident) return false;
  // A failure to read the ident counts as not the main thread.
  const unsigned long main_ident = PyLong_AsUnsignedLong(ident.get());
  return !PyErr_Occurred() && main_ident == PyThread_get_thread_ident();
}

}  // namespace

SignalWatch::SignalWatch() {
  on_main_thread_ = is_main_thread();
  // If the main thread cannot be determined, the error is cleared and the watch stays inactive.
  PyErr_Clear();  // not knowing only means no watch
}

InterruptHook SignalWatch::hook(GilReleased& unlocked) noexcept {
  // An empty hook means the released call never asks, which is how off-main-thread calls ignore
  // signals.
  if (!on_main_thread_) return {};
  unlocked_ = &unlocked;
  return {&SignalWatch::check, this};
}

bool SignalWatch::check(void* watch) {
  auto& self = *static_cast<SignalWatch*>(watch);
  // After a handler has raised, handlers are not run again, and every later check keeps telling
  // the call to stop.
  if (!self.raised_) self.raised_ = PyRef::steal(self.unlocked_->run_signal_handlers());
  return static_cast<bool>(self.raised_);
}

bool SignalWatch::raise_if_interrupted() noexcept {
  // Cleared because the GilReleased it pointed to has ended by the time this runs.
  unlocked_ = nullptr;
  if (!raised_) return false;
  PyErr_SetRaisedException(raised_.release());
  return true;
}

PyObject* raise_network_fault(const NetworkOutcome& outcome) noexcept {
  if (outcome.out_of_memory) return PyErr_NoMemory();
  return raise_internal_fault(outcome.fault.c_str());
}

PyObject* raise_load_failure(const NetworkLoadFailure& failure) {
  // A file that is not the expected library is a fault of the build, not of the system, so it
  // becomes the internal-fault exception.
  if (failure.kind == NetworkLoadFailure::Kind::Broken) {
    return raise_internal_fault(failure.text.c_str());
  }
  // The loader's text comes from the system, so it is decoded with the filesystem encoding.
  PyRef text = PyRef::steal(PyUnicode_DecodeFSDefaultAndSize(
      failure.text.data(), static_cast<Py_ssize_t>(failure.text.size())));
  if (!text) return nullptr;
  if (failure.error_number == ENOMEM) {
    PyErr_SetObject(PyExc_MemoryError, text.get());
    return nullptr;
  }
  // errno 0 means the loader set none; a bare OSError carries only the text.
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
    // The type is made once and kept for the life of the process; if making it fails, that error
    // is what the caller sees.
    if (internal_fault_type == nullptr) {
      internal_fault_type = PyErr_NewExceptionWithDoc("shared.InternalFault", kInternalFaultDoc,
                                                      PyExc_BaseException, nullptr);
      if (internal_fault_type == nullptr) return nullptr;
    }
    // The "replace" handler means bad UTF-8 in the text cannot make the report itself fail.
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
