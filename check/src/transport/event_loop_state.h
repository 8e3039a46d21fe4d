// Inside the event loop: the curl multi handle, the worker thread and the queue they share. Only
// the loop and the code that drives a transfer on it see this.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "call_context.h"
#include "event_loop.h"
#include "handles.h"
#include "result.h"

namespace wox::check {

using CurlMulti = std::unique_ptr<CURLM, FreeWith<curl_multi_cleanup>>;

// What the worker thread shares with the loop. The worker holds its own share, so that a worker
// left behind by a dropped loop still finds it.
class WorkerQueue {
 public:
  std::mutex mutex;
  std::condition_variable ready;   // a task was queued, or the loop is stopping
  std::condition_variable exited;  // the worker has left
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  bool busy = false;  // the worker is inside a task
  bool has_exited = false;
  CURLM* multi = nullptr;  // what wakeup() wakes; null once the loop is going away
  int wake_fd = -1;        // the loop's eventfd where there is one (see EventLoopState::wait)
  std::optional<std::string> fault;
  std::atomic<bool> stop_flag{false};
};

class EventLoopState {
 public:
  explicit EventLoopState(InterruptCheck interrupted, CallObserver* observer = nullptr)
      : queue_(std::make_shared<WorkerQueue>()),
        interrupted_(std::move(interrupted)),
        observer_(observer) {}
  ~EventLoopState();
  EventLoopState(const EventLoopState&) = delete;
  EventLoopState& operator=(const EventLoopState&) = delete;

  Result<Ok, std::string> start(LoopWorker worker);
  void post(std::function<void()> task);

  LoopLink link() const noexcept { return LoopLink(queue_); }
  CURLM* multi() const noexcept { return multi_.get(); }

  // Waits up to timeout for the multi handle's sockets or a wakeup.
  CURLMcode wait(std::chrono::milliseconds timeout);

  bool interrupted();
  std::optional<std::string> worker_fault();
  CallObserver* observer() const noexcept { return observer_; }

 private:
  // multi_ and wake_ first: they are released last, once the worker can no longer wake them.
  CurlMulti multi_;
  // On Linux the worker wakes the loop through this eventfd rather than curl_multi_wakeup's socket
  // pair: a socket's wakeup is a synchronous one, which asks the scheduler to move the woken loop
  // onto the worker's processor, where the two then share one CPU while the worker reads on.
  UniqueFd wake_;
  std::shared_ptr<WorkerQueue> queue_;
  std::thread worker_;
  InterruptCheck interrupted_;
  CallObserver* observer_;
  std::chrono::steady_clock::time_point last_check_{};
  bool was_interrupted_ = false;
};

}  // namespace wox::check
