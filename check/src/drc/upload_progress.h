// The upload's progress for a listener of the call: a body source that passes the file's bytes
// through unchanged, counting them, and reports the upload's start, its progress and its end;
// and the submission the upload made. Reported on the loop's thread, where the body is read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "call_events.h"
#include "records.h"
#include "request.h"

namespace wox::check::drc {

// Progress is reported at each tenth of the file, and besides at most this often.
inline constexpr std::chrono::seconds kProgressInterval{1};

// Whether the observer wants the upload's events; without it no UploadProgress is needed.
bool wants_upload_events(const CallObserver* observer) noexcept;

class UploadProgress final : public BodySource {
 public:
  // Reports the start. `size` is the file's size, none when it is not known beforehand (a FIFO).
  UploadProgress(CallObserver& observer, BodySource& content, std::string_view file_name,
                 std::optional<std::uint64_t> size);

  BodyRead read(std::span<char> out) override;
  bool rewind() override;

 private:
  using Clock = std::chrono::steady_clock;
  void report(std::string text, Clock::time_point now);

  CallObserver& observer_;
  BodySource& content_;
  std::string file_name_;
  std::optional<std::uint64_t> size_;
  Clock::time_point started_;
  Clock::time_point last_report_;
  std::uint64_t sent_ = 0;
  std::uint64_t tenths_reported_ = 0;
};

// Reports the submission's id and status, when the observer wants the upload's events.
void report_submission(CallObserver* observer, const SubmissionDto& submission);

}  // namespace wox::check::drc
