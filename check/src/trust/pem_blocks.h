// Splitting PEM text into certificate blocks as OpenSSL's PEM reader splits it, without decoding
// anything: where each certificate's base64 text lies and what kind of block holds it. Decoding
// and checking the certificates is trust_roots.cpp's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace wox::check {

enum class BlockKind : std::uint8_t {
  Der,         // a certificate's DER, as it is
  Pem,         // the base64 text of a certificate
  TrustedPem,  // the base64 text of a certificate followed by OpenSSL's trust settings
};

// Given each certificate's base64 text (or DER) and its kind; false stops the visit.
using CertificateVisit = std::function<bool(std::string_view, BlockKind)>;
// Asked now and then during a long split; false gives it up.
using KeepGoing = std::function<bool()>;

// Hands the certificates of a PEM text to `visit` in order, each as its base64 text (empty for a
// block that is not sound: a certificate found that cannot be used) and its kind, until `visit`
// says stop (false). Asks `keep_going` after every megabyte and gives up (false) when it says no.
bool visit_pem_certificates(std::string_view text, const CertificateVisit& visit,
                            const KeepGoing& keep_going);

// Whether a PEM text holds a certificate block, found by splitting it only as far as the first;
// none when `keep_going` stopped the split.
std::optional<bool> holds_certificate(std::string_view text, const KeepGoing& keep_going);

}  // namespace wox::check
