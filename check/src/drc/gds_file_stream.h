// The GDS file as a request body: read ahead on the loop's worker into a bounded ring that the
// body drains on the loop's thread. Opening the file is open_on_worker.h's; framing it, upload.h's.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "event_loop.h"
#include "handles.h"
#include "request.h"

namespace wox::check::drc {

// The largest single read of the GDS file.
inline constexpr std::size_t kFileReadBytes = 4096;
// The read-ahead buffer between the file reads on the worker and the request body: bounded, so
// memory does not grow with the file, and two body reads large, so that the worker reads the next
// body read's pieces while the loop sends the last one. With room for only one and a piece, the
// worker reads mostly while the loop waits, and 1 GiB went over http 6% slower than with half the
// body read in the same room.
inline constexpr std::size_t kReadAheadBytes = 2 * kBodyReadBytes;

class FileReadAhead;  // the buffer shared by the stream and its worker tasks (gds_file_stream.cpp)

// A GDS file read on the loop's worker in pieces of at most kFileReadBytes into a bounded
// buffer that read() drains on the loop's thread. Owns the file; the descriptor is closed once
// neither the stream nor a queued worker task holds it.
class GdsFileStream final : public BodySource {
 public:
  GdsFileStream(EventLoop& loop, UniqueFd file);
  ~GdsFileStream() override;
  GdsFileStream(const GdsFileStream&) = delete;
  GdsFileStream& operator=(const GdsFileStream&) = delete;

  BodyRead read(std::span<char> out) override;

 private:
  EventLoop& loop_;
  std::shared_ptr<FileReadAhead> buffer_;
};

}  // namespace wox::check::drc
