// The call conventions of every Python-facing function: argument matching against a signature,
// one conversion per native type, the GIL hand-off, and how results and failures reach Python.
#pragma once

#include <Python.h>

#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geometry.h"
#include "json_value.h"
#include "network_api.h"
#include "py_ref.h"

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

// Conversions, one per native type. Each returns false with the Python error set.
[[nodiscard]] bool convert(PyObject* obj, std::string_view& out);  // text, used in place
[[nodiscard]] bool convert(PyObject* obj, std::string& out);       // text, copied
[[nodiscard]] bool convert(PyObject* obj, std::optional<std::string>& out);
[[nodiscard]] bool convert(PyObject* obj, std::vector<std::string>& out);
[[nodiscard]] bool convert(PyObject* obj, std::optional<std::vector<std::string>>& out);
[[nodiscard]] bool convert(PyObject* obj, svg::Point& out);
[[nodiscard]] bool convert(PyObject* obj, svg::Ring& out);
[[nodiscard]] bool convert(PyObject* obj, svg::Polygon& out);
[[nodiscard]] bool convert(PyObject* obj, svg::Polygons& out);
[[nodiscard]] bool convert(PyObject* obj, std::uint32_t& out);
[[nodiscard]] bool convert(PyObject* obj, double& out);
[[nodiscard]] bool convert(PyObject* obj, bool& out);

// Raises TypeError "'{type}' object cannot be cast as '{target}'", the type of obj named by its
// qualified name.
void raise_cannot_cast(PyObject* obj, const char* target);

// Replaces a pending exception of exactly TypeError by
// TypeError("argument '{name}': {str(exc)}") whose cause is the old exception's cause.
void name_argument_in_type_error(const char* name);

// Converts one matched parameter; an absent one (null) keeps its default.
template <class T>
[[nodiscard]] bool convert_parameter(const char* name, PyObject* obj, T& out) {
  if (obj == nullptr || convert(obj, out)) return true;
  name_argument_in_type_error(name);
  return false;
}

// Results. Each returns a new reference, or null with the Python error set.
// A JSON value, written as compact text and handed to json.loads; failure_prefix starts the
// RuntimeError raised if the text cannot be written.
PyObject* json_result(const json::JsonValue& value, std::string_view failure_prefix);
// Text already written as JSON, handed to json.loads.
PyObject* json_text_result(std::string_view text);
PyObject* text_result(std::string_view text);
// A failure reported by a native operation: ValueError(message).
PyObject* raise_native_failure(std::string_view message);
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

// Releases the GIL for its lifetime; every way out takes it back. Nothing inside may touch a
// Python object, except through run_signal_handlers.
class GilReleased {
 public:
  GilReleased() noexcept : state_(PyEval_SaveThread()) {}
  // Not noexcept: at interpreter exit, taking the lock back ends a daemon thread by unwinding
  // it (pthread_exit), and that unwinding must pass through every frame up to the interpreter.
  ~GilReleased() noexcept(false) {
    if (!held_) PyEval_RestoreThread(state_);
  }
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;

  // Takes the lock back for a moment, runs the pending signal handlers and releases it again.
  // Returns the exception a handler raised (a new reference, no longer set), else null.
  PyObject* run_signal_handlers();

 private:
  PyThreadState* state_;
  bool held_ = false;  // the lock is taken back, or this thread ended while taking it
};

// Lets a native call that runs with the lock released be stopped by a signal, such as SIGINT
// from Ctrl-C. Python runs signal handlers only on the main thread, so only there does the
// watch do anything: the call asks it now and then, it runs the pending handlers, and when one
// raises, the call is told to stop and the exception is raised once the call has returned.
class SignalWatch {
 public:
  SignalWatch();  // with the lock held
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // The check to hand to the call, for as long as `unlocked` lives; no check off the main
  // thread.
  InterruptHook hook(GilReleased& unlocked) noexcept;
  // With the lock held again: true, with the handler's exception set, when the call was told to
  // stop.
  bool raise_if_interrupted() noexcept;

 private:
  static bool check(void* watch);

  bool on_main_thread_ = false;
  GilReleased* unlocked_ = nullptr;
  PyRef raised_;  // not touched while the lock is released
};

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
