// The upload's events: start, progress at each tenth and at most every second, the end of the
// body, and the submission (see upload_progress.h).
#include "upload_progress.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <variant>

#include "uuid.h"

namespace wox::check::drc {
namespace {

// Formats the shared figures for the progress and completion texts; snprintf into the 160-byte
// buffer cuts any longer text short rather than overflowing.
std::string figures_text(std::uint64_t sent, std::optional<std::uint64_t> size, double elapsed) {
  char text[160];
  // The rate is in millions of bytes per second, and 0 when no time has passed, so a zero elapsed
  // never divides: 5,000,000 bytes in 2 s gives "2.5 MB/s".
  const double rate = elapsed > 0 ? static_cast<double>(sent) / elapsed / 1e6 : 0.0;
  if (size) {
    std::snprintf(text, sizeof text, "%llu of %llu bytes in %.3f s (%.1f MB/s)",
                  static_cast<unsigned long long>(sent), static_cast<unsigned long long>(*size),
                  elapsed, rate);
  } else {
    std::snprintf(text, sizeof text, "%llu bytes in %.3f s (%.1f MB/s)",
                  static_cast<unsigned long long>(sent), elapsed, rate);
  }
  return text;
}

}  // namespace

// A null observer wants nothing, so callers can pass one unchecked.
bool wants_upload_events(const CallObserver* observer) noexcept {
  return observer != nullptr && observer->wants(EventTopic::Drc, EventLevel::Info);
}

UploadProgress::UploadProgress(CallObserver& observer, BodySource& content,
                               std::string_view file_name, std::optional<std::uint64_t> size)
    : observer_(observer),
      content_(content),
      file_name_(file_name),
      size_(size),
      started_(Clock::now()),
      last_report_(started_) {
  // The start is reported at once on construction, and that report also starts the one-second
  // interval.
  std::string text = "uploading " + file_name_;
  text += size_ ? " (" + std::to_string(*size_) + " bytes)" : std::string(" (size not known)");
  report(std::move(text), started_);
}

BodyRead UploadProgress::read(std::span<char> out) {
  BodyRead got = content_.read(out);
  if (const auto* bytes = std::get_if<BodyBytes>(&got)) {
    sent_ += bytes->size;
    const auto now = Clock::now();
    // Tenths are counted from the known size only: 300 of 1000 bytes gives 3. With no size, or a
    // size of 0, they stay 0 and only the interval triggers a report.
    const std::uint64_t tenths = size_ && *size_ > 0 ? sent_ * 10 / *size_ : 0;
    if (tenths > tenths_reported_ || now - last_report_ >= kProgressInterval) {
      // A report made only because a second passed leaves the recorded tenth where it was, so the
      // next tenth is still reported when it is reached.
      tenths_reported_ = std::max(tenths, tenths_reported_);
      const double elapsed = std::chrono::duration<double>(now - started_).count();
      report("sent " + figures_text(sent_, size_, elapsed), now);
    }
  } else if (std::holds_alternative<BodyEnd>(got)) {
    // The end of the body gets its own report whatever the interval, so the final figures always
    // appear.
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    report("upload of " + file_name_ + " complete, " + figures_text(sent_, size_, elapsed) +
               "; waiting for the service",
           now);
  }
  return got;
}

// Counting restarts only when the wrapped source rewinds; the start time is kept, so elapsed still
// counts from construction.
bool UploadProgress::rewind() {
  if (!content_.rewind()) return false;
  sent_ = 0;
  tenths_reported_ = 0;
  return true;
}

void UploadProgress::report(std::string text, Clock::time_point now) {
  // Every report, start and end included, restarts the one-second interval.
  last_report_ = now;
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  // The total stays empty when the size is not known, rather than being reported as 0. The event's
  // rate is in bytes per second, unlike the MB/s in the text.
  EventFigure total{"bytes_total", std::monostate{}};
  if (size_) total.value = static_cast<std::int64_t>(*size_);
  observer_.report(CallEvent{EventTopic::Drc,
                             EventLevel::Info,
                             std::move(text),
                             {{"file_name", file_name_},
                              {"bytes_sent", static_cast<std::int64_t>(sent_)},
                              std::move(total),
                              {"elapsed", elapsed},
                              {"rate", elapsed > 0 ? static_cast<double>(sent_) / elapsed : 0.0}}});
}

void report_submission(CallObserver* observer, const SubmissionDto& submission) {
  // A null or uninterested observer gets nothing, and the id is not formatted.
  if (!wants_upload_events(observer)) return;
  const std::string id = format_uuid(submission.id);
  const std::string status(to_text(submission.status));
  observer->report(CallEvent{EventTopic::Drc,
                             EventLevel::Info,
                             "submission " + id + " is " + status,
                             {{"submission_id", id},
                              {"sub_id", static_cast<std::int64_t>(submission.sub_id)},
                              {"status", status}}});
}

}  // namespace wox::check::drc
