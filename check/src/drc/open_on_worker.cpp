// The open task on the worker, what it reports back, and the wake-up of a task left waiting for a
// FIFO's writer.
#include "open_on_worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "call_context.h"

namespace wox::check::drc {
namespace {

// What the open task reports; set exactly once, when the task object goes away, whether it ran
// or was dropped unrun. While the task waits for a FIFO's writer, the waiting side may give up and
// wake it.
struct OpenOutcome {
  std::mutex lock;
  std::condition_variable reported;
  bool done = false;
  std::optional<Result<UniqueFd, std::string>> result;
  bool waiting_for_writer = false;  // the task is in (or about to enter) a FIFO's open
  bool abandoned = false;           // no one waits for the result any more
  std::string wake_path;            // what the waiting side opens to wake the task
  bool waking = false;              // the waiting side is opening wake_path
};

class OpenReport {
 public:
  explicit OpenReport(std::shared_ptr<OpenOutcome> outcome) : outcome_(std::move(outcome)) {}
  OpenReport(const OpenReport&) = delete;
  OpenReport& operator=(const OpenReport&) = delete;
  ~OpenReport() {
    const std::lock_guard<std::mutex> guard(outcome_->lock);
    outcome_->done = true;
    outcome_->reported.notify_all();
  }
  void set(Result<UniqueFd, std::string> result) {
    const std::lock_guard<std::mutex> guard(outcome_->lock);
    outcome_->result.emplace(std::move(result));
  }
  OpenOutcome& outcome() const noexcept { return *outcome_; }

 private:
  std::shared_ptr<OpenOutcome> outcome_;
};

// A FIFO waits for its writer, as a blocking read-only open does: opened without waiting, it
// would read as an empty file until a writer came. The wait ends when a writer opens the FIFO,
// or when the waiting side gives up and opens it for writing itself (see abandon_open).
//
// Where the system can, the FIFO is first held by a descriptor that does not open it (O_PATH),
// and both opens go through that descriptor: they reach this FIFO whatever becomes of its path
// meanwhile (unlinked, or another file put in its place).
Result<UniqueFd, std::string> open_fifo(const std::string& path, OpenOutcome& outcome) {
  std::string open_path = path;
#if defined(O_PATH)
  const UniqueFd held(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!held.is_open()) return Fail{system_error_text(errno)};
  if (::access("/proc/self/fd", X_OK) == 0) {
    open_path = "/proc/self/fd/" + std::to_string(held.get());
  }
#endif
  {
    const std::lock_guard<std::mutex> guard(outcome.lock);
    if (outcome.abandoned) return Fail{std::string(kInterrupted)};
    outcome.waiting_for_writer = true;
    outcome.wake_path = open_path;
  }
  int fd = -1;
  do {
    fd = ::open(open_path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  const int error = errno;
  UniqueFd file(fd);
  std::unique_lock<std::mutex> guard(outcome.lock);
  outcome.waiting_for_writer = false;
  outcome.reported.notify_all();
  // The held descriptor stays open until the waiting side has stopped opening it: its number,
  // freed, could name another file by then.
  outcome.reported.wait(guard, [&] { return !outcome.waking; });
  if (outcome.abandoned) return Fail{std::string(kInterrupted)};
  if (!file.is_open()) return Fail{system_error_text(error)};
  return file;
}

Result<UniqueFd, std::string> open_read_only(const std::string& path, OpenOutcome& outcome) {
  if (path.find('\0') != std::string::npos) return Fail{std::string("path contains a NUL byte")};
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) return open_fifo(path, outcome);
  // O_NONBLOCK: a device or a FIFO put in the path's place meanwhile must not hold up the open.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.is_open()) return Fail{system_error_text(errno)};
  if (::fstat(file.get(), &info) != 0) return Fail{system_error_text(errno)};
  // A directory opens read-only, but has no bytes to send.
  if (S_ISDIR(info.st_mode)) return Fail{system_error_text(EISDIR)};
  // Reads block again, on the worker; a read that never returns does not hold up the call.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Fail{system_error_text(errno)};
  }
#if defined(POSIX_FADV_SEQUENTIAL)
  // Read front to back once: let the kernel read further ahead. Only a hint; errors are moot.
  (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return file;
}

// Gives up on an open task: a task waiting for a FIFO's writer is woken by opening the FIFO for
// writing and closing it at once (the task then closes what it opened), so that no worker stays
// blocked after the call. A FIFO's open for writing without waiting succeeds only while a reader
// is in its open, so it is tried until the task has left, for at most the worker's grace period.
void abandon_open(OpenOutcome& outcome) {
  std::unique_lock<std::mutex> guard(outcome.lock);
  outcome.abandoned = true;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (outcome.waiting_for_writer && std::chrono::steady_clock::now() < give_up) {
    const std::string path = outcome.wake_path;
    outcome.waking = true;
    guard.unlock();
    const UniqueFd writer(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
    guard.lock();
    outcome.waking = false;
    outcome.reported.notify_all();
    outcome.reported.wait_for(guard, std::chrono::milliseconds(writer.is_open() ? 20 : 2),
                              [&] { return !outcome.waiting_for_writer; });
  }
}

}  // namespace

Result<UniqueFd, std::string> open_on_worker(EventLoop& loop, std::string_view path) {
  auto outcome = std::make_shared<OpenOutcome>();
  auto report = std::make_shared<OpenReport>(outcome);
  std::string owned_path(path);
  loop.post([report, owned_path] { report->set(open_read_only(owned_path, report->outcome())); });
  report.reset();  // from here only the task holds it
  std::unique_lock<std::mutex> guard(outcome->lock);
  while (!outcome->reported.wait_for(guard, kInterruptInterval, [&] { return outcome->done; })) {
    guard.unlock();
    const bool interrupted = loop.interrupted();
    guard.lock();
    if (interrupted && !outcome->done) {
      guard.unlock();
      abandon_open(*outcome);
      return Fail{std::string(kInterrupted)};
    }
  }
  if (!outcome->result) return Fail{std::string("background task failed")};
  return std::move(*outcome->result);
}

}  // namespace wox::check::drc
