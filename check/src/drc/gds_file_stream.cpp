// The read-ahead ring between the worker's file reads and the request body, and the stream that
// drains it.
#include "gds_file_stream.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace wox::check::drc {
namespace {

// A body read waits for as much as it is offered, up to this, and the worker wakes a waiting body
// only once that much is ready (or its task ends): so each body read, and with it each chunk and
// socket write, carries a full buffer of file reads. The read-ahead holds two of them.
constexpr std::size_t kWakeBytes = kBodyReadBytes;

}  // namespace

// The read-ahead buffer: one producer (the worker's fill tasks), one consumer (the loop thread).
// The written and consumed counters only grow; their difference is what is ready to send.
//
// Atomics and a flag hand-off, not a mutex and a condition variable: a ring guarded by one mutex,
// its fill task waiting on a condition variable for room (same sizes, same wake threshold), sent
// 1 GiB over TLS at 0.92 to 0.94 of this buffer's throughput (bench/bench_upload.py's sink,
// paired run by run), and at 0.99 over http.

class FileReadAhead : public std::enable_shared_from_this<FileReadAhead> {
 public:
  explicit FileReadAhead(UniqueFd file)
      : file_(std::move(file)), data_(std::make_unique_for_overwrite<char[]>(kReadAheadBytes)) {}

  // Loop thread.
  BodyRead read(EventLoop& loop, std::span<char> out);
  void cancel() noexcept { cancelled_.store(true); }

 private:
  // Worker thread: reads until the buffer is full, the file ends or fails, or the read stops.
  void fill(const LoopLink& loop);
  void request_fill(EventLoop& loop);
  std::size_t copy_out(std::uint64_t from, std::uint64_t ready, std::span<char> out);

  UniqueFd file_;
  std::unique_ptr<char[]> data_;
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> consumed_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> failed_{false};
  std::string failure_;  // written before failed_ is set, read after it is seen
  std::atomic<bool> fill_queued_{false};
  std::atomic<bool> consumer_waiting_{false};
  std::atomic<std::uint64_t> consumer_wants_{kWakeBytes};  // what a waiting body read waits for
  std::atomic<bool> cancelled_{false};
};

void FileReadAhead::fill(const LoopLink& loop) {
  while (!cancelled_.load(std::memory_order_relaxed) && !loop.is_stopping()) {
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    const std::uint64_t ready = written - consumed_.load(std::memory_order_acquire);
    const std::size_t room = kReadAheadBytes - static_cast<std::size_t>(ready);
    if (room < kFileReadBytes) break;
    const std::size_t at = static_cast<std::size_t>(written % kReadAheadBytes);
    const std::size_t size = std::min(kFileReadBytes, kReadAheadBytes - at);
    const ssize_t got = ::read(file_.get(), data_.get() + at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure_ = "read gds: " + system_error_text(errno);
      failed_.store(true, std::memory_order_release);
      break;
    }
    if (got == 0) {
      ended_.store(true, std::memory_order_release);
      break;
    }
    written_.store(written + static_cast<std::uint64_t>(got), std::memory_order_release);
    const bool enough =
        ready + static_cast<std::uint64_t>(got) >= consumer_wants_.load(std::memory_order_relaxed);
    if (enough && consumer_waiting_.exchange(false)) loop.wakeup();
  }
  // Dekker-style hand-off with read(): both sides store their flag, then look at the other's.
  fill_queued_.store(false);
  if (consumer_waiting_.exchange(false)) loop.wakeup();
}

void FileReadAhead::request_fill(EventLoop& loop) {
  if (ended_.load(std::memory_order_acquire) || failed_.load(std::memory_order_acquire)) return;
  if (fill_queued_.exchange(true)) return;
  loop.post([self = shared_from_this(), link = loop.link()] { self->fill(link); });
}

std::size_t FileReadAhead::copy_out(std::uint64_t from, std::uint64_t ready, std::span<char> out) {
  const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(ready, out.size()));
  const std::size_t at = static_cast<std::size_t>(from % kReadAheadBytes);
  const std::size_t first = std::min(size, kReadAheadBytes - at);
  std::memcpy(out.data(), data_.get() + at, first);
  std::memcpy(out.data() + first, data_.get(), size - first);
  consumed_.store(from + size, std::memory_order_release);
  return size;
}

BodyRead FileReadAhead::read(EventLoop& loop, std::span<char> out) {
  const std::uint64_t consumed = consumed_.load(std::memory_order_relaxed);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Look at the end flags before the counter: the worker sets them after its last data.
    const bool ended = ended_.load(std::memory_order_acquire);
    const bool failed = failed_.load(std::memory_order_acquire);
    const std::uint64_t ready = written_.load(std::memory_order_acquire) - consumed;
    // Only a full read, or the file's last bytes: each body read becomes one chunk and one
    // socket write, so a read that takes what little is ready costs a write, and a wake-up, for
    // a few pieces of the file.
    const std::uint64_t enough = std::min<std::uint64_t>(out.size(), kWakeBytes);
    if (ready >= enough || (ready > 0 && (ended || failed))) {
      const std::size_t size = copy_out(consumed, ready, out);
      // Refill once half the buffer is free, so each worker task reads many pieces.
      if (ready - size <= kReadAheadBytes / 2) request_fill(loop);
      return BodyBytes{size};
    }
    if (failed) return BodyFailed{failure_};
    if (ended) return BodyEnd{};
    if (attempt == 0) {
      // Not enough ready: ask to be woken, then look once more in case the worker just finished.
      consumer_wants_.store(enough, std::memory_order_relaxed);
      consumer_waiting_.store(true);
      request_fill(loop);
    }
  }
  return BodyPause{};
}

GdsFileStream::GdsFileStream(EventLoop& loop, UniqueFd file)
    : loop_(loop), buffer_(std::make_shared<FileReadAhead>(std::move(file))) {}

GdsFileStream::~GdsFileStream() { buffer_->cancel(); }

BodyRead GdsFileStream::read(std::span<char> out) { return buffer_->read(loop_, out); }

}  // namespace wox::check::drc
