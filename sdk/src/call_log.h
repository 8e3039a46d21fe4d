// The module's records through Python's logging: the loggers "shared.transport" (each hop of a
// request, the trust roots; DEBUG) and "shared.drc" (the upload's start, progress and end, and the
// submission; INFO). The module has no handler and never imports logging: a call listens only
// when the application has imported it and one of the loggers is enabled.
#pragma once

#include <Python.h>

#include <array>
#include <vector>

#include "call_events.h"
#include "py_ref.h"

namespace wox::sdk {

// The listener of one network call. Events arrive on the calling thread while the lock is
// released and wait there; emit_pending turns them into records with the lock held.
class CallLog final : public CallObserver {
 public:
  // With the lock held. Looks logging up in sys.modules and asks each logger isEnabledFor once;
  // finding out nothing (no logging, a failing lookup) means no listening, never an error.
  CallLog();
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  // What to hand to the call: this, or null when no logger is enabled.
  CallObserver* observer() noexcept { return is_listening_ ? this : nullptr; }
  bool has_pending() const noexcept { return !pending_.empty(); }

  bool wants(EventTopic topic, EventLevel level) const noexcept override;
  void report(CallEvent event) override;

  // With the lock held: emits the events waiting, in order, each as one record. A handler's
  // Exception goes to logging's own error handling and the rest are still emitted; any other
  // exception (KeyboardInterrupt from Ctrl-C inside a handler) stops the emitting and is
  // returned (a new reference, no longer set); null otherwise.
  PyObject* emit_pending();
  // Drops the events waiting (the call was interrupted).
  void discard_pending() noexcept { pending_.clear(); }

 private:
  static constexpr std::size_t kTopics = 2;
  bool emit(PyObject* logger, const CallEvent& event, PyObject* caller);

  PyRef logging_;
  std::array<PyRef, kTopics> loggers_;
  std::array<bool, kTopics> is_enabled_{};
  bool is_listening_ = false;
  std::vector<CallEvent> pending_;  // not a Python object: filled while the lock is released
};

}  // namespace wox::sdk
