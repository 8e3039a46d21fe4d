// The interpreter lock released around a native call, and the watch that lets a signal (Ctrl-C)
// stop such a call and emits the call's records on its thread.
#pragma once

#include <Python.h>

#include "call_log.h"
#include "network_api.h"
#include "py_ref.h"

namespace wox::sdk {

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

  // Takes the lock back for a moment, runs work (which returns a new reference or null) and
  // releases it again.
  template <class Work>
  PyObject* with_lock(Work&& work) {
    held_ = true;  // should taking the lock end this thread, the destructor must not take it again
    PyEval_RestoreThread(state_);
    PyObject* result = work();
    state_ = PyEval_SaveThread();
    held_ = false;
    return result;
  }

 private:
  PyThreadState* state_;
  bool held_ = false;  // the lock is taken back, or this thread ended while taking it
};

// Lets a native call that runs with the lock released be stopped by a signal, such as SIGINT
// from Ctrl-C. Python runs signal handlers only on the main thread, so only there does the
// watch run them: the call asks it now and then, it runs the pending handlers, and when one
// raises, the call is told to stop and the exception is raised once the call has returned. At
// the same moments, on any thread, it emits the records of a CallLog that has some waiting; a
// KeyboardInterrupt (or other exception that is no Exception) from a log handler stops the call
// as a signal handler's does.
class SignalWatch {
 public:
  SignalWatch();  // with the lock held
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // The check to hand to the call, for as long as `unlocked` lives; none off the main thread
  // unless there is a log (one that listens) to emit.
  InterruptHook hook(GilReleased& unlocked, CallLog* log = nullptr) noexcept;
  // With the lock held again: true, with the handler's exception set, when the call was told to
  // stop.
  bool raise_if_interrupted() noexcept;

 private:
  static bool check(void* watch);

  bool on_main_thread_ = false;
  GilReleased* unlocked_ = nullptr;
  CallLog* log_ = nullptr;
  PyRef raised_;  // not touched while the lock is released
};

}  // namespace wox::sdk
