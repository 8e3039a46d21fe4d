// Small helpers the fuzz targets share: an exactly sized copy of the input, so that ASan sees a
// read past its end, a UTF-8 check, and the check of a reader's " at line L column C" suffix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "exact_copy.h"

namespace wox::fuzz {

using test_support::ExactCopy;

// Ends the run as a finding, naming the target's line; libFuzzer saves the input.
[[noreturn]] inline void fail(int line = __builtin_LINE()) {
  std::fprintf(stderr, "property broken at line %d\n", line);
  std::abort();
}
inline void require(bool holds, int line = __builtin_LINE()) {
  if (!holds) fail(line);
}

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      length = 1;
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      cp = c & 0x07u;
    } else {
      return false;
    }
    if (s.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<std::uint8_t>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// True when `message` is a non-empty text followed by " at line L column C", L counted from 1
// and C from 0, both plain decimal numbers.
inline bool ends_with_position(std::string_view message) {
  const auto read_number = [](std::string_view& rest, bool may_be_zero) {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || (digits > 1 && rest[0] == '0')) return false;
    if (!may_be_zero && digits == 1 && rest[0] == '0') return false;
    rest.remove_prefix(digits);
    return true;
  };
  constexpr std::string_view kLine = " at line ";
  constexpr std::string_view kColumn = " column ";
  const std::size_t at = message.rfind(kLine);
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = message.substr(at + kLine.size());
  if (!read_number(rest, false) || !rest.starts_with(kColumn)) return false;
  rest.remove_prefix(kColumn.size());
  return read_number(rest, true) && rest.empty();
}

}  // namespace wox::fuzz
