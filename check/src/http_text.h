// Small text rules of HTTP fields shared by the transport and the body decoding.
#pragma once

#include <algorithm>
#include <string_view>

namespace wox::check {

// ASCII case folding, as field names and content codings compare (RFC 9110 5.1, 8.4.1).
inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The text without optional white space (spaces and tabs) at either end (RFC 9110 5.6.3).
inline std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace wox::check
