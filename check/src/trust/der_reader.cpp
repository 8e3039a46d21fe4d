// DER outline reading, PEM base64 and the loose name hash (see der_reader.h).
#include "der_reader.h"

#include <array>

namespace wox::check {
namespace {

constexpr std::uint32_t kInteger = 0x02;
constexpr std::uint32_t kBitString = 0x03;
constexpr std::uint32_t kSequence = 0x30;
constexpr std::uint32_t kSet = 0x31;
constexpr std::uint32_t kExplicit0 = 0xA0;

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

constexpr std::array<std::int8_t, 256> make_base64_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<std::uint8_t>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  // RFC 7468 3: white space and line breaks; OpenSSL's decoder refuses other control characters.
  for (char c : {' ', '\t', '\r', '\n'}) table[static_cast<std::uint8_t>(c)] = -2;
  table[static_cast<std::uint8_t>('=')] = -3;
  return table;
}
constexpr auto kBase64 = make_base64_table();

// Reads an item of the given tag, or fails.
bool expect(std::string_view& in, std::uint32_t tag, DerItem& out) {
  return read_der_item(in, out) && out.tag == tag;
}

// Reads an item of a Name: its SEQUENCE OF RDNs, or an RDN's SET OF values. OpenSSL's reader
// of these lists does not check the constructed bit, so it takes the primitive form of either
// tag too (and then compares such a name equal to its proper form).
bool expect_name_list(std::string_view& in, std::uint32_t tag, DerItem& out) {
  constexpr std::uint32_t kConstructed = 0x20;
  return read_der_item(in, out) && (out.tag | kConstructed) == tag;
}

// The universal string types whose values OpenSSL compares as case- and space-folded text.
// Wider than OpenSSL's own set on purpose: a looser hash only adds candidates.
int text_unit_size(std::uint32_t tag) {
  switch (tag) {
    case 12: return 0;  // UTF8String
    case 18:            // NumericString
    case 19:            // PrintableString
    case 20:            // T61String
    case 22:            // IA5String
    case 26: return 1;  // VisibleString
    case 30: return 2;  // BMPString
    case 28: return 4;  // UniversalString
    default: return -1;
  }
}

class Fnv {
 public:
  void add(std::uint8_t b) noexcept {
    h_ ^= b;
    h_ *= 0x100000001b3ULL;
  }
  void add(std::string_view s) noexcept {
    for (char c : s) add(static_cast<std::uint8_t>(c));
  }
  std::uint64_t value() const noexcept { return h_; }

 private:
  std::uint64_t h_ = 0xcbf29ce484222325ULL;
};

void add_folded_code_point(Fnv& h, std::uint32_t cp) {
  if (cp < 0x80) {
    const auto c = static_cast<std::uint8_t>(cp);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return;
    h.add(c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 32) : c);
    return;
  }
  // The UTF-8 bytes, as OpenSSL converts every string type to UTF-8 before folding.
  if (cp < 0x800) {
    h.add(static_cast<std::uint8_t>(0xC0 | (cp >> 6)));
  } else {
    if (cp < 0x10000) {
      h.add(static_cast<std::uint8_t>(0xE0 | (cp >> 12)));
    } else {
      h.add(static_cast<std::uint8_t>(0xF0 | (cp >> 18)));
      h.add(static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
    }
    h.add(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
  }
  h.add(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
}

std::uint64_t value_hash(std::string_view oid, const DerItem& value) {
  Fnv h;
  h.add(oid);
  const int unit = text_unit_size(value.tag);
  if (unit < 0) {
    h.add(0xFF);
    h.add(value.whole);
    return h.value();
  }
  h.add(0xFE);
  const std::string_view s = value.content;
  if (unit == 0) {
    // UTF-8 bytes as they are: ASCII folded, the rest unchanged.
    for (std::size_t i = 0; i < s.size(); ++i) {
      const std::uint8_t c = byte_at(s, i);
      if (c < 0x80) {
        add_folded_code_point(h, c);
      } else {
        h.add(c);
      }
    }
    return h.value();
  }
  const auto u = static_cast<std::size_t>(unit);
  for (std::size_t i = 0; i + u <= s.size(); i += u) {
    std::uint32_t cp = 0;
    for (std::size_t k = 0; k < u; ++k) cp = (cp << 8) | byte_at(s, i + k);
    add_folded_code_point(h, cp);
  }
  return h.value();
}

}  // namespace

bool read_der_item(std::string_view& in, DerItem& out) {
  std::size_t i = 0;
  if (in.empty()) return false;
  std::uint32_t tag = byte_at(in, i++);
  if ((tag & 0x1F) == 0x1F) {
    // High tag number form: continuation octets while the top bit is set (at most three).
    for (int k = 0;; ++k) {
      if (i >= in.size() || k == 3) return false;
      const std::uint8_t b = byte_at(in, i++);
      tag = (tag << 8) | b;
      if ((b & 0x80) == 0) break;
    }
  }
  if (i >= in.size()) return false;
  std::size_t length = byte_at(in, i++);
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    if (count == 0 || count > 4 || in.size() - i < count) return false;  // 0: indefinite
    length = 0;
    for (std::size_t k = 0; k < count; ++k) length = (length << 8) | byte_at(in, i++);
  }
  if (in.size() - i < length) return false;
  out.tag = tag;
  out.content = in.substr(i, length);
  out.whole = in.substr(0, i + length);
  in.remove_prefix(i + length);
  return true;
}

bool decode_pem_base64(std::string_view text, std::string& out) {
  // Written in place past the old end, into room for the most the text can give; cut to what was
  // written at the end. A byte at a time through push_back costs several times the decoding.
  const std::size_t start = out.size();
  out.resize(start + text.size() / 4 * 3 + 3);
  char* next = out.data() + start;
  std::uint32_t bits = 0;
  int count = 0;
  int padding = 0;
  const auto fail = [&] {
    out.resize(start);
    return false;
  };
  for (char c : text) {
    const std::int8_t v = kBase64[static_cast<std::uint8_t>(c)];
    if (v == -2) continue;
    if (v == -3) {
      ++padding;
      continue;
    }
    if (v < 0 || padding > 0) return fail();
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      *next++ = static_cast<char>(bits >> 16);
      *next++ = static_cast<char>(bits >> 8);
      *next++ = static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  // RFC 4648 4: "=" only completes a final quantum of two or three characters.
  if (count + padding != 0 && count + padding != 4) return fail();
  if (count <= 1 && padding > 0) return fail();
  if (count == 1) return fail();
  if (count == 2) *next++ = static_cast<char>(bits >> 4);
  if (count == 3) {
    *next++ = static_cast<char>(bits >> 10);
    *next++ = static_cast<char>(bits >> 2);
  }
  out.resize(static_cast<std::size_t>(next - out.data()));
  return true;
}

std::optional<std::string_view> usable_certificate_subject(std::string_view der) {
  DerItem cert, tbs, item, subject, spki;
  std::string_view rest = der;
  if (!expect(rest, kSequence, cert) || !rest.empty()) return std::nullopt;
  std::string_view body = cert.content;
  if (!expect(body, kSequence, tbs)) return std::nullopt;
  if (!expect(body, kSequence, item) || !expect(body, kBitString, item) || !body.empty()) {
    return std::nullopt;
  }
  std::string_view fields = tbs.content;
  if (!read_der_item(fields, item)) return std::nullopt;
  if (item.tag == kExplicit0 && !read_der_item(fields, item)) return std::nullopt;
  if (item.tag != kInteger) return std::nullopt;                           // serial number
  if (!expect(fields, kSequence, item)) return std::nullopt;               // signature algorithm
  if (!expect_name_list(fields, kSequence, item)) return std::nullopt;     // issuer
  if (!expect(fields, kSequence, item)) return std::nullopt;               // validity
  if (!expect_name_list(fields, kSequence, subject)) return std::nullopt;  // subject
  if (!expect(fields, kSequence, spki)) return std::nullopt;  // subject public key info
  std::string_view key = spki.content;
  if (!expect(key, kSequence, item) || !expect(key, kBitString, item) || !key.empty()) {
    return std::nullopt;
  }
  return subject.whole;
}

std::uint64_t loose_name_hash(std::string_view name_der) {
  Fnv name_hash;
  DerItem name, rdn, ava, oid, value;
  std::string_view rest = name_der;
  if (!expect_name_list(rest, kSequence, name)) {
    name_hash.add(name_der);
    return name_hash.value();
  }
  std::string_view rdns = name.content;
  while (!rdns.empty()) {
    if (!expect_name_list(rdns, kSet, rdn)) break;
    // The values of one RDN are a set: combine their hashes in an order-free way.
    std::uint64_t rdn_hash = 0;
    std::string_view avas = rdn.content;
    while (!avas.empty()) {
      if (!expect(avas, kSequence, ava)) break;
      std::string_view parts = ava.content;
      if (!read_der_item(parts, oid) || !read_der_item(parts, value)) break;
      rdn_hash += value_hash(oid.whole, value);
    }
    for (int shift = 0; shift < 64; shift += 8) {
      name_hash.add(static_cast<std::uint8_t>(rdn_hash >> shift));
    }
  }
  return name_hash.value();
}

}  // namespace wox::check
