// UUID text forms. The forms are told apart by length (RFC 9562 section 4 and the URN of
// section 4 / RFC 8141); a text that fits none is examined again to name its first fault.
#include "uuid.h"

#include <cstddef>

namespace wox {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kGroupLengths[] = {8, 4, 4, 4, 12};
constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 hexadecimal digits, skipping a hyphen where the hyphenated form has one.
bool read_digits(std::string_view digits, bool is_hyphenated, Uuid& out) {
  std::size_t at = 0;
  for (std::size_t byte = 0; byte < 16; ++byte) {
    if (is_hyphenated && (at == 8 || at == 13 || at == 18 || at == 23)) {
      if (digits[at] != '-') return false;
      ++at;
    }
    const int high = hex_value(digits[at]);
    const int low = hex_value(digits[at + 1]);
    if (high < 0 || low < 0) return false;
    out.bytes[byte] = static_cast<std::uint8_t>(high << 4 | low);
    at += 2;
  }
  return true;
}

bool read_any_form(std::string_view text, Uuid& out) {
  switch (text.size()) {
    case 32: return read_digits(text, false, out);
    case 36: return read_digits(text, true, out);
    case 38:
      return text.front() == '{' && text.back() == '}' &&
             read_digits(text.substr(1, 36), true, out);
    case 45:
      return text.starts_with(kUrnPrefix) && read_digits(text.substr(kUrnPrefix.size()), true, out);
    default: return false;
  }
}

// The character starting at text[at] for a message: itself when it is printable ASCII or a
// well-formed multi-byte sequence, else its bytes as \xNN (the message stays valid UTF-8).
std::string character_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  bool is_whole = (lead >= 0x20 && lead < 0x7F) || (length > 1 && at + length <= text.size());
  for (std::size_t k = 1; is_whole && k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    // RFC 3629 4: the second byte's range excludes overlong forms, surrogates and code
    // points above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (k == 1 && lead == 0xE0) low = 0xA0;
    if (k == 1 && lead == 0xED) high = 0x9F;
    if (k == 1 && lead == 0xF0) low = 0x90;
    if (k == 1 && lead == 0xF4) high = 0x8F;
    is_whole = next >= low && next <= high;
  }
  if (is_whole) return std::string(text.substr(at, length));
  return std::string("\\x") + kHexDigits[lead >> 4] + kHexDigits[lead & 0xF];
}

// Names the first fault of a text that is none of the four forms: a character outside the
// alphabet, then the length of a text without hyphens, the number of groups, and the first
// group of the wrong length.
std::string describe_fault(std::string_view text) {
  std::string_view body = text;
  std::size_t offset = 0;
  bool may_be_simple = true;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, text.size() - 2);
    offset = 1;
    may_be_simple = false;
  } else if (text.starts_with(kUrnPrefix)) {
    body = text.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
    may_be_simple = false;
  }
  std::size_t group_sizes[5] = {};
  std::size_t groups = 1;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '-') {
      ++groups;
      continue;
    }
    if (hex_value(body[i]) < 0) {
      return "invalid character: expected an optional prefix of `urn:uuid:` followed by "
             "[0-9a-fA-F-], found `" +
             character_at(body, i) + "` at " + std::to_string(offset + i + 1);
    }
    if (groups <= 5) ++group_sizes[groups - 1];
  }
  if (groups == 1 && may_be_simple) {
    return "invalid length: expected length 32 for simple format, found " +
           std::to_string(text.size());
  }
  if (groups != 5) {
    return "invalid group count: expected 5, found " + std::to_string(groups);
  }
  for (std::size_t g = 0; g < 5; ++g) {
    if (group_sizes[g] != kGroupLengths[g]) {
      return "invalid group length in group " + std::to_string(g) + ": expected " +
             std::to_string(kGroupLengths[g]) + ", found " + std::to_string(group_sizes[g]);
    }
  }
  return "invalid length: expected 32, 36, 38 or 45 characters, found " +
         std::to_string(text.size());
}

}  // namespace

Result<Uuid, std::string> parse_uuid(std::string_view text) {
  Uuid uuid;
  if (read_any_form(text, uuid)) return uuid;
  return Fail{describe_fault(text)};
}

std::string format_uuid(const Uuid& uuid) {
  std::string out;
  out.reserve(36);
  for (std::size_t byte = 0; byte < 16; ++byte) {
    if (byte == 4 || byte == 6 || byte == 8 || byte == 10) out.push_back('-');
    out.push_back(kHexDigits[uuid.bytes[byte] >> 4]);
    out.push_back(kHexDigits[uuid.bytes[byte] & 0xF]);
  }
  return out;
}

}  // namespace wox
