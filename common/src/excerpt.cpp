// excerpt (see excerpt.h).
#include "excerpt.h"

#include <algorithm>
#include <vector>

#include "utf8.h"

namespace wox {
namespace {

constexpr std::string_view kMask = "***";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// One way a server may write the secret back.
struct Spelling {
  std::string text;
  // Percent-encoded: the two digits after each "%" match in either case.
  bool folds_hex = false;
};

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// RFC 8259 section 7, as JSON writers escape a string: the quotation mark, the reverse solidus
// and the controls U+0000 to U+001F, in their short forms where they exist (hex in lower case,
// as the common writers give it); "/" too when escapes_solidus (PHP's json_encode does so).
std::string json_escaped(std::string_view secret, bool escapes_solidus) {
  std::string out;
  for (const char c : secret) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '/': out += escapes_solidus ? "\\/" : "/"; continue;
      default: break;
    }
    if (byte >= 0x20) {
      out.push_back(c);
      continue;
    }
    constexpr char kLowerHex[] = "0123456789abcdef";
    out += "\\u00";
    out.push_back(kLowerHex[byte >> 4]);
    out.push_back(kLowerHex[byte & 0xF]);
  }
  return out;
}

// RFC 3986 section 2.3: the unreserved characters are the only ones left as they are (Python's
// urllib.parse.quote with safe="").
bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string percent_encoded(std::string_view secret) {
  std::string out;
  for (const char c : secret) {
    if (is_unreserved(c)) {
      out.push_back(c);
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0xF]);
  }
  return out;
}

// The secret's spellings, each once; none for a secret too short to mask.
std::vector<Spelling> spellings_of(std::string_view secret) {
  std::vector<Spelling> out;
  if (count_code_points(secret) < kMinMaskedSecretChars) return out;
  auto add = [&out](std::string text, bool folds_hex) {
    const bool is_known = std::any_of(out.begin(), out.end(), [&](const Spelling& s) {
      return s.text == text && s.folds_hex == folds_hex;
    });
    if (!is_known) out.push_back({std::move(text), folds_hex});
  };
  add(std::string(secret), false);
  add(json_escaped(secret, false), false);
  add(json_escaped(secret, true), false);
  std::string encoded = percent_encoded(secret);
  // Without a "%" the encoded form is the secret itself.
  if (encoded.find('%') != std::string::npos) add(std::move(encoded), true);
  return out;
}

// Whether byte i of a percent-encoded spelling is one of the two digits of a %XX ("%" never
// stands for itself there: it is written %25).
bool is_escape_digit(std::string_view spelling, std::size_t i) {
  return (i >= 1 && spelling[i - 1] == '%') || (i >= 2 && spelling[i - 2] == '%');
}

bool is_spelled_at(std::string_view text, std::size_t at, const Spelling& spelling) {
  const std::string_view want = spelling.text;
  if (text.size() - at < want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const char got = text[at + i];
    if (got == want[i]) continue;
    if (!spelling.folds_hex || !is_escape_digit(want, i) || ascii_upper(got) != want[i]) {
      return false;
    }
  }
  return true;
}

// The text, masked, appended to out until out holds more than `limit` bytes (or the text ends).
// Returns where the last mask written starts in out, or npos when there is none.
std::size_t append_masked(std::string& out, std::string_view text,
                          const std::vector<Spelling>& spellings, std::size_t limit) {
  std::string firsts;
  for (const Spelling& s : spellings) firsts.push_back(s.text.front());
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
    std::size_t longest = 0;
    for (const Spelling& s : spellings) {
      if (s.text.size() > longest && is_spelled_at(text, at, s)) longest = s.text.size();
    }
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

}  // namespace

std::string mask_secret(std::string_view text, std::string_view secret) {
  std::string out;
  static_cast<void>(append_masked(out, text, spellings_of(secret), text.size()));
  return out;
}

ServerQuote quote_server_parts(std::string_view text, std::string_view secret) {
  ServerQuote quote;
  const std::size_t last_mask =
      append_masked(quote.shown, text, spellings_of(secret), kMaxQuotedBytes);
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
