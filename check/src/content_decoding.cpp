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
    while (!in.empty()) {
      auto used = feed_some(in, out, limit);
      if (!used) return Fail{std::move(used).error()};
      in.remove_prefix(*used);
    }
    return Ok{};
  }

  Result<Ok, std::string> finish() const {
    if (in_later_member_ && member_head_.size() < kGzipMagic.size()) {
      return Fail{std::string(kNotGzipAfterEnd)};
    }
    if (received_ && !ended_) return Fail{"the response body ended inside its " + name_ + " data"};
    return Ok{};
  }

 private:
  // The first two bytes of every gzip member (RFC 1952 2.3.1).
  static constexpr std::string_view kGzipMagic{"\x1f\x8b", 2};
  static constexpr std::string_view kNotGzipAfterEnd =
      "the response body has bytes after its gzip data that are not gzip data";

  bool is_gzip() const noexcept { return window_bits_ > 15; }

  // Decodes from the front of `in`, within one gzip member or the deflate stream, and returns
  // how many of its bytes were used.
  Result<std::size_t, std::string> feed_some(std::string_view in, std::string& out,
                                             std::size_t limit) {
    if (ended_) {
      if (!is_gzip()) return in.size();  // bytes after the end of a deflate stream are ignored
      // RFC 1952 2.2: a gzip body is a series of members, each decoded in turn.
      if (inflateReset(&z_) != Z_OK) return Fail{"cannot decode the response body (" + name_ + ")"};
      ended_ = false;
      in_later_member_ = true;
      member_head_.clear();
    }
    if (in_later_member_ && member_head_.size() < kGzipMagic.size()) {
      member_head_.append(in.substr(0, kGzipMagic.size() - member_head_.size()));
      if (!kGzipMagic.starts_with(member_head_)) return Fail{std::string(kNotGzipAfterEnd)};
    }
    received_ = true;
    // The first bytes of a zlib stream are kept until the header has proved it one.
    const bool may_be_bare = window_bits_ == 15 && z_.total_out == 0 && seen_.size() < kHeadBytes;
    if (may_be_bare) seen_.append(in);
    const std::size_t piece = std::min<std::size_t>(in.size(), kMaxPiece);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(piece);
    std::array<unsigned char, std::size_t{16} * 1024> buffer{};
    // Until the piece is used up (inflate then has output room left) or the stream ends.
    do {
      z_.next_out = buffer.data();
      z_.avail_out = static_cast<uInt>(buffer.size());
      const int status = inflate(&z_, Z_NO_FLUSH);
      if (status == Z_DATA_ERROR && may_be_bare) {
        window_bits_ = -15;  // bare deflate data after all: start over with the same bytes
        if (auto restarted = start(); !restarted) return Fail{std::move(restarted).error()};
        const std::string replay = std::move(seen_);
        if (auto replayed = feed(replay, out, limit); !replayed) {
          return Fail{std::move(replayed).error()};
        }
        return in.size();  // the replay held all of `in`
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
    const std::size_t used = piece - z_.avail_in;
    // inflate makes progress while it has both input and output room; this only guards the loop.
    if (used == 0 && !ended_) return Fail{"cannot decode the response body (" + name_ + ")"};
    return used;
  }

  std::string name_;
  int window_bits_;
  z_stream z_{};
  std::string seen_;         // the first bytes, while they may still be bare deflate data
  std::string member_head_;  // the first bytes of a gzip member after the first
  bool started_ = false;
  bool received_ = false;
  bool ended_ = false;
  bool in_later_member_ = false;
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
