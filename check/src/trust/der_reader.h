// Just enough DER and PEM to index trust roots without parsing them: base64 of PEM blocks, the
// outline of a certificate (subject, public key) and a hash of a name that equal names share.
// Full parsing and every verification stay with OpenSSL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wox::check {

// One TLV; `content` and `whole` point into the input.
struct DerItem {
  std::uint32_t tag = 0;  // the identifier octets, up to four, as one number
  std::string_view content;
  std::string_view whole;
};

// Reads one item from the front of `in` and advances past it. False on malformed or
// indefinite-length encodings.
[[nodiscard]] bool read_der_item(std::string_view& in, DerItem& out);

// The base64 text of a PEM body decoded (spaces, tabs and line breaks skipped), appended
// to out. False on any other character or bad padding, with out as it was.
[[nodiscard]] bool decode_pem_base64(std::string_view text, std::string& out);

// The subject of a certificate whose outline is sound: one SEQUENCE holding a to-be-signed
// part (version, serial, algorithm, issuer, validity, subject, public-key info with its
// algorithm and key), a signature algorithm and a signature, and nothing after it.
std::optional<std::string_view> usable_certificate_subject(std::string_view der);

// A hash of an encoded Name that is the same for every two names OpenSSL compares as equal:
// string values are read as text, ASCII-lowercased and stripped of white space; the values of
// one RDN combine in any order. Different names may share a hash.
std::uint64_t loose_name_hash(std::string_view name_der);

}  // namespace wox::check
