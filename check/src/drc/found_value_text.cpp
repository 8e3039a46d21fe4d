/*
 * Builds the one-line text that a message uses to name a value found in the upload answer. Strings
 * are quoted, with control and invisible code points escaped. Numbers keep the digits they were
 * written with. Every form passes through mask_secret or quote_server_parts, so the secret is
 * masked before anything is shown.
 */
#include "found_value_text.h"

#include <variant>

#include "excerpt.h"
#include "result.h"
#include "utf8.h"
#include "write_json.h"

namespace wox::check::drc {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    // The reader hands out well-formed UTF-8; an ill-formed byte would be copied as it is.
    const Utf8Sequence sequence = next_utf8_sequence(text.substr(i));
    const std::string_view bytes = text.substr(i, sequence.length);
    i += sequence.length;
    if (!sequence.is_valid) {
      out.append(bytes);
      continue;
    }
    const char32_t cp = sequence.code_point;
    // C0 and C1 controls, the soft hyphen, zero-width and direction marks, separators, word
    // joiners and the byte-order mark count as invisible. Newline, carriage return and tab are
    // below 0x20 too, but the switch spells them first.
    const bool is_invisible = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD ||
                              (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
                              (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (is_invisible) {
          constexpr char kHex[] = "0123456789abcdef";
          std::string digits;
          for (char32_t v = cp; v != 0; v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
          out += "\\u{" + digits + "}";
        } else {
          out.append(bytes);
        }
    }
  }
  return out + "\"";
}

std::string quoted_excerpt(std::string_view text, std::string_view secret) {
  ServerQuote quote = quote_server_parts(text, secret);
  return quoted(quote.shown) + quote.rest;
}

std::string floating_point(double value, std::string_view secret) {
  std::string digits;
  json::append_json_double(digits, value);
  return "floating point `" + mask_secret(digits, secret) + "`";
}

std::string integer(const json::JsonNumber& number, std::string_view secret) {
  const std::string digits = std::visit(
      Overloaded{[](std::uint64_t u) { return std::to_string(u); },
                 [](std::int64_t i) { return std::to_string(i); },
                 [&](double d) { return d == 0 ? std::string("0") : std::string(number.text); }},
      number.value);
  return mask_secret(digits, secret);
}

}  // namespace wox::check::drc
