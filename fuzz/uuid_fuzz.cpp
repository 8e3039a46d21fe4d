// Fuzz target for the UUID text forms. Properties: a text reads exactly when it is one of the
// four forms; what reads is written as 36 lower-case hyphenated characters holding the same
// digits, and that text reads back to the same UUID; a fault is one line of UTF-8 that starts
// with one of the four described kinds. The first 16 bytes, taken as a UUID, also go round
// every form in a letter case chosen by the bytes after them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "uuid.h"

namespace {

using wox::fuzz::require;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The 32 digits, lower-cased, when the text is one of the four forms; empty otherwise.
std::string digits_of_form(std::string_view text) {
  std::string_view body = text;
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, 36);
  } else if (text.size() == 45 && text.starts_with("urn:uuid:")) {
    body = text.substr(9);
  }
  const bool is_hyphenated = body.size() == 36;
  if (body.size() != 32 && !is_hyphenated) return {};
  if (body.size() != text.size() && !is_hyphenated) return {};
  std::string digits;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const bool hyphen_here = is_hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_here) {
      if (body[i] != '-') return {};
    } else {
      if (!is_hex(body[i])) return {};
      digits.push_back(lower(body[i]));
    }
  }
  return digits;
}

std::string without_hyphens(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '-') out.push_back(c);
  }
  return out;
}

void check_text(std::string_view text) {
  const std::string digits = digits_of_form(text);
  auto parsed = wox::parse_uuid(text);
  require(parsed.has_value() == !digits.empty());
  if (!parsed) {
    const std::string& message = parsed.error();
    require(wox::fuzz::is_utf8(message) && message.find('\n') == std::string::npos);
    require(message.starts_with("invalid length: ") || message.starts_with("invalid character: ") ||
            message.starts_with("invalid group count: ") ||
            message.starts_with("invalid group length in group "));
    return;
  }
  const std::string written = wox::format_uuid(*parsed);
  require(written.size() == 36 && without_hyphens(written) == digits);
  require(digits_of_form(written) == digits);
  auto again = wox::parse_uuid(written);
  require(again && *again == *parsed);
}

// Writes the UUID in every form, a digit's case taken from one bit of `cases`.
void check_round_trips(const wox::Uuid& uuid, std::string_view cases) {
  const std::string canonical = wox::format_uuid(uuid);
  std::string mixed = canonical;
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    const std::size_t bit = i % (8 * (cases.empty() ? 1 : cases.size()));
    const bool is_upper =
        !cases.empty() && ((static_cast<unsigned char>(cases[bit / 8]) >> (bit % 8)) & 1) != 0;
    if (is_upper && mixed[i] >= 'a' && mixed[i] <= 'f') mixed[i] = static_cast<char>(mixed[i] - 32);
  }
  const std::array<std::string, 4> forms = {without_hyphens(mixed), mixed, "{" + mixed + "}",
                                            "urn:uuid:" + mixed};
  for (const auto& form : forms) {
    auto parsed = wox::parse_uuid(form);
    require(parsed && *parsed == uuid && wox::format_uuid(*parsed) == canonical);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const wox::fuzz::ExactCopy copy(data, size);
  const std::string_view input = copy.view();
  check_text(input);
  wox::Uuid uuid;
  for (std::size_t i = 0; i < 16 && i < size; ++i) uuid.bytes[i] = data[i];
  check_round_trips(uuid, input.size() > 16 ? input.substr(16) : std::string_view());
  return 0;
}
