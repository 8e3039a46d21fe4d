// The GDS upload: upload name, multipart framing, the read-ahead file stream and the request.
#include "upload.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <variant>

#include "endpoints.h"
#include "excerpt.h"
#include "json_value.h"
#include "utf8.h"
#include "write_json.h"

namespace wox::check::drc {
namespace {

constexpr std::string_view kFileContentType = "application/octet-stream";
// A body read waits for as much as it is offered, up to this, and the worker wakes a waiting body
// only once that much is ready (or its task ends): so each body read, and with it each chunk and
// socket write, carries a full buffer of file reads. The read-ahead must be able to hold it.
constexpr std::size_t kWakeBytes = kBodyReadBytes;
static_assert(kWakeBytes <= kReadAheadBytes - kFileReadBytes);

void append_text_part(std::string& out, std::string_view boundary, std::string_view name,
                      std::string_view value) {
  out += "--";
  out += boundary;
  out += "\r\nContent-Disposition: form-data; name=\"";
  out += name;
  out += "\"\r\n\r\n";
  out += value;
  out += "\r\n";
}

}  // namespace

std::string drc_endpoint(std::string_view path) {
  std::string endpoint(kDrcPathPrefix);
  endpoint += path;
  return endpoint;
}

std::string upload_name(std::string_view path) {
  // The last component, with "/" runs and "." components after the first ignored.
  std::string_view last;
  bool leading = true;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && (part != "." || leading)) last = part;
    if (!part.empty() || slash == 0) leading = false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (last.empty() || last == "." || last == "..") return std::string(kFallbackUploadName);
  if (find_invalid_utf8(last) != std::string_view::npos) {
    return std::string(kFallbackUploadName);
  }
  return std::string(last);
}

std::string escape_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    switch (c) {
      case '\\':
      case '"':
        out += '\\';
        out += c;
        break;
      // A raw line break would end the part's header line and let the name add headers.
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

std::string rule_names_json(std::optional<std::vector<std::string>> names) {
  json::JsonValue array = json::JsonValue::array();
  if (names) {
    for (std::string& name : *names) array.push_back(json::JsonValue(std::move(name)));
  }
  std::string text;
  if (!json::write_json(array, text)) return "[]";
  return text;
}

Result<std::string, std::string> make_boundary() {
  std::array<std::uint64_t, 4> numbers{};
  if (RAND_bytes(reinterpret_cast<unsigned char*>(numbers.data()),
                 static_cast<int>(sizeof numbers)) != 1) {
    std::array<char, 256> text{};
    ERR_error_string_n(ERR_get_error(), text.data(), text.size());
    return Fail{std::string("random source failed: ") + text.data()};
  }
  std::array<char, std::size_t{4} * 17> text{};
  std::snprintf(
      text.data(), text.size(), "%016llx-%016llx-%016llx-%016llx",
      static_cast<unsigned long long>(numbers[0]), static_cast<unsigned long long>(numbers[1]),
      static_cast<unsigned long long>(numbers[2]), static_cast<unsigned long long>(numbers[3]));
  return std::string(text.data());
}

MultipartFrame multipart_frame(std::string_view boundary, const UploadFields& fields) {
  MultipartFrame frame;
  std::string& head = frame.head;
  append_text_part(head, boundary, "project_slug", fields.project_slug);
  append_text_part(head, boundary, "original_name", fields.upload_name);
  append_text_part(head, boundary, "process", fields.process);
  append_text_part(head, boundary, "builtin_rule_names", fields.builtin_rule_names);
  append_text_part(head, boundary, "custom_rules", "[]");
  head += "--";
  head += boundary;
  // RFC 7578 4.2: the filename parameter of the file part's Content-Disposition.
  head += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"";
  head += escape_file_name(fields.upload_name);
  head += "\"\r\nContent-Type: ";
  head += kFileContentType;
  head += "\r\n\r\n";
  frame.tail = "\r\n--";
  frame.tail += boundary;
  frame.tail += "--\r\n";
  return frame;
}

// ---------------------------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------------------------
// Opening the file on the worker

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
// or when the waiting side gives up and opens it for writing itself (see wake_fifo_open).
Result<UniqueFd, std::string> open_fifo(const std::string& path, OpenOutcome& outcome) {
  {
    const std::lock_guard<std::mutex> guard(outcome.lock);
    if (outcome.abandoned) return Fail{std::string(kInterrupted)};
    outcome.waiting_for_writer = true;
  }
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  const int error = errno;
  UniqueFd file(fd);
  const std::lock_guard<std::mutex> guard(outcome.lock);
  outcome.waiting_for_writer = false;
  outcome.reported.notify_all();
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
void abandon_open(OpenOutcome& outcome, const std::string& path) {
  std::unique_lock<std::mutex> guard(outcome.lock);
  outcome.abandoned = true;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (outcome.waiting_for_writer && std::chrono::steady_clock::now() < give_up) {
    guard.unlock();
    const UniqueFd writer(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
    guard.lock();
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
      abandon_open(*outcome, owned_path);
      return Fail{std::string(kInterrupted)};
    }
  }
  if (!outcome->result) return Fail{std::string("background task failed")};
  return std::move(*outcome->result);
}

// ---------------------------------------------------------------------------------------------
// The request

namespace {

// The multipart body: the head, the file's bytes, the tail. Each read fills as much of the
// offered buffer as is ready.
class MultipartBody final : public BodySource {
 public:
  MultipartBody(MultipartFrame frame, BodySource& content)
      : frame_(std::move(frame)), content_(content) {}

  BodyRead read(std::span<char> out) override {
    std::size_t filled = 0;
    while (filled < out.size()) {
      if (stage_ == Stage::Content) {
        BodyRead got = content_.read(out.subspan(filled));
        if (const auto* bytes = std::get_if<BodyBytes>(&got)) {
          filled += bytes->size;
          continue;
        }
        if (std::holds_alternative<BodyEnd>(got)) {
          stage_ = Stage::Tail;
          offset_ = 0;
          continue;
        }
        if (filled > 0 && std::holds_alternative<BodyPause>(got)) break;
        return got;
      }
      const std::string* text = stage_ == Stage::Head ? &frame_.head : &frame_.tail;
      if (stage_ == Stage::Done) break;
      const std::size_t size = std::min(text->size() - offset_, out.size() - filled);
      std::memcpy(out.data() + filled, text->data() + offset_, size);
      filled += size;
      offset_ += size;
      if (offset_ == text->size()) {
        stage_ = stage_ == Stage::Head ? Stage::Content : Stage::Done;
        offset_ = 0;
      }
    }
    if (filled == 0) return BodyEnd{};
    return BodyBytes{filled};
  }

 private:
  enum class Stage { Head, Content, Tail, Done };
  MultipartFrame frame_;
  BodySource& content_;
  Stage stage_ = Stage::Head;
  std::size_t offset_ = 0;
};

}  // namespace

Result<SubmissionDto, WoxApiError> DrcApi::upload_gds_file(
    EventLoop& loop, std::string_view path, std::string_view project_slug,
    std::optional<std::string> process,
    std::optional<std::vector<std::string>> builtin_rule_names) const {
  const std::string name = upload_name(path);
  // Open on the worker; nothing is sent if this fails.
  auto file = open_on_worker(loop, path);
  if (!file) return Fail{WoxApiError{Network{"open gds: " + file.error()}}};
  // The stream owns the file from here and closes it when the body is dropped.
  GdsFileStream stream(loop, std::move(*file));
  return upload_gds(loop, stream, name, project_slug, std::move(process),
                    std::move(builtin_rule_names));
}

Result<SubmissionDto, WoxApiError> DrcApi::upload_gds(
    EventLoop& loop, BodySource& body, std::string_view upload_name, std::string_view project_slug,
    std::optional<std::string> process,
    std::optional<std::vector<std::string>> builtin_rule_names) const {
  // An empty key sends nothing. upload_gds_file opens the file before it gets here, so a missing
  // file is reported before a missing key. Whether the key is a valid header value is checked
  // by run_request, before anything is sent.
  if (client_.api_key().empty()) return Fail{WoxApiError{MissingApiKey{}}};
  const std::string rules = rule_names_json(std::move(builtin_rule_names));
  auto boundary = make_boundary();
  if (!boundary) return Fail{WoxApiError{Network{boundary.error()}}};
  const std::string process_text = std::move(process).value_or(std::string());
  MultipartBody form(multipart_frame(*boundary, {project_slug, upload_name, process_text, rules}),
                     body);
  // Plain concatenation: a base URL with a path prefix keeps it.
  Request request;
  request.method = "POST";
  request.url = client_.base_url() + drc_endpoint(kDrcUploadEndpoint);
  request.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + *boundary});
  request.api_key = client_.api_key();
  request.body = &form;
  auto response = run_request(loop, client_.http(), request);
  if (!response) return Fail{WoxApiError{Network{std::move(response.error())}}};
  // The whole body is read, whatever the status.
  if (response->body_error) return Fail{WoxApiError{Network{std::move(*response->body_error)}}};
  if (is_success_status(response->status)) {
    // The decoder may quote a value of the answer, and a server may echo the request.
    auto submission = decode_upload_response(response->body, client_.api_key());
    if (!submission) return Fail{WoxApiError{ContractDrift{std::move(submission.error())}}};
    return std::move(*submission);
  }
  // The raw body text, unexamined, as a message may quote it: without the key (a server may
  // echo the request) and cut to a bounded prefix.
  return Fail{
      from_response_status(response->status, quote_server_text(response->body, client_.api_key()))};
}

}  // namespace wox::check::drc
