// UUIDs in the text forms of RFC 9562: read from any of the four standard forms, written in the
// 36-character lower-case hyphenated form. The 128 bits are not interpreted (version, variant).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace wox {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Reads a UUID written as 32 hexadecimal digits, as 8-4-4-4-12 digits with hyphens, as that
// form in braces, or as that form after "urn:uuid:". Digits may be upper or lower case. A fault
// is described in one line ("invalid length: ...", "invalid character: ...",
// "invalid group count: ...", "invalid group length in group N: ...").
Result<Uuid, std::string> parse_uuid(std::string_view text);

// The 36-character form, e.g. "67e55044-10b1-426f-9247-bb680e5fe0c8".
std::string format_uuid(const Uuid& uuid);

}  // namespace wox
