#include "process_exit.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace wox::check {
namespace {

struct Calls {
  std::mutex lock;
  std::condition_variable left;
  int in_flight = 0;
  // Bumped in a forked child: the calls counted before the fork are the parent's, not its own.
  std::uint64_t generation = 0;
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

// Held for reading by a thread inside a library step, for writing across a fork. Writers first
// where the C library offers it, so that steps that keep coming cannot hold a fork off.
#if defined(PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP)
constexpr pthread_rwlock_t kNoLibrarySteps = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
#else
constexpr pthread_rwlock_t kNoLibrarySteps = PTHREAD_RWLOCK_INITIALIZER;
#endif
pthread_rwlock_t library_steps = kNoLibrarySteps;

// A fork copies the lock as some thread may hold it, and the count of calls running on threads
// the child does not have. The lock is held across the fork, so the copy is a consistent one,
// and the child starts with no calls in flight. No library step is under way on any thread.
void before_fork() noexcept {
  pthread_rwlock_wrlock(&library_steps);
  calls().lock.lock();
}
void after_fork_in_parent() noexcept {
  calls().lock.unlock();
  pthread_rwlock_unlock(&library_steps);
}
void after_fork_in_child() noexcept {
  Calls& c = calls();
  c.in_flight = 0;
  ++c.generation;
  c.lock.unlock();
  // Made anew rather than unlocked: the copy still counts the parent's threads that were
  // waiting for it, and would hand it to them.
  library_steps = kNoLibrarySteps;
}

// Registered as the library is loaded, before any call can hold the locks.
[[maybe_unused]] const int kForkHandlers =
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);

}  // namespace

void register_exit_drain() {
  static std::once_flag once;
  std::call_once(once, [] {
    calls();  // made before the handler can run
    std::atexit(drain_calls);
  });
}

bool process_is_exiting() noexcept { return calls().exiting.load(); }

LibraryStep::LibraryStep() noexcept { pthread_rwlock_rdlock(&library_steps); }
LibraryStep::~LibraryStep() { pthread_rwlock_unlock(&library_steps); }

CallInFlight::CallInFlight() noexcept {
  Calls& c = calls();
  const std::lock_guard guard(c.lock);
  admitted_ = !c.exiting.load();
  generation_ = c.generation;
  if (admitted_) ++c.in_flight;
}

CallInFlight::~CallInFlight() {
  if (!admitted_) return;
  Calls& c = calls();
  const std::lock_guard guard(c.lock);
  // Made again by the thread's next call; the drain waits for this, the thread's end does not.
  // Under the lock, which a fork holds too: no child is forked while this thread is inside
  // OpenSSL's clean-up, holding the lock it takes.
  OPENSSL_thread_stop();
  if (c.generation != generation_) return;  // counted in the parent, before a fork
  if (--c.in_flight == 0) c.left.notify_all();
}

}  // namespace wox::check
