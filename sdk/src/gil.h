// The interpreter lock released around a native call, and the watch that lets a signal (Ctrl-C)
// stop such a call.
#pragma once

#include <Python.h>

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

}  // namespace wox::sdk
