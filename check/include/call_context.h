// What a network call takes from the process around it: a copy of the environment and the check
// that may interrupt the call, both fixed before the call starts.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "call_events.h"
#include "environment.h"

namespace wox::check {

// Asked on the loop's thread while the loop waits (for the network, or for the worker to open a
// file), and while a client loads its trust roots; true ends the wait, and the request (or the
// client) fails with kInterrupted. Lets the caller stop a call that has no time limit, for
// instance when the user presses Ctrl-C.
using InterruptCheck = std::function<bool()>;
// The check is asked at most this often, and a wait lasts at most this long between two asks.
inline constexpr std::chrono::milliseconds kInterruptInterval{100};
inline constexpr std::string_view kInterrupted = "interrupted";

// What a network call takes from the process around it, fixed before the call starts: a copy
// of the environment (the only one the call reads), the check that may interrupt it, and the
// listener of its events (none when nobody listens; it outlives the call).
struct CallContext {
  EnvironmentSnapshot environment;
  InterruptCheck interrupted;
  CallObserver* observer = nullptr;
};

}  // namespace wox::check
