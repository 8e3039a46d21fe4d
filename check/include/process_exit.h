// Keeping the process's exit away from calls still running on other threads.
//
// When Python ends, daemon threads may still be inside a network call, with the interpreter lock
// released, while the main thread runs the C library's exit handlers. One of those may free the
// state of a library the call is using: OpenSSL registers OPENSSL_cleanup with atexit() unless it
// is told not to, and Python's own ssl module may have initialised it first. So every call counts
// itself in flight, and an exit handler registered after OpenSSL's (it runs before it) tells the
// calls in flight to stop and waits, for a bounded time, until they have left.
//
// A child forked while calls run on other threads starts with none in flight: the count and its
// lock are kept consistent across a fork (pthread_atfork). A library may hold a lock of its own
// that a fork does not reset, and the child would wait for it for ever (libcurl's texts for a
// failed connection take the C library's locale lock, which an exit handler of p11-kit takes
// again). So a call runs the library's steps in a LibraryStep, and a fork waits until no thread
// is inside one.
//
// A call also leaves nothing of OpenSSL's behind on its thread. OpenSSL keeps per-thread state
// that it frees when the thread ends; a daemon thread ends while the interpreter finalises, and
// freeing that state then may overlap OpenSSL's exit handler, which frees what it refers to.
#pragma once

#include <chrono>
#include <cstdint>

namespace wox::check {

// How long the exit waits for the calls in flight to stop; they see the request within one
// interrupt interval, so this is only reached by a call stuck where it cannot look.
inline constexpr std::chrono::milliseconds kExitDrainLimit{2000};

// Registers the exit handler; once per process, after the libraries' own set-up.
void register_exit_drain();

// True once the process has begun to exit: a call in flight stops at its next interrupt check.
[[nodiscard]] bool process_is_exiting() noexcept;

// A bounded step of third-party code (one turn of libcurl's transfers, say) that a fork waits
// for. Never nested on one thread, and nothing in it waits for another thread.
class LibraryStep {
 public:
  LibraryStep() noexcept;
  ~LibraryStep();
  LibraryStep(const LibraryStep&) = delete;
  LibraryStep& operator=(const LibraryStep&) = delete;
};

// One network call, counted while it lives. A call that starts once the process is exiting is not
// admitted and must do nothing. An admitted call releases OpenSSL's state for its thread as it
// leaves, while still counted.
class CallInFlight {
 public:
  CallInFlight() noexcept;
  ~CallInFlight();
  CallInFlight(const CallInFlight&) = delete;
  CallInFlight& operator=(const CallInFlight&) = delete;

  [[nodiscard]] bool admitted() const noexcept { return admitted_; }

 private:
  bool admitted_;
  std::uint64_t generation_;  // of the process that counted it: a forked child is a new one
};

}  // namespace wox::check
