// The lock hand-off and the signal watch (see gil.h).
#include "gil.h"

#include <dlfcn.h>

namespace wox::sdk {
namespace {

using LockCheck = int (*)();

// PyGILState_Check is outside the stable ABI, so it is looked up among the interpreter's symbols,
// where this module's calls into the interpreter resolve too; should it be missing, every thread of
// an initialised interpreter is taken to hold the lock.
LockCheck find_lock_check() noexcept {
  return reinterpret_cast<LockCheck>(dlsym(RTLD_DEFAULT, "PyGILState_Check"));
}

}  // namespace

bool may_drop_references() noexcept {
  // Not initialised from the moment finalisation starts ending daemon threads; the lock check
  // covers the instant between the two, and is not to be trusted once the runtime is gone.
  if (Py_IsInitialized() == 0) return false;
  static const LockCheck check = find_lock_check();
  return check == nullptr || check() != 0;
}

namespace {

// threading.main_thread() is the thread on which Python runs signal handlers; looked up on each
// call, since a fork makes the forking thread the child's main thread. Where threading is not yet
// imported, importing it would make the calling thread its main thread: the answer is yes either
// way, and the import (milliseconds) is left to the program, which then gets its own answer.
bool is_main_thread() {
  PyRef name = PyRef::steal(PyUnicode_FromString("threading"));
  if (!name) return false;
  PyRef threading = PyRef::steal(PyImport_GetModule(name.get()));
  if (!threading) return !PyErr_Occurred();
  PyRef main = PyRef::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
  if (!main) return false;
  PyRef ident = PyRef::steal(PyObject_GetAttrString(main.get(), "ident"));
  if (!ident) return false;
  const unsigned long main_ident = PyLong_AsUnsignedLong(ident.get());
  return !PyErr_Occurred() && main_ident == PyThread_get_thread_ident();
}

}  // namespace

SignalWatch::SignalWatch() {
  on_main_thread_ = is_main_thread();
  PyErr_Clear();  // not knowing only means no watch
}

InterruptHook SignalWatch::hook(GilReleased& unlocked, CallLog* log) noexcept {
  if (!on_main_thread_ && log == nullptr) return {};
  unlocked_ = &unlocked;
  log_ = log;
  return {&SignalWatch::check, this};
}

bool SignalWatch::check(void* watch) {
  auto& self = *static_cast<SignalWatch*>(watch);
  if (self.raised_) return true;
  const bool has_records = self.log_ != nullptr && self.log_->has_pending();
  if (!self.on_main_thread_ && !has_records) return false;  // no reason to take the lock
  self.raised_ = PyRef::steal(self.unlocked_->with_lock([&]() -> PyObject* {
    // The records first: Ctrl-C inside a handler is then seen by the signal check below at once.
    PyObject* raised = has_records ? self.log_->emit_pending() : nullptr;
    if (raised == nullptr && self.on_main_thread_ && PyErr_CheckSignals() != 0) {
      raised = PyErr_GetRaisedException();
    }
    return raised;
  }));
  return static_cast<bool>(self.raised_);
}

bool SignalWatch::raise_if_interrupted() noexcept {
  unlocked_ = nullptr;
  if (!raised_) return false;
  PyErr_SetRaisedException(raised_.release());
  return true;
}

}  // namespace wox::sdk
