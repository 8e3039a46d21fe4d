// Compact JSON text: no whitespace between tokens, object members in their stored (sorted)
// order, doubles in the shortest form that reads back (always with "." or an exponent),
// non-finite doubles as null, strings escaped as RFC 8259 requires.
#pragma once

#include <string>
#include <string_view>

#include "json_value.h"
#include "result.h"

namespace wox::json {

// Appends the value's text to out. Fails only on a string that is not valid UTF-8 (the error
// says where); out then holds a partial text.
Result<Ok, std::string> write_json(const JsonValue& value, std::string& out);

// The pieces the writer is made of, for code that writes JSON text directly.
void append_json_string(std::string& out, std::string_view text);
void append_json_double(std::string& out, double value);
void append_json_integer(std::string& out, std::uint64_t value);
void append_json_integer(std::string& out, std::int64_t value);

}  // namespace wox::json
