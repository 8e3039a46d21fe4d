#include "process_exit.h"

#include <openssl/crypto.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace wox::check {
namespace {

struct Calls {
  std::mutex lock;
  std::condition_variable left;
  int in_flight = 0;
  std::atomic<bool> exiting{false};  // set with the lock held, read without it
};

// Never destroyed: the exit handler and the calls use it while the process's own destructors run.
Calls& calls() {
  static Calls& shared = *new Calls;  // NOLINT(cppcoreguidelines-owning-memory): kept for life
  return shared;
}

void drain_calls() {
  Calls& c = calls();
  std::unique_lock guard(c.lock);
  c.exiting.store(true);
  c.left.wait_for(guard, kExitDrainLimit, [&] { return c.in_flight == 0; });
}

}  // namespace

void register_exit_drain() {
  static std::once_flag once;
  std::call_once(once, [] {
    calls();  // made before the handler can run
    std::atexit(drain_calls);
  });
}

bool process_is_exiting() noexcept { return calls().exiting.load(); }

CallInFlight::CallInFlight() noexcept {
  Calls& c = calls();
  const std::lock_guard guard(c.lock);
  admitted_ = !c.exiting.load();
  if (admitted_) ++c.in_flight;
}

CallInFlight::~CallInFlight() {
  if (!admitted_) return;
  // Made again by the thread's next call; the drain waits for this, the thread's end does not.
  OPENSSL_thread_stop();
  Calls& c = calls();
  const std::lock_guard guard(c.lock);
  if (--c.in_flight == 0) c.left.notify_all();
}

}  // namespace wox::check
