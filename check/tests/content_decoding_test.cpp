/*
 * Tests ContentDecoder. for_codings chooses a decoder from a Content-Encoding value, or none when
 * the body is already plain. feed appends decoded bytes to an output string under a byte limit,
 * and finish reports a stream that ended early. Bodies are compressed here with zlib and fed in
 * pieces of varying size. The cases cover coding names, refused codings, corrupt and cut data,
 * multi-member gzip, bytes after the data, and the output limit.
 */
#include "content_decoding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <string_view>

#include "request.h"

namespace wox::check {
namespace {

// text compressed with the given window bits: 15 + 16 gzip, 15 zlib, -15 bare deflate.
std::string compressed(std::string_view text, int window_bits) {
  // Value-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  // deflateBound is zlib's upper bound on the compressed size, so one deflate call with Z_FINISH
  // has room to end the stream. The string is then shrunk to total_out.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  // next_in is a non-const pointer in zlib's interface, hence the const_cast; deflate only reads
  // the input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // Z_STREAM_END means all input was consumed and the whole stream was written, which the sized
  // buffer makes possible in a single call.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// body holds whatever was decoded before a failure; failure is empty on success.
struct Decoded {
  std::string body;
  std::string failure;
};

// Feeds the body in pieces of `piece` bytes, as libcurl hands it over.
Decoded decode(std::string_view coding, std::string_view body, std::size_t piece = 7,
               std::size_t limit = kMaxResponseBytes) {
  // An error from for_codings becomes the failure with an empty body. A successful but null
  // decoder means no decoding, so the body comes back unchanged without feed or finish.
  auto decoder = ContentDecoder::for_codings(coding);
  if (!decoder) return {{}, decoder.error()};
  if (!*decoder) return {std::string(body), {}};
  Decoded out;
  // substr clamps the last piece. A 20-byte body with piece 7 is fed as 7, 7 and 6 bytes.
  for (std::size_t at = 0; at < body.size(); at += piece) {
    // After a failed feed, the partial body and error are returned at once and finish is never
    // called.
    auto fed = (*decoder)->feed(body.substr(at, piece), out.body, limit);
    if (!fed) return {out.body, fed.error()};
  }
  // Runs only after every piece was accepted, so a stream cut mid-data is reported here rather
  // than by feed.
  if (auto finished = (*decoder)->finish(); !finished) out.failure = finished.error();
  return out;
}

const std::string kDocument = R"({"user_id": "u-1", "pdks": ["generic", "generic", "generic"]})";

struct CodingCase {
  std::string_view coding;
  int window_bits;  // 0: sent as it is
};

// Names match without regard to case or surrounding spaces, "x-gzip" is accepted like "gzip", and
// "identity" entries in a list add no decoding step. "deflate" decodes both zlib-wrapped (15) and
// bare (-15) data. Each body is fed in 1-byte, 7-byte and whole-body pieces, so the result must
// not depend on where pieces split.
TEST(ContentDecoder, DecodesWhatTheServerChose) {
  const CodingCase cases[] = {
      {"gzip", 15 + 16}, {"x-gzip", 15 + 16}, {"GZip", 15 + 16}, {"identity, gzip", 15 + 16},
      {"deflate", 15},   {"deflate", -15},    {"", 0},           {"identity", 0},
      {" Identity ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.coding) + " " + std::to_string(c.window_bits));
    const std::string body = c.window_bits == 0 ? kDocument : compressed(kDocument, c.window_bits);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, body.size()}) {
      const Decoded got = decode(c.coding, body, piece);
      EXPECT_EQ(got.failure, "");
      EXPECT_EQ(got.body, kDocument);
    }
  }
}

// The failure quotes the header value exactly as given. Each of these values has an unsupported
// coding or a second gzip, and the one-byte body is never decoded.
TEST(ContentDecoder, RefusesCodingsItCannotDecodeByName) {
  for (const std::string_view coding : {"br", "zstd", "gzip, gzip", "compress", "gzip, br"}) {
    SCOPED_TRACE(coding);
    EXPECT_EQ(
        decode(coding, "x").failure,
        "the response body has a Content-Encoding that cannot be decoded: " + std::string(coding));
  }
}

// A gzip member ends with an 8-byte trailer (CRC-32 and length, RFC 1952), so cutting 9 bytes also
// removes the last byte of deflate data. Text that is not gzip fails with zlib's own message after
// "(gzip): ".
TEST(ContentDecoder, ReportsCorruptAndCutStreams) {
  const std::string gzip = compressed(kDocument, 15 + 16);
  EXPECT_EQ(decode("gzip", gzip.substr(0, gzip.size() - 9)).failure,
            "the response body ended inside its gzip data");
  EXPECT_EQ(decode("gzip", "not gzip at all").failure,
            "cannot decode the response body (gzip): incorrect header check");
  // Bytes after the end of a deflate stream are ignored, as other clients do.
  EXPECT_EQ(decode("deflate", compressed(kDocument, 15) + "trailing").body, kDocument);
}

// RFC 1952 2.2: a gzip body may hold several members, and every one is part of the body.
TEST(ContentDecoder, DecodesEveryGzipMember) {
  // The members decode to "1" and "23". four decodes to "1" + "" + "23" + "1" = "1231", so an
  // empty member adds nothing and ends nothing.
  const std::string one = compressed("1", 15 + 16);
  const std::string two = compressed("23", 15 + 16);
  std::string four = one;  // with an empty member among them
  four += compressed("", 15 + 16);
  four += two;
  four += one;
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(decode("gzip", one + two, piece).body, "123");
    EXPECT_EQ(decode("gzip", four, piece).body, "1231");
    // Three bytes are cut from the second member's trailer. The first member is complete, yet
    // finish must still fail.
    const Decoded cut = decode("gzip", one + two.substr(0, two.size() - 3), piece);
    EXPECT_EQ(cut.failure, "the response body ended inside its gzip data");
  }
}

// After the last member, anything that is not the gzip identification bytes 1f 8b is refused. This
// includes a lone line break, zero bytes and a single 1f with nothing after it.
TEST(ContentDecoder, RefusesBytesAfterTheLastGzipMemberThatAreNotOne) {
  const std::string gzip = compressed(kDocument, 15 + 16);
  // The explicit length keeps both NUL bytes; the plain literal would end at its first NUL and
  // give an empty view.
  const std::string_view trailers[] = {"trailing", "\n", "\x1f", std::string_view("\0\0", 2)};
  for (const std::string_view after : trailers) {
    SCOPED_TRACE(after);
    const Decoded got = decode("gzip", gzip + std::string(after));
    EXPECT_EQ(got.failure,
              "the response body has bytes after its gzip data that are not gzip data");
  }
  // Past the two bytes that start a member, it is read as one: here a member cut short.
  EXPECT_EQ(decode("gzip", gzip + "\x1f\x8b\x08").failure,
            "the response body ended inside its gzip data");
}

// Each member decodes to 600 bytes, 1200 in all. A limit of 1200 accepts the body and 1199 refuses
// it, so the limit counts output across members rather than per member.
TEST(ContentDecoder, TheLimitHoldsAcrossGzipMembers) {
  const std::string half = compressed(std::string(600, 'x'), 15 + 16);
  EXPECT_EQ(decode("gzip", half + half, 7, 1200).body, std::string(1200, 'x'));
  EXPECT_EQ(decode("gzip", half + half, 7, 1199).failure, kBodyTooLarge);
}

TEST(ContentDecoder, TheLimitHoldsForTheDecodedBytes) {
  // 64 MiB of zeros compress to about 64 KiB: decoding stops at the limit.
  const std::string bomb = compressed(std::string(std::size_t{64} * 1024 * 1024, '\0'), 15 + 16);
  // Checks the premise that the compressed form is small, so the failure below comes from the
  // decoded size.
  ASSERT_LT(bomb.size(), std::size_t{256} * 1024);
  const Decoded got = decode("gzip", bomb, std::size_t{16} * 1024);
  EXPECT_EQ(got.failure, kBodyTooLarge);
  // Even when decoding fails at the limit, the partial output never exceeds it.
  EXPECT_LE(got.body.size(), kMaxResponseBytes);
  // The limit is inclusive: 1000 decoded bytes pass a limit of 1000, and 1001 fail.
  EXPECT_EQ(decode("gzip", compressed(std::string(1000, 'x'), 15 + 16), 7, 1000).body,
            std::string(1000, 'x'));
  EXPECT_EQ(decode("gzip", compressed(std::string(1001, 'x'), 15 + 16), 7, 1000).failure,
            kBodyTooLarge);
}

}  // namespace
}  // namespace wox::check
