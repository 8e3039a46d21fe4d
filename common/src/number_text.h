// Doubles to and from text in the C locale's form, whatever the process's locale: the reading
// of the JSON reader, the shortest digits of the JSON writer and the fixed notation of the SVG
// writer. Where the standard library converts doubles itself (<charconv>) it does the work;
// elsewhere the C library does (Apple's libc++ has no std::from_chars for double and no
// std::to_chars for it before macOS 13.3). Both give the same bytes.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <version>

// WOX_HAS_DOUBLE_CHARCONV: std::to_chars and std::from_chars take doubles here. The build may
// define WOX_PORTABLE_NUMBER_TEXT to use the C library's conversions all the same.
#if defined(__cpp_lib_to_chars) && !defined(__APPLE__)
#define WOX_HAS_DOUBLE_CHARCONV 1
#else
#define WOX_HAS_DOUBLE_CHARCONV 0
#endif

namespace wox {

// The correctly rounded double of a decimal number written as JSON writes numbers: an optional
// "-", digits, an optional fraction and an optional exponent (the caller has checked the text).
// Empty when the magnitude is too large for a double, or when the value is not zero but rounds
// to zero: std::from_chars's result_out_of_range.
std::optional<double> parse_double(std::string_view text);

// The shortest digits that read back to value, in scientific notation ("1.2345e+07", "5e-324",
// "-0e+00", at least two exponent digits), exactly as std::to_chars(first, last, value,
// std::chars_format::scientific) writes them: among shortest candidates the one nearest to the
// value, on a tie the one with an even last digit. Non-finite values as "inf", "-inf", "nan" and
// "-nan". Returns the end of the text, or {last, value_too_large} when it does not fit.
std::to_chars_result write_shortest_scientific(char* first, char* last, double value);

// value in fixed notation with exactly `decimals` digits after the point (decimals >= 0),
// correctly rounded from its exact value with ties to even, "-" for every negative value (also
// "-0.000"), exactly as std::to_chars(first, last, value, std::chars_format::fixed, decimals)
// writes it. Non-finite values as write_shortest_scientific writes them.
std::to_chars_result write_fixed(char* first, char* last, double value, int decimals);

// The same three on top of the C library's correctly rounded strtod and printf, run in the C
// locale. The functions above use them where the standard library lacks the conversions; they
// are built everywhere so that the tests can compare them with the standard library's.
namespace portable {

std::optional<double> parse_double(std::string_view text);
std::to_chars_result write_shortest_scientific(char* first, char* last, double value);
std::to_chars_result write_fixed(char* first, char* last, double value, int decimals);

}  // namespace portable

}  // namespace wox
