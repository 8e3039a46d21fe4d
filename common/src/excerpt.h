// What a message may hold of a server's text: a body, or a value inside one, is cut to a bounded
// prefix, so that a hostile or broken server cannot make a message of any size; and a secret is
// masked inside that text (a server may echo the request it received). The message's own words
// around the quote are left to the caller and never masked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wox {

// The most bytes of a server's text that one message quotes.
inline constexpr std::size_t kMaxQuotedBytes = 4096;

// A secret of fewer characters (UTF-8 code points) is not masked: it is no secret, and masking
// it would garble the text around it.
inline constexpr std::size_t kMinMaskedSecretChars = 8;

// The text with every place that holds the secret replaced by "***". Each character of the
// secret is found in any of its spellings, as servers write a value back: as it is; JSON-escaped
// in its short form (`\"`, `\\`, `\/`, `\t` ...) or as `\uXXXX` (a surrogate pair beyond
// U+FFFF); percent-encoded, each byte as %XX (so both `urllib.parse.quote(key)` and `quote(key,
// safe="")`); and a "+" as a space, as a form reads it. Hex digits match in either case. Where
// spellings start at the same place the longest is masked. A secret shorter than
// kMinMaskedSecretChars changes nothing.
std::string mask_secret(std::string_view text, std::string_view secret);

// A server's text as a message quotes it, in two pieces: `shown` is the text with the secret
// masked, whole when that is at most kMaxQuotedBytes long, else cut to at most that many bytes,
// never inside a UTF-8 sequence or a mask; `rest` is "... (N bytes in all)", N the size of the
// text as the server sent it, or empty when nothing was cut. Masking comes first, so a cut never
// shows part of the secret; only as much of the text is looked at as the quote needs.
struct ServerQuote {
  std::string shown;
  std::string rest;
};
ServerQuote quote_server_parts(std::string_view text, std::string_view secret);

// The quote as one text: shown followed by rest.
std::string quote_server_text(std::string_view text, std::string_view secret);

}  // namespace wox
