// UTF-8 checks shared by the JSON reader (strings in a document) and writer (strings of a value).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wox::json {

// The offset of the first byte that does not start a well-formed UTF-8 sequence (RFC 3629:
// no overlong forms, no surrogates, nothing above U+10FFFF), or npos when all of text is valid.
std::size_t find_invalid_utf8(std::string_view text) noexcept;

// Appends the UTF-8 form of a code point up to U+10FFFF that is not a surrogate.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace wox::json
