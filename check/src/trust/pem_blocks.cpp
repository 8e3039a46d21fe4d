// PEM text split into certificate blocks (see pem_blocks.h).
#include "pem_blocks.h"

#include <algorithm>
#include <cstddef>

namespace wox::check {
namespace {

constexpr std::string_view kBeginLine = "-----BEGIN ";
constexpr std::string_view kEndLine = "-----END ";
constexpr std::string_view kLineTail = "-----";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The labels OpenSSL reads a certificate from: RFC 7468 5.1 and its older form, and the form
// OpenSSL writes for a certificate with its own trust settings (`openssl x509 -trustout`).
std::optional<BlockKind> certificate_block_kind(std::string_view label) {
  if (label == "CERTIFICATE" || label == "X509 CERTIFICATE") return BlockKind::Pem;
  if (label == "TRUSTED CERTIFICATE") return BlockKind::TrustedPem;
  return std::nullopt;
}

// A line without its line break and the spaces and control characters that end it.
std::string_view trimmed_line(std::string_view line) {
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= 0x20) line.remove_suffix(1);
  return line;
}

struct PemLine {
  std::string_view text;  // without its line break and the spaces and controls that end it
  std::size_t next;       // where the next line starts
};

PemLine read_line(std::string_view text, std::size_t at) {
  const std::size_t end = std::min(text.find('\n', at), text.size());
  return {trimmed_line(text.substr(at, end - at)), std::min(end + 1, text.size())};
}

// The label of an encapsulation boundary line ("-----BEGIN {label}-----" with `start` being
// "-----BEGIN "), else nothing.
std::optional<std::string_view> boundary_label(std::string_view line, std::string_view start) {
  if (line.size() < start.size() + kLineTail.size() || !line.starts_with(start) ||
      !line.ends_with(kLineTail)) {
    return std::nullopt;
  }
  return line.substr(start.size(), line.size() - start.size() - kLineTail.size());
}

struct PemBody {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Reads the lines of a block after its BEGIN line as OpenSSL's PEM reader does, so that both
// split a text into the same blocks (RFC 7468 2; RFC 1421 4.4 for the headers). A first line
// holding ":" starts headers; a blank line ends them, and a second spoils the block. A
// certificate has no headers, so a block with any is not sound. After a blank line the base64
// lines hold 64 characters; a shorter one must be the last. The first line starting with
// "-----END " closes the block and must name its label.
// Advances `at` past the line that closed or spoiled the block (to the end when none did).
bool read_pem_body(std::string_view text, std::size_t& at, std::string_view label, PemBody& body) {
  enum class Headers { Maybe, Inside, Done } headers = Headers::Maybe;
  std::size_t lines_before_blank = 0;
  bool must_end = false;
  body.begin = at;
  while (at < text.size()) {
    const std::size_t line_begin = at;
    const PemLine line = read_line(text, at);
    at = line.next;
    if (headers == Headers::Maybe && line.text.find(':') != std::string_view::npos) {
      headers = Headers::Inside;
    }
    // A blank line ends the headers; a second one spoils the block.
    if (line.text.empty()) {
      if (headers == Headers::Done) return false;
      headers = Headers::Done;
      body.begin = at;
      continue;
    }
    // The closing line: the block is sound when it had no headers and the label matches.
    if (line.text.starts_with(kEndLine)) {
      body.end = line_begin;
      const bool has_headers =
          headers == Headers::Inside || (headers == Headers::Done && lines_before_blank > 0);
      return !has_headers && boundary_label(line.text, kEndLine) == label;
    }
    // A line of text: header lines are counted; base64 lines are full but for the last.
    if (must_end) return false;
    if (headers != Headers::Done) {
      ++lines_before_blank;
    } else if (line.text.size() > 64) {
      return false;
    } else if (line.text.size() < 64) {
      must_end = true;
    }
  }
  return false;
}

// How much PEM text is split between two asks whether to go on.
constexpr std::size_t kScanStep = std::size_t{1} << 20;

}  // namespace

bool visit_pem_certificates(std::string_view text, const CertificateVisit& visit,
                            const KeepGoing& keep_going) {
  std::size_t at = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  std::size_t next_ask = at + kScanStep;
  while (at < text.size()) {
    if (at >= next_ask) {
      if (!keep_going()) return false;
      next_ask = at + kScanStep;
    }
    const PemLine line = read_line(text, at);
    at = line.next;
    const auto label = boundary_label(line.text, kBeginLine);
    if (!label) continue;
    PemBody body;
    const bool is_sound = read_pem_body(text, at, *label, body);
    if (const auto kind = certificate_block_kind(*label)) {
      const std::string_view base64 =
          is_sound ? text.substr(body.begin, body.end - body.begin) : std::string_view();
      if (!visit(base64, *kind)) return true;
    }
  }
  return true;
}

std::optional<bool> holds_certificate(std::string_view text, const KeepGoing& keep_going) {
  bool is_found = false;
  const auto stop_at_first = [&](std::string_view, BlockKind) {
    is_found = true;
    return false;
  };
  if (!visit_pem_certificates(text, stop_at_first, keep_going)) return std::nullopt;
  return is_found;
}

}  // namespace wox::check
