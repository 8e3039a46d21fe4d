// UTF-8, walked in one place: well-formedness (RFC 3629 section 4), lossy decoding, encoding
// of one code point, counting and cutting well-formed text. Used by the JSON reader and writer,
// the settings, the bounded quotes of server text, and the service client (response bodies,
// upload names, trust-root paths and proxy variables in messages).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wox {

// One sequence at the start of a text. A well-formed sequence gives its code point and length
// (1 to 4); an ill-formed one gives is_valid false and the length of its maximal subpart (at
// least 1), the bytes that one U+FFFD replaces (Unicode Standard, chapter 3, "U+FFFD
// Substitution of Maximal Subparts").
struct Utf8Sequence {
  char32_t code_point;
  std::size_t length;
  bool is_valid;
};
// text must not be empty.
Utf8Sequence next_utf8_sequence(std::string_view text) noexcept;

// The offset of the first byte that does not start a well-formed UTF-8 sequence (RFC 3629:
// no overlong forms, no surrogates, nothing above U+10FFFF), or npos when all of text is valid.
std::size_t find_invalid_utf8(std::string_view text) noexcept;

// The UTF-8 text of bytes, every maximal invalid subpart replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Whether a byte continues a multi-byte sequence (10xxxxxx) rather than starting one.
constexpr bool is_utf8_continuation(char byte) noexcept {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The number of code points of well-formed text.
std::size_t count_code_points(std::string_view text) noexcept;

// The start of the sequence that byte `at` of well-formed text belongs to; at == text.size()
// is a boundary already.
std::size_t sequence_start(std::string_view text, std::size_t at) noexcept;

// Appends the UTF-8 form of a code point up to U+10FFFF that is not a surrogate.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace wox
