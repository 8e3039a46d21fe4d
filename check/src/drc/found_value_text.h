// How a message about the upload answer names a value it found there: strings quoted on one line,
// numbers as written, the secret masked in each.
#pragma once

#include <string>
#include <string_view>

#include "json_reader.h"

namespace wox::check::drc {

// A string as it appears in a message: quoted, with quotes, backslashes and invisible
// characters escaped, so that the message stays on one line.
std::string quoted(std::string_view text);

// A string value of the answer as a message shows it: the secret masked, at most a bounded
// prefix, quoted.
std::string quoted_excerpt(std::string_view text, std::string_view secret);

// "floating point `12.5`", the secret masked.
std::string floating_point(double value, std::string_view secret);

// An integer as written, the secret masked; "-0" is the integer 0.
std::string integer(const json::JsonNumber& number, std::string_view secret);

}  // namespace wox::check::drc
