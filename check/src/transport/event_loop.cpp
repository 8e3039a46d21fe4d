// The event loop's life: starting and stopping its worker thread, the tasks it runs, the interrupt
// check, and the link through which a task wakes the loop.
#include "event_loop.h"

#include <curl/curl.h>
#if defined(__linux__)
#include <sys/eventfd.h>
#endif

#include <cerrno>
#include <exception>
#include <system_error>

#include "event_loop_state.h"
#include "http_client.h"
#include "process_exit.h"

namespace wox::check {
namespace {

std::string os_error_text(int error, std::string_view fallback) {
  if (error == 0) return std::string(fallback);
  return system_error_text(error);
}

// The worker thread's body.
void work(const std::shared_ptr<WorkerQueue>& queue) {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue->mutex);
      queue->ready.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
      if (queue->stopping) break;
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
      queue->busy = true;
    }
    std::optional<std::string> fault;
    try {
      task();
      task = nullptr;
    } catch (const std::exception& e) {
      fault = std::string("a background task failed: ") + e.what();
    } catch (...) {
      fault = "a background task failed";
    }
    std::lock_guard lock(queue->mutex);
    queue->busy = false;
    if (fault) queue->fault = std::move(fault);
  }
  std::lock_guard lock(queue->mutex);
  queue->has_exited = true;
  queue->exited.notify_all();
}

// How long a dropped loop waits for the worker's current task before leaving it to finish alone.
constexpr std::chrono::milliseconds kWorkerGrace{200};

}  // namespace

void LoopLink::wakeup() const noexcept {
  std::lock_guard lock(queue_->mutex);
  if (queue_->multi == nullptr) return;
#if defined(__linux__)
  if (queue_->wake_fd >= 0) {
    eventfd_write(queue_->wake_fd, 1);  // fails only when the count is full: then it is set
    return;
  }
#endif
  curl_multi_wakeup(queue_->multi);
}

bool LoopLink::is_stopping() const noexcept { return queue_->stop_flag.load(); }

EventLoopState::~EventLoopState() {
  std::deque<std::function<void()>> unstarted;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    queue_->multi = nullptr;
    unstarted.swap(queue_->tasks);
  }
  queue_->stop_flag.store(true);
  queue_->ready.notify_all();
  unstarted.clear();  // outside the lock: a task may own a file, or report when dropped
  if (!worker_.joinable()) return;
  // An idle worker leaves as soon as it runs; one inside a task gets the grace period.
  std::unique_lock lock(queue_->mutex);
  const bool leaves =
      queue_->exited.wait_for(lock, kWorkerGrace, [&] { return queue_->has_exited; }) ||
      !queue_->busy;
  lock.unlock();
  if (leaves) {
    worker_.join();
  } else {
    worker_.detach();  // blocked in a read; it owns what it uses and ends when the read does
  }
}

Result<Ok, std::string> EventLoopState::start(LoopWorker worker) {
  errno = 0;
  multi_.reset(curl_multi_init());
  if (!multi_) return Fail{os_error_text(errno, "cannot create the transfer multiplexer")};
  queue_->multi = multi_.get();
  if (worker == LoopWorker::None) return Ok{};
#if defined(__linux__)
  wake_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));  // without one, curl's own wakeup serves
  queue_->wake_fd = wake_.get();
#endif
  try {
    worker_ = std::thread([queue = queue_] { work(queue); });
  } catch (const std::system_error& e) {
    return Fail{e.code().message()};
  }
  return Ok{};
}

void EventLoopState::post(std::function<void()> task) {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->stopping || !worker_.joinable()) return;
    queue_->tasks.push_back(std::move(task));
  }
  queue_->ready.notify_one();
}

CURLMcode EventLoopState::wait(std::chrono::milliseconds timeout) {
  curl_waitfd wake{wake_.get(), CURL_WAIT_POLLIN, 0};
  const unsigned int extra = wake_.is_open() ? 1 : 0;
  const CURLMcode code = curl_multi_poll(multi_.get(), extra != 0 ? &wake : nullptr, extra,
                                         static_cast<int>(timeout.count()), nullptr);
#if defined(__linux__)
  if (wake.revents != 0) {
    eventfd_t count = 0;
    eventfd_read(wake_.get(), &count);  // back to zero, so the next wait waits
  }
#endif
  return code;
}

bool EventLoopState::interrupted() {
  if (was_interrupted_) return true;
  if (process_is_exiting()) {
    was_interrupted_ = true;
    return true;
  }
  if (!interrupted_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_check_ < kInterruptInterval) return false;
  last_check_ = now;
  was_interrupted_ = interrupted_();
  return was_interrupted_;
}

std::optional<std::string> EventLoopState::worker_fault() {
  std::lock_guard lock(queue_->mutex);
  return queue_->fault;
}

EventLoop::EventLoop(std::unique_ptr<EventLoopState> state) noexcept : state_(std::move(state)) {}
EventLoop::~EventLoop() = default;
EventLoop::EventLoop(EventLoop&&) noexcept = default;

void EventLoop::post(std::function<void()> task) { state_->post(std::move(task)); }

LoopLink EventLoop::link() const noexcept { return state_->link(); }

bool EventLoop::interrupted() { return state_->interrupted(); }

CallObserver* EventLoop::observer() const noexcept { return state_->observer(); }

Result<EventLoop, std::string> build_event_loop(InterruptCheck interrupted, LoopWorker worker,
                                                CallObserver* observer) {
  if (auto init = initialize_transport(); !init) return Fail{std::move(init).error()};
  auto state = std::make_unique<EventLoopState>(std::move(interrupted), observer);
  if (auto started = state->start(worker); !started) return Fail{std::move(started).error()};
  return EventLoop(std::move(state));
}

}  // namespace wox::check
