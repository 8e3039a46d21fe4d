// UTF-8 well-formedness (RFC 3629 section 4) and encoding of one code point.
#include "utf8.h"

#include <cstdint>

namespace wox::json {

std::size_t find_invalid_utf8(std::string_view text) noexcept {
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    // ASCII bytes stand alone.
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;  // the range of the second byte, narrowed by the lead byte
    std::uint8_t high = 0xBF;
    // C0 and C1 are excluded because they could only encode code points below U+0080 in two bytes.
    // Any lead not matched here, including continuation bytes 80 to BF and F5 to FF, is invalid at
    // once.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // E0 followed by 80 to 9F would be an overlong form of a code point below U+0800.
      if (lead == 0xE0) low = 0xA0;   // overlong
      // ED followed by A0 to BF would encode the surrogates U+D800 to U+DFFF.
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return i;
    }
    // A sequence cut off by the end of the text is reported at its lead byte.
    if (size - i < length) return i;
    const auto second = static_cast<std::uint8_t>(text[i + 1]);
    // Faults in any byte of a sequence are reported at the sequence's lead byte, not at the byte
    // that broke it.
    if (second < low || second > high) return i;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if (next < 0x80 || next > 0xBF) return i;
    }
    i += length;
  }
  // Empty text is valid and gives npos.
  return std::string_view::npos;
}

// The code point is not range-checked. For U+00E9, c < 0x800, so the bytes are 0xC0 | (0xE9 >> 6)
// = 0xC3 and 0x80 | (0xE9 & 0x3F) = 0xA9.
void append_utf8(std::string& out, char32_t code_point) {
  const auto c = static_cast<std::uint32_t>(code_point);
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace wox::json
