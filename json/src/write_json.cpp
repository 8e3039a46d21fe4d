// Compact JSON text from a JsonValue. Doubles take the shortest digits that read back to the same
// value (write_shortest_scientific), laid out as plain decimals for moderate magnitudes and with
// an exponent otherwise, always with a "." or an "e" so that a reader keeps them floating-point.
#include "write_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <variant>

#include "number_text.h"
#include "utf8.h"

namespace wox::json {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// RFC 6901 form of one member name inside a path.
void append_pointer_segment(std::string& path, std::string_view key) {
  path.push_back('/');
  for (const char c : key) {
    if (c == '~') {
      path += "~0";
    } else if (c == '/') {
      path += "~1";
    } else {
      path.push_back(c);
    }
  }
}

std::string invalid_utf8_error(std::string_view what, std::size_t byte, std::string_view path) {
  return "invalid UTF-8 at byte " + std::to_string(byte) + " of the " + std::string(what) +
         " at \"" + std::string(path) + "\"";
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Result<Ok, std::string> write(const JsonValue& value) {
    return std::visit(Overloaded{
                          [&](std::nullptr_t) -> Result<Ok, std::string> {
                            out_ += "null";
                            return Ok{};
                          },
                          [&](bool b) -> Result<Ok, std::string> {
                            out_ += b ? "true" : "false";
                            return Ok{};
                          },
                          [&](std::uint64_t u) -> Result<Ok, std::string> {
                            append_json_integer(out_, u);
                            return Ok{};
                          },
                          [&](std::int64_t i) -> Result<Ok, std::string> {
                            append_json_integer(out_, i);
                            return Ok{};
                          },
                          [&](double d) -> Result<Ok, std::string> {
                            append_json_double(out_, d);
                            return Ok{};
                          },
                          [&](const std::string& s) { return write_string(s, "string"); },
                          [&](const JsonArray& a) { return write_array(a); },
                          [&](const JsonObject& o) { return write_object(o); },
                      },
                      value.storage());
  }

 private:
  Result<Ok, std::string> write_string(std::string_view text, std::string_view what) {
    const std::size_t bad = find_invalid_utf8(text);
    if (bad != std::string_view::npos) return Fail{invalid_utf8_error(what, bad, path_)};
    append_json_string(out_, text);
    return Ok{};
  }

  Result<Ok, std::string> write_array(const JsonArray& elements) {
    out_.push_back('[');
    const std::size_t path_size = path_.size();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (i > 0) out_.push_back(',');
      path_ += '/';
      path_ += std::to_string(i);
      auto written = write(elements[i]);
      if (!written) return written;
      path_.resize(path_size);
    }
    out_.push_back(']');
    return Ok{};
  }

  Result<Ok, std::string> write_object(const JsonObject& members) {
    out_.push_back('{');
    const std::size_t path_size = path_.size();
    bool first = true;
    for (const auto& [key, member] : members) {
      if (!first) out_.push_back(',');
      first = false;
      auto key_written = write_string(key, "key");
      if (!key_written) return key_written;
      out_.push_back(':');
      append_pointer_segment(path_, key);
      auto written = write(member);
      if (!written) return written;
      path_.resize(path_size);
    }
    out_.push_back('}');
    return Ok{};
  }

  std::string& out_;
  std::string path_;  // RFC 6901 pointer to the value being written, for error texts
};

}  // namespace

Result<Ok, std::string> write_json(const JsonValue& value, std::string& out) {
  return Writer(out).write(value);
}

// RFC 8259 section 7: the quotation mark, the reverse solidus and the controls U+0000 to U+001F
// must be escaped; the short forms are used where they exist. Everything else is copied.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run_start, i - run_start));
    run_start = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\f': out.push_back('f'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      default:
        out += "u00";
        out.push_back(kHexDigits[c >> 4]);
        out.push_back(kHexDigits[c & 0xF]);
        break;
    }
  }
  out.append(text.substr(run_start));
  out.push_back('"');
}

// The shortest digits d1 d2 ... dn of the value and the power of ten of d1 come from
// write_shortest_scientific; the layout then depends on where the decimal point falls
// (point = power + 1): 1234e7 -> "12340000000.0" and 12.34 while the point is within 16 digits,
// 0.001234 down to four leading zeros, and "1.234e33", "1e-7" beyond.
void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out += "0.0";
    return;
  }
  char buffer[32];
  const auto written = write_shortest_scientific(buffer, buffer + sizeof buffer, std::fabs(value));
  const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int power = 0;
  std::string_view exponent = scientific.substr(e + 1);
  if (exponent.front() == '+') exponent.remove_prefix(1);
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), power);
  const int length = static_cast<int>(digits.size());
  const int point = power + 1;
  if (length <= point && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(power);
  }
}

void append_json_integer(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, written.ptr);
}

void append_json_integer(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, written.ptr);
}

}  // namespace wox::json
