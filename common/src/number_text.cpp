// The standard library's conversions where it has them, and the C library's in the C locale:
// strtod reads correctly rounded and printf writes exact digits, correctly rounded (glibc, and
// the gdtoa of Apple's libc). The shortest digits come from printf's correctly rounded ones.
#include "number_text.h"

#include <locale.h>

#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace wox {
namespace {

// The C locale, made once for the process and never freed. C libraries hand out their built-in
// C locale here without allocating, so this does not fail.
locale_t c_locale() {
  static const locale_t kC = newlocale(LC_ALL_MASK, "C", locale_t{});
  assert(kC != locale_t{});
  return kC;
}

// The calling thread reads and writes numbers in the C locale while this lives, whatever
// setlocale chose for the process ("," as the decimal point, say).
class CLocaleScope {
 public:
  CLocaleScope() : previous_(uselocale(c_locale())) {}
  ~CLocaleScope() { uselocale(previous_); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_;
};

// How std::to_chars writes a value that is not finite; empty for a finite one.
std::string_view non_finite_text(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return {};
}

std::to_chars_result copy_text(char* first, char* last, std::string_view text) {
  if (text.size() > static_cast<std::size_t>(last - first)) {
    return {last, std::errc::value_too_large};
  }
  if (!text.empty()) std::memcpy(first, text.data(), text.size());
  return {first + text.size(), std::errc{}};
}

constexpr std::uint64_t power_of_ten(int n) {
  std::uint64_t power = 1;
  for (; n > 0; --n) power *= 10;
  return power;
}

// A decimal of `length` significant digits: digits * 10^(exponent - length + 1), so exponent is
// the power of ten of the first digit.
struct Decimal {
  std::uint64_t digits = 0;
  int length = 0;
  int exponent = 0;
};

// printf's "%.*e" text of a positive value, "d.ddde+XX" (or "de+XX"), as a Decimal.
Decimal parse_printed(std::string_view text) {
  Decimal d;
  std::size_t at = 0;
  for (; text[at] != 'e'; ++at) {
    if (text[at] == '.') continue;
    d.digits = d.digits * 10 + static_cast<std::uint64_t>(text[at] - '0');
    ++d.length;
  }
  ++at;
  const bool is_negative = text[at] == '-';
  for (++at; at < text.size(); ++at) d.exponent = d.exponent * 10 + (text[at] - '0');
  if (is_negative) d.exponent = -d.exponent;
  return d;
}

// The double that strtod reads from the decimal. The caller holds a CLocaleScope.
double read_back(const Decimal& d) {
  char text[48];
  std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(d.digits),
                d.exponent - d.length + 1);
  return std::strtod(text, nullptr);
}

// The decimals of the same length just above and just below d.
Decimal step_up(Decimal d) {
  if (++d.digits == power_of_ten(d.length)) {
    d.digits = power_of_ten(d.length - 1);
    ++d.exponent;
  }
  return d;
}

Decimal step_down(Decimal d) {
  if (d.digits == power_of_ten(d.length - 1)) {
    d.digits = power_of_ten(d.length) - 1;
    --d.exponent;
  } else {
    --d.digits;
  }
  return d;
}

// The decimal of `length` digits nearest to the positive value that reads back to it, if any.
// Whether one reads back depends only on the two decimals of that length that enclose the
// value: printf gives the nearer (ties to even); the other lies on the value's far side of it.
// Both are tried because the interval that reads back is not centred at a power of two.
std::optional<Decimal> nearest_reading_back(double value, int length) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*e", length - 1, value);
  const Decimal nearest = parse_printed(text);
  const double nearest_value = read_back(nearest);
  if (nearest_value == value) return nearest;
  const Decimal other = nearest_value > value ? step_down(nearest) : step_up(nearest);
  if (read_back(other) == value) return other;
  return std::nullopt;
}

// The shortest decimal that reads back to the positive finite value, and of those the nearest.
// If one of n digits reads back, one of n + 1 does (append a zero), so the shortest length is
// found by bisection; 17 digits always read back.
Decimal shortest_decimal(double value) {
  CLocaleScope c_locale;
  std::optional<Decimal> best;
  int low = 1;
  int high = 17;
  while (low < high) {
    const int middle = (low + high) / 2;
    if (const auto found = nearest_reading_back(value, middle)) {
      best = found;
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  if (!best) best = nearest_reading_back(value, 17);
  assert(best.has_value());
  return *best;
}

}  // namespace

namespace portable {

std::optional<double> parse_double(std::string_view text) {
  // strtod reads up to a NUL; most numbers fit the copy on the stack.
  char local[64];
  std::string heap;
  const char* terminated = local;
  if (text.size() < sizeof local) {
    if (!text.empty()) std::memcpy(local, text.data(), text.size());
    local[text.size()] = '\0';
  } else {
    heap.assign(text);
    terminated = heap.c_str();
  }
  double value = 0;
  {
    CLocaleScope c_locale;
    value = std::strtod(terminated, nullptr);
  }
  if (std::isinf(value)) return std::nullopt;
  const std::string_view significand = text.substr(0, text.find_first_of("eE"));
  if (value == 0 && significand.find_first_of("123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return value;
}

std::to_chars_result write_shortest_scientific(char* first, char* last, double value) {
  if (const std::string_view special = non_finite_text(value); !special.empty()) {
    return copy_text(first, last, special);
  }
  // "-" d [. ddddddddddddddddd] e-324: 25 characters at most.
  char text[32];
  char* out = text;
  if (std::signbit(value)) *out++ = '-';
  Decimal d;
  d.length = 1;
  if (value != 0) d = shortest_decimal(std::fabs(value));
  char digits[24];
  std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(d.digits));
  *out++ = digits[0];
  if (d.length > 1) {
    *out++ = '.';
    std::memcpy(out, digits + 1, static_cast<std::size_t>(d.length - 1));
    out += d.length - 1;
  }
  out += std::snprintf(out, static_cast<std::size_t>(text + sizeof text - out), "e%c%02d",
                       d.exponent < 0 ? '-' : '+', std::abs(d.exponent));
  return copy_text(first, last, std::string_view(text, static_cast<std::size_t>(out - text)));
}

std::to_chars_result write_fixed(char* first, char* last, double value, int decimals) {
  assert(decimals >= 0);
  if (const std::string_view special = non_finite_text(value); !special.empty()) {
    return copy_text(first, last, special);
  }
  CLocaleScope c_locale;
  // The largest doubles have 309 integer digits.
  char local[512];
  const int length = std::snprintf(local, sizeof local, "%.*f", decimals, value);
  assert(length > 0);
  const auto size = static_cast<std::size_t>(length);
  if (size < sizeof local) return copy_text(first, last, std::string_view(local, size));
  std::string text(size, '\0');
  std::snprintf(text.data(), size + 1, "%.*f", decimals, value);
  return copy_text(first, last, text);
}

}  // namespace portable

#if WOX_HAS_DOUBLE_CHARCONV && !defined(WOX_PORTABLE_NUMBER_TEXT)

std::optional<double> parse_double(std::string_view text) {
  double value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed.ec != std::errc{}) return std::nullopt;
  return value;
}

std::to_chars_result write_shortest_scientific(char* first, char* last, double value) {
  return std::to_chars(first, last, value, std::chars_format::scientific);
}

std::to_chars_result write_fixed(char* first, char* last, double value, int decimals) {
  return std::to_chars(first, last, value, std::chars_format::fixed, decimals);
}

#else

std::optional<double> parse_double(std::string_view text) { return portable::parse_double(text); }

std::to_chars_result write_shortest_scientific(char* first, char* last, double value) {
  return portable::write_shortest_scientific(first, last, value);
}

std::to_chars_result write_fixed(char* first, char* last, double value, int decimals) {
  return portable::write_fixed(first, last, value, decimals);
}

#endif

}  // namespace wox
