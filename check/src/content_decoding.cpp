#include "content_decoding.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "http_text.h"
#include "request.h"

namespace wox::check {
// One zlib inflate stream. "deflate" is the zlib format (RFC 9110 8.4.1.2), but some servers send
// the bare deflate data: when the very first bytes are not a zlib header, it starts over as that.
class ContentDecoder::Stream {
  static constexpr std::size_t kMaxPiece = std::numeric_limits<uInt>::max();
  // A zlib header is two bytes (six with a dictionary id): any error past these is not one.
  static constexpr std::size_t kHeadBytes = 64;

 public:
  Stream(std::string name, int window_bits) : name_(std::move(name)), window_bits_(window_bits) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    if (started_) inflateEnd(&z_);
  }

  Result<Ok, std::string> start() {
    if (started_) inflateEnd(&z_);
    z_ = z_stream{};
    started_ = inflateInit2(&z_, window_bits_) == Z_OK;
    if (!started_) return Fail{"cannot decode the response body (" + name_ + "): out of memory"};
    return Ok{};
  }

  Result<Ok, std::string> feed(std::string_view in, std::string& out, std::size_t limit) {
    if (ended_ || in.empty()) return Ok{};  // bytes after the end of the stream are ignored
    received_ = true;
    // The first bytes of a zlib stream are kept until the header has proved it one.
    const bool may_be_bare = window_bits_ == 15 && z_.total_out == 0 && seen_.size() < kHeadBytes;
    if (may_be_bare) seen_.append(in);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), kMaxPiece));
    std::array<unsigned char, std::size_t{16} * 1024> buffer{};
    // Until the piece is used up (inflate then has output room left) or the stream ends.
    do {
      z_.next_out = buffer.data();
      z_.avail_out = static_cast<uInt>(buffer.size());
      const int status = inflate(&z_, Z_NO_FLUSH);
      if (status == Z_DATA_ERROR && may_be_bare) {
        window_bits_ = -15;  // bare deflate data after all: start over with the same bytes
        if (auto restarted = start(); !restarted) return restarted;
        const std::string replay = std::move(seen_);
        return feed(replay, out, limit);
      }
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        std::string text = "cannot decode the response body (" + name_ + ")";
        if (z_.msg != nullptr) text += std::string(": ") + z_.msg;
        return Fail{std::move(text)};
      }
      const std::size_t produced = buffer.size() - z_.avail_out;
      if (produced > limit - std::min(limit, out.size())) return Fail{std::string(kBodyTooLarge)};
      out.append(reinterpret_cast<const char*>(buffer.data()), produced);
      ended_ = status == Z_STREAM_END;
    } while (z_.avail_out == 0 && !ended_);
    if (in.size() > kMaxPiece && !ended_) return feed(in.substr(kMaxPiece), out, limit);
    return Ok{};
  }

  Result<Ok, std::string> finish() const {
    if (received_ && !ended_) return Fail{"the response body ended inside its " + name_ + " data"};
    return Ok{};
  }

 private:
  std::string name_;
  int window_bits_;
  z_stream z_{};
  std::string seen_;  // the first bytes, while they may still be bare deflate data
  bool started_ = false;
  bool received_ = false;
  bool ended_ = false;
};

Result<std::optional<ContentDecoder>, std::string> ContentDecoder::for_codings(
    std::string_view field_value) {
  std::vector<std::string_view> codings;
  for (std::string_view rest = field_value;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view name = trim_ows(rest.substr(0, comma));
    if (!name.empty() && !equals_ignoring_case(name, "identity")) codings.push_back(name);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (codings.empty()) return std::optional<ContentDecoder>();
  std::unique_ptr<Stream> stream;
  const bool one = codings.size() == 1;
  if (one &&
      (equals_ignoring_case(codings[0], "gzip") || equals_ignoring_case(codings[0], "x-gzip"))) {
    stream = std::make_unique<Stream>("gzip", 15 + 16);
  } else if (one && equals_ignoring_case(codings[0], "deflate")) {
    stream = std::make_unique<Stream>("deflate", 15);
  } else {
    return Fail{std::string(kUndecodableCoding) + std::string(trim_ows(field_value))};
  }
  if (auto started = stream->start(); !started) return Fail{std::move(started).error()};
  return std::optional<ContentDecoder>(ContentDecoder(std::move(stream)));
}

ContentDecoder::ContentDecoder(std::unique_ptr<Stream> stream) noexcept
    : stream_(std::move(stream)) {}
ContentDecoder::ContentDecoder(ContentDecoder&&) noexcept = default;
ContentDecoder& ContentDecoder::operator=(ContentDecoder&&) noexcept = default;
ContentDecoder::~ContentDecoder() = default;

Result<Ok, std::string> ContentDecoder::feed(std::string_view in, std::string& out,
                                             std::size_t limit) {
  return stream_->feed(in, out, limit);
}

Result<Ok, std::string> ContentDecoder::finish() const { return stream_->finish(); }

}  // namespace wox::check
