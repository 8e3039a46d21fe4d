// excerpt (see excerpt.h).
#include "excerpt.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "utf8.h"

namespace wox {
namespace {

constexpr std::string_view kMask = "***";

// One character of the secret: a UTF-8 sequence, or a byte that does not start one.
struct SecretChar {
  std::string_view bytes;
  char32_t code_point;
  bool is_valid;
};

std::vector<SecretChar> chars_of(std::string_view secret) {
  std::vector<SecretChar> out;
  while (!secret.empty()) {
    const Utf8Sequence sequence = next_utf8_sequence(secret);
    out.push_back({secret.substr(0, sequence.length), sequence.code_point, sequence.is_valid});
    secret.remove_prefix(sequence.length);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether text holds `prefix` at `at`, then `digits` hex digits (either case) of `value`.
bool has_hex_escape(std::string_view text, std::size_t at, std::string_view prefix,
                    std::uint32_t value, int digits) {
  const auto size = prefix.size() + static_cast<std::size_t>(digits);
  if (text.size() - at < size || text.substr(at, prefix.size()) != prefix) return false;
  std::uint32_t got = 0;
  for (std::size_t i = at + prefix.size(); i < at + size; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return false;
    got = got * 16 + static_cast<std::uint32_t>(digit);
  }
  return got == value;
}

// The short JSON escape of a character, where it has one (RFC 8259 section 7); "/" has one as
// PHP's json_encode writes it.
std::string_view short_json_escape(char32_t c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '/': return "\\/";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return {};
  }
}

// The lengths of the spellings of one character of the secret found at `at`, each added to
// `ends` as at + length. The spellings: as it is; a "+" read from a form as a space; JSON-escaped
// in its short form or as \uXXXX (a surrogate pair beyond U+FFFF), hex digits in either case;
// percent-encoded, every byte as %XX in either case.
void add_spellings_at(std::string_view text, std::size_t at, const SecretChar& c,
                      std::vector<std::size_t>& ends) {
  const std::size_t left = text.size() - at;
  if (text.substr(at, c.bytes.size()) == c.bytes) ends.push_back(at + c.bytes.size());
  if (c.bytes == "+" && left >= 1 && text[at] == ' ') ends.push_back(at + 1);
  if (c.is_valid) {
    const std::string_view escape = short_json_escape(c.code_point);
    if (!escape.empty() && text.substr(at, escape.size()) == escape) {
      ends.push_back(at + escape.size());
    }
    if (c.code_point <= 0xFFFF) {
      if (has_hex_escape(text, at, "\\u", c.code_point, 4)) ends.push_back(at + 6);
    } else {
      const char32_t offset = c.code_point - 0x10000;
      if (has_hex_escape(text, at, "\\u", 0xD800 + (offset >> 10), 4) &&
          has_hex_escape(text, at + 6, "\\u", 0xDC00 + (offset & 0x3FF), 4)) {
        ends.push_back(at + 12);
      }
    }
  }
  std::size_t end = at;
  for (const char byte : c.bytes) {
    if (!has_hex_escape(text, end, "%", static_cast<unsigned char>(byte), 2)) return;
    end += 3;
  }
  ends.push_back(end);
}

// The length of the longest spelling of the whole secret that starts at `at`, or 0. Each
// character may be spelled its own way: the places a partial spelling may end are followed
// together, so no spelling is tried twice from one place.
std::size_t longest_spelling_at(std::string_view text, std::size_t at,
                                const std::vector<SecretChar>& chars) {
  std::vector<std::size_t> ends{at};
  std::vector<std::size_t> next;
  for (const SecretChar& c : chars) {
    next.clear();
    for (const std::size_t from : ends) add_spellings_at(text, from, c, next);
    if (next.empty()) return 0;
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    ends.swap(next);
  }
  return ends.back() - at;
}

// The bytes a spelling of the secret may start with.
std::string first_bytes(const std::vector<SecretChar>& chars) {
  if (chars.empty()) return {};
  std::string firsts = {chars.front().bytes.front(), '\\', '%'};
  if (chars.front().bytes == "+") firsts.push_back(' ');
  return firsts;
}

// The text, masked, appended to out until out holds more than `limit` bytes (or the text ends).
// Returns where the last mask written starts in out, or npos when there is none.
std::size_t append_masked(std::string& out, std::string_view text,
                          const std::vector<SecretChar>& chars, std::size_t limit) {
  const std::string firsts = first_bytes(chars);
  std::size_t last_mask = std::string::npos;
  std::size_t at = 0;
  while (at < text.size() && out.size() <= limit) {
    const std::size_t next =
        firsts.empty() ? std::string_view::npos : text.find_first_of(firsts, at);
    const std::size_t plain_end = std::min(next, text.size());
    const std::size_t room = limit + 1 - out.size();
    if (plain_end - at >= room) {
      out.append(text.substr(at, room));
      break;
    }
    out.append(text.substr(at, plain_end - at));
    at = plain_end;
    if (at == text.size()) break;
    const std::size_t longest = longest_spelling_at(text, at, chars);
    if (longest == 0) {
      out.push_back(text[at]);
      ++at;
      continue;
    }
    last_mask = out.size();
    out += kMask;
    at += longest;
  }
  return last_mask;
}

// The secret's characters; none for a secret too short to mask.
std::vector<SecretChar> masked_chars(std::string_view secret) {
  if (count_code_points(secret) < kMinMaskedSecretChars) return {};
  return chars_of(secret);
}

}  // namespace

std::string mask_secret(std::string_view text, std::string_view secret) {
  std::string out;
  static_cast<void>(append_masked(out, text, masked_chars(secret), text.size()));
  return out;
}

ServerQuote quote_server_parts(std::string_view text, std::string_view secret) {
  ServerQuote quote;
  const std::size_t last_mask =
      append_masked(quote.shown, text, masked_chars(secret), kMaxQuotedBytes);
  if (quote.shown.size() <= kMaxQuotedBytes) return quote;
  std::size_t cut = kMaxQuotedBytes;
  // Back up over continuation bytes to the start of the sequence the limit falls in, and from
  // inside a mask to its start.
  cut = sequence_start(quote.shown, cut);
  if (last_mask != std::string::npos && last_mask < cut && cut < last_mask + kMask.size()) {
    cut = last_mask;
  }
  quote.shown.resize(cut);
  quote.rest = "... (" + std::to_string(text.size()) + " bytes in all)";
  return quote;
}

std::string quote_server_text(std::string_view text, std::string_view secret) {
  ServerQuote quote = quote_server_parts(text, secret);
  return std::move(quote.shown) + quote.rest;
}

}  // namespace wox
