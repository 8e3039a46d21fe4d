// One call's event loop: a curl multi handle driven on the calling thread, and a worker thread for
// the blocking file work of a request body. What runs on the loop is left to the request.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "call_context.h"
#include "result.h"

namespace wox::check {

class EventLoopState;  // the curl multi handle, its wakeup and the worker (event_loop_state.h)
class WorkerQueue;     // what the worker shares with the loop (event_loop_state.h)

// What a worker task keeps of its loop. It stays valid after the loop is gone: waking then does
// nothing, and is_stopping() says true.
class LoopLink {
 public:
  explicit LoopLink(std::shared_ptr<WorkerQueue> queue) noexcept : queue_(std::move(queue)) {}
  // Wakes the loop's wait (for example after the worker has filled a paused body's buffer): a
  // paused request body is then read again. Thread-safe, cheap, never blocks for long.
  void wakeup() const noexcept;
  // True once the loop is being dropped; a long worker task should return when it sees this.
  bool is_stopping() const noexcept;

 private:
  std::shared_ptr<WorkerQueue> queue_;
};

// One call's loop: a curl multi handle driven only by the thread that calls run_request, and,
// unless built without, one worker thread for blocking file work. Dropping the loop ends every
// connection it opened, discards the tasks not yet started and waits for the worker's current
// task, though not for long: a task blocked in a read (a pipe whose writer is silent, a stalled
// file system) is left to finish on its own, which is safe because tasks own what they use and
// reach the loop only through a LoopLink. Drop the loop before the HttpClient it ran requests
// for. Movable until something (a body stream, a request) holds a reference to it.
class EventLoop {
 public:
  explicit EventLoop(std::unique_ptr<EventLoopState> state) noexcept;
  ~EventLoop();
  EventLoop(EventLoop&&) noexcept;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  EventLoop& operator=(EventLoop&&) = delete;

  // Queues a task for the worker thread; tasks run one at a time, in order. On a loop without a
  // worker (LoopWorker::None) the task is dropped unrun. Thread-safe.
  void post(std::function<void()> task);
  // What a task keeps to wake the loop or to see it stopping.
  LoopLink link() const noexcept;
  // The interrupt check, asked at most once per kInterruptInterval; once it has said true, true
  // from then on. False when the loop has no check. Loop thread only.
  bool interrupted();
  // The call's listener, or null; report to it from the loop's thread only.
  CallObserver* observer() const noexcept;

  EventLoopState& state() noexcept { return *state_; }

 private:
  std::unique_ptr<EventLoopState> state_;
};

// Whether a loop has the worker thread for blocking file work. A call that reads no file goes
// without: starting and joining a thread is a good part of a short request's cost.
enum class LoopWorker {
  Started,  // post() runs tasks on the worker
  None,     // post() drops its task unrun
};

// Builds the loop and starts its worker, if it has one; `interrupted` may be empty, `observer`
// null. Fails with the operating system's description.
[[nodiscard]] Result<EventLoop, std::string> build_event_loop(
    InterruptCheck interrupted = {}, LoopWorker worker = LoopWorker::Started,
    CallObserver* observer = nullptr);

}  // namespace wox::check
