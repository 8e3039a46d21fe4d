// Fuzz target for the lossy UTF-8 decoding of response bodies. Properties, against a plain
// statement of the rule (Unicode Standard, chapter 3, "U+FFFD Substitution of Maximal
// Subparts"): the text is well-formed UTF-8; a well-formed input comes back unchanged; each
// well-formed sequence is kept and each maximal subpart of an ill-formed one becomes U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "utf8.h"

namespace {

using wox::fuzz::require;

// The length of the sequence a lead byte starts, 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `part` begins some well-formed sequence: completed with continuation bytes it is
// well-formed for one choice of its next byte.
bool begins_a_sequence(std::string_view part) {
  const std::size_t length = sequence_length(static_cast<unsigned char>(part[0]));
  if (length == 0 || part.size() > length) return false;
  if (part.size() == length) return wox::fuzz::is_utf8(part);
  for (int next = 0x80; next <= 0xBF; ++next) {
    std::string whole(part);
    whole.push_back(static_cast<char>(next));
    whole.append(length - whole.size(), '\x80');
    if (wox::fuzz::is_utf8(whole)) return true;
  }
  return false;
}

std::string plain_decode(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(bytes[i]));
    if (length != 0 && i + length <= bytes.size() && wox::fuzz::is_utf8(bytes.substr(i, length))) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    std::size_t subpart = 1;
    while (i + subpart < bytes.size() && begins_a_sequence(bytes.substr(i, subpart + 1))) {
      ++subpart;
    }
    out.append("\xEF\xBF\xBD");
    i += subpart;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const wox::fuzz::ExactCopy copy(data, size);
  const std::string_view bytes = copy.view();
  const std::string text = wox::decode_utf8_lossy(bytes);
  require(wox::fuzz::is_utf8(text));
  if (wox::fuzz::is_utf8(bytes)) require(text == bytes);
  require(text == plain_decode(bytes));
  return 0;
}
