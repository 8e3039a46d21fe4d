// Response bodies a server encoded with gzip or deflate. The request never asks for an encoding,
// but a server may still use one (RFC 9110 12.5.3), so the transport decodes what it meets.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace wox::check {

inline constexpr std::string_view kUndecodableCoding =
    "the response body has a Content-Encoding that cannot be decoded: ";

class ContentDecoder {
 public:
  // For a Content-Encoding field value: no decoder for an absent, empty or "identity" coding; a
  // decoder for one of "gzip", "x-gzip" or "deflate" (names in any case, "identity" entries
  // ignored); else kUndecodableCoding followed by the field value, as the server sent it (a
  // caller that shows it quotes server text).
  [[nodiscard]] static Result<std::optional<ContentDecoder>, std::string> for_codings(
      std::string_view field_value);

  ContentDecoder(ContentDecoder&&) noexcept;
  ContentDecoder& operator=(ContentDecoder&&) noexcept;
  ~ContentDecoder();

  // Decodes the next piece of the body, appending to out. Every member of a gzip body is decoded
  // in turn; bytes after the end of a deflate stream are ignored. Fails with kBodyTooLarge's text
  // once out would exceed `limit` bytes, with the decoder's description of a corrupt stream, or
  // when bytes after a gzip member do not start another.
  [[nodiscard]] Result<Ok, std::string> feed(std::string_view in, std::string& out,
                                             std::size_t limit);
  // At the end of the body: fails when encoded bytes came but their stream did not end.
  [[nodiscard]] Result<Ok, std::string> finish() const;

 private:
  class Stream;
  explicit ContentDecoder(std::unique_ptr<Stream> stream) noexcept;
  std::unique_ptr<Stream> stream_;
};

}  // namespace wox::check
