// excerpt (see excerpt.h).
#include "excerpt.h"

namespace wox {

std::string_view excerpt_prefix(std::string_view text) noexcept {
  if (text.size() <= kMaxQuotedBytes) return text;
  std::size_t cut = kMaxQuotedBytes;
  // Back up over continuation bytes to the start of the sequence the limit falls in.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string excerpt_rest(std::string_view text) {
  if (text.size() <= kMaxQuotedBytes) return {};
  return "... (" + std::to_string(text.size()) + " bytes in all)";
}

std::string excerpt(std::string_view text) {
  return std::string(excerpt_prefix(text)) + excerpt_rest(text);
}

std::string mask_secret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  constexpr std::string_view kMask = "***";
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kMask.size())) {
    text.replace(at, secret.size(), kMask);
  }
  return text;
}

std::string quote_server_text(std::string_view text, std::string_view secret) {
  return excerpt(mask_secret(std::string(text), secret));
}

}  // namespace wox
