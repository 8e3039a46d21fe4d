// The upload's events: the start, progress at each tenth of the file, the end, and the body's
// bytes passed through unchanged.
#include "upload_progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wox::check::drc {
namespace {

// Hands out reads of the given sizes (0 stands for a pause), each byte its offset's low byte.
class ScriptedContent final : public BodySource {
 public:
  // Each byte written is the low byte of its offset in the whole body, counted across reads. The
  // pass-through check below relies on this: it compares byte i of what was sent with i. The
  // caller's span must hold the scripted size, and the test's 128-byte buffer holds every read in
  // the table.
  explicit ScriptedContent(std::vector<std::size_t> reads) : reads_(std::move(reads)) {}
  BodyRead read(std::span<char> out) override {
    // Once every scripted read is used, every later call reports the end.
    if (next_ == reads_.size()) return BodyEnd{};
    const std::size_t size = reads_[next_++];
    // A zero size gives a pause that carries no bytes and leaves offset_ where it was.
    if (size == 0) return BodyPause{};
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(offset_++);
    return BodyBytes{size};
  }

 private:
  std::vector<std::size_t> reads_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

class Recorder final : public CallObserver {
 public:
  // Only Drc events at Info level are kept, so events holds just the upload's start, its progress
  // events and its end.
  bool wants(EventTopic topic, EventLevel level) const noexcept override {
    return topic == EventTopic::Drc && level == EventLevel::Info;
  }
  void report(CallEvent event) override { events.push_back(std::move(event)); }
  std::vector<CallEvent> events;
};

// Gives the named figure's integer value. A figure that is present but not an integer reads as
// nullopt. An absent figure also reads as nullopt, and marks the test failed.
std::optional<std::int64_t> figure(const CallEvent& event, std::string_view name) {
  for (const auto& f : event.figures) {
    if (f.name == name) {
      if (const auto* n = std::get_if<std::int64_t>(&f.value)) return *n;
      return std::nullopt;
    }
  }
  ADD_FAILURE() << "no figure " << name;
  return std::nullopt;
}

struct ProgressCase {
  const char* name;
  std::optional<std::uint64_t> size;
  std::vector<std::size_t> reads;
  std::vector<std::int64_t> progress;  // bytes_sent of each progress event, in order
};

// For "reads within a tenth", the running totals are 3, 6, 9, 12 and 100. Only 12 crosses the
// first tenth (10), so the expected progress is {12, 100}. The cases with no size or no bytes
// expect a start and an end only.
const ProgressCase kProgressCases[] = {
    {"a read per tenth",
     100,
     {10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
     {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
    {"reads across tenths", 100, {25, 0, 25, 25, 25}, {25, 50, 75, 100}},
    {"reads within a tenth", 100, {3, 3, 3, 3, 88}, {12, 100}},
    {"empty file", 0, {}, {}},
    {"size not known", std::nullopt, {5, 5}, {}},
};

TEST(UploadProgress, ReportsStartTenthsAndEnd) {
  for (const auto& c : kProgressCases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    ScriptedContent content(c.reads);
    UploadProgress progress(recorder, content, "chip.gds", c.size);
    std::vector<char> buffer(128);
    std::vector<char> sent;
    // A pause is neither bytes nor the end, so the loop just reads again.
    while (true) {
      const BodyRead got = progress.read(buffer);
      if (std::holds_alternative<BodyEnd>(got)) break;
      if (const auto* bytes = std::get_if<BodyBytes>(&got)) {
        sent.insert(sent.end(), buffer.data(), buffer.data() + bytes->size);
      }
    }
    // The bytes pass through unchanged.
    for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(sent[i], static_cast<char>(i));

    ASSERT_GE(recorder.events.size(), 2U);
    const CallEvent& start = recorder.events.front();
    const CallEvent& end = recorder.events.back();
    EXPECT_EQ(start.text, c.size ? "uploading chip.gds (" + std::to_string(*c.size) + " bytes)"
                                 : std::string("uploading chip.gds (size not known)"));
    EXPECT_EQ(figure(start, "bytes_sent"), 0);
    EXPECT_EQ(
        figure(start, "bytes_total"),
        c.size ? std::optional<std::int64_t>(static_cast<std::int64_t>(*c.size)) : std::nullopt);
    std::vector<std::int64_t> progressed;
    // Every event between the first and the last must be a progress event. A missing or
    // non-integer bytes_sent is recorded as -1, which can match no expected total.
    for (std::size_t i = 1; i + 1 < recorder.events.size(); ++i) {
      progressed.push_back(figure(recorder.events[i], "bytes_sent").value_or(-1));
    }
    EXPECT_EQ(progressed, c.progress);
    EXPECT_TRUE(end.text.starts_with("upload of chip.gds complete, ")) << end.text;
    EXPECT_TRUE(end.text.ends_with("; waiting for the service")) << end.text;
    // The end reports every byte passed through, for example 10 in the "size not known" case.
    EXPECT_EQ(figure(end, "bytes_sent"), static_cast<std::int64_t>(sent.size()));
  }
}

}  // namespace
}  // namespace wox::check::drc
