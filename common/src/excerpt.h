// What a message may hold of outside text: a body, or a value inside one, is cut to a bounded
// prefix, so that a hostile or broken server cannot make a message of any size; and a secret is
// masked wherever it shows (a server may echo the request it received).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wox {

// The most bytes of outside text that one message quotes.
inline constexpr std::size_t kMaxQuotedBytes = 4096;

// The part of the text a message shows: all of it when it is at most kMaxQuotedBytes long,
// else its first bytes, at most that many and never ending inside a UTF-8 sequence.
std::string_view excerpt_prefix(std::string_view text) noexcept;
// What stands for the rest of a text cut by excerpt_prefix: "... (N bytes in all)", or nothing
// when the prefix is the whole text.
std::string excerpt_rest(std::string_view text);
// What a message shows of the text: excerpt_prefix(text) followed by excerpt_rest(text).
std::string excerpt(std::string_view text);

// The text with every occurrence of secret replaced by "***"; unchanged for an empty secret.
std::string mask_secret(std::string text, std::string_view secret);

// Text from a server as a message quotes it: the secret masked, then cut by excerpt.
std::string quote_server_text(std::string_view text, std::string_view secret);

}  // namespace wox
