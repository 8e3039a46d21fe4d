// Fuzz target for the trust-root reader (PEM blocks, the DER outline, trust settings, the lazy
// index), against OpenSSL's own reading of the same text: PEM_read_bio_X509_AUX block after
// block, as OpenSSL reads a CA file ("TRUSTED CERTIFICATE" blocks with their trust settings),
// passing over the blocks it cannot read. Properties: every certificate OpenSSL reads from a
// block that holds exactly its encoding in plain base64, and whose trust settings do not reject
// it for TLS servers, is handed out by the index for its subject, and roots holding one build;
// the index hands out nothing OpenSSL does not read or rejects, for any subject a block of the
// text names; names OpenSSL compares as equal share a loose hash. The first two hold on texts
// where OpenSSL's reader shows no quirks of its own (see is_plain_text, is_plain_block).
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "der_reader.h"
#include "fuzz_support.h"
#include "trust_roots.h"

namespace {

using wox::fuzz::require;

template <auto Free>
struct FreeWith {
  void operator()(auto* p) const noexcept { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, FreeWith<SSL_CTX_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, FreeWith<X509_STORE_CTX_free>>;
void free_certs(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }
using CertStackPtr = std::unique_ptr<STACK_OF(X509), FreeWith<free_certs>>;

std::string der_of(X509* cert) {
  unsigned char* out = nullptr;
  const int size = i2d_X509(cert, &out);
  require(size > 0);
  std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
  OPENSSL_free(out);
  return der;
}

// The certificate followed by its trust settings, as a "TRUSTED CERTIFICATE" block holds it.
std::string der_with_settings_of(X509* cert) {
  unsigned char* out = nullptr;
  const int size = i2d_X509_AUX(cert, &out);
  require(size > 0);
  std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
  OPENSSL_free(out);
  return der;
}

std::string_view der_of(const X509_NAME* name) {
  const unsigned char* der = nullptr;
  std::size_t size = 0;
  require(X509_NAME_get0_der(name, &der, &size) == 1);
  return {reinterpret_cast<const char*>(der), size};
}

// Never asks for a password: an encrypted block is simply not read.
int no_password(char*, int, int, void*) { return 0; }

// Every certificate that a region of the text between a "-----BEGIN " line and the next
// "-----END " holds, as far as OpenSSL parses its DER: a superset of the subjects the index
// may hold, found without the framing rules under test.
std::vector<X509Ptr> parse_every_block(std::string_view pem) {
  std::vector<X509Ptr> certs;
  std::size_t at = 0;
  while ((at = pem.find("-----BEGIN ", at)) != std::string_view::npos) {
    const std::size_t body = pem.find('\n', at);
    if (body == std::string_view::npos) break;
    const std::size_t end = pem.find("-----END ", body);
    if (end == std::string_view::npos) break;
    std::string der;
    if (wox::check::decode_pem_base64(pem.substr(body, end - body), der)) {
      const auto* p = reinterpret_cast<const unsigned char*>(der.data());
      X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
      if (cert) certs.push_back(std::move(cert));
    }
    at = body;
  }
  ERR_clear_error();
  return certs;
}

// Texts on which OpenSSL's reader shows none of its own quirks, where the two must agree: ASCII
// (OpenSSL trims bytes above 0x7F from a line's end as if they were spaces), no NUL (it ends a
// line for OpenSSL), no line longer than 200 bytes (OpenSSL splits lines of 255 bytes and
// more), and a byte-order mark only at the very start.
bool is_plain_text(std::string_view pem) {
  std::string_view rest = pem.starts_with("\xEF\xBB\xBF") ? pem.substr(3) : pem;
  std::size_t line = 0;
  for (char c : rest) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0 || b >= 0x80) return false;
    line = b == '\n' ? 0 : line + 1;
    if (line > 200) return false;
  }
  return true;
}

std::string base64_of(const std::string& der) {
  std::string encoded(4 * ((der.size() + 2) / 3) + 1, '\0');
  const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                   reinterpret_cast<const unsigned char*>(der.data()),
                                   static_cast<int>(der.size()));
  encoded.resize(static_cast<std::size_t>(size));
  return encoded;
}

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= 0x20) line.remove_suffix(1);
  return line;
}

// Whether the text OpenSSL consumed to read a certificate (blocks of other labels it passed
// over, then the certificate's block) ends in a block holding exactly the certificate's encoding
// (with its trust settings, for a "TRUSTED CERTIFICATE" block) in plain base64: no stray
// characters (OpenSSL's decoder takes "-" for the end of the data) and no bytes after the
// encoding (which d2i_X509 and d2i_X509_AUX ignore). The reader refuses both.
bool is_plain_block(std::string_view span, X509* cert) {
  std::size_t at = 0;
  bool in_other_block = false;
  bool is_trusted = false;
  while (at < span.size()) {
    const std::size_t end = std::min(span.find('\n', at), span.size());
    const std::string_view line = trimmed(span.substr(at, end - at));
    at = end + 1;
    if (in_other_block) {
      in_other_block = !line.starts_with("-----END ");
    } else if (line == "-----BEGIN CERTIFICATE-----" ||
               line == "-----BEGIN X509 CERTIFICATE-----") {
      break;
    } else if (line == "-----BEGIN TRUSTED CERTIFICATE-----") {
      is_trusted = true;
      break;
    } else if (line.starts_with("-----BEGIN ") && line.ends_with("-----")) {
      in_other_block = true;
    }
  }
  if (at >= span.size()) return false;
  std::string_view body = span.substr(at);
  body = body.substr(0, body.rfind("-----END "));
  std::string compact;
  for (char c : body) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const bool is_base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!is_base64) return false;
    compact.push_back(c);
  }
  return compact == base64_of(is_trusted ? der_with_settings_of(cert) : der_of(cert));
}

struct ReadByOpenssl {
  X509Ptr cert;
  std::string der;   // the certificate alone
  bool is_plain;     // read from a block holding exactly its encoding in plain base64
  bool is_rejected;  // its trust settings reject it for TLS servers
};

std::vector<ReadByOpenssl> read_with_openssl(std::string_view pem) {
  std::vector<ReadByOpenssl> certs;
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  require(bio != nullptr);
  while (true) {
    const std::size_t before = BIO_ctrl_pending(bio.get());
    ERR_clear_error();
    X509Ptr cert(PEM_read_bio_X509_AUX(bio.get(), nullptr, no_password, nullptr));
    const std::size_t after = BIO_ctrl_pending(bio.get());
    if (cert) {
      std::string der = der_of(cert.get());
      const std::string_view span = pem.substr(pem.size() - before, before - after);
      const bool is_plain = is_plain_block(span, cert.get());
      const bool is_rejected =
          X509_check_trust(cert.get(), X509_TRUST_SSL_SERVER, 0) == X509_TRUST_REJECTED;
      certs.push_back({std::move(cert), std::move(der), is_plain, is_rejected});
      continue;
    }
    const unsigned long error = ERR_peek_last_error();
    if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) break;
    if (after == 0 || after == before) break;
  }
  ERR_clear_error();
  return certs;
}

// What the installed store's lookup hands out for a subject.
std::set<std::string> handed_out(X509_STORE* store, const X509_NAME* subject) {
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  require(ctx && X509_STORE_CTX_init(ctx.get(), store, nullptr, nullptr) == 1);
  CertStackPtr found(X509_STORE_CTX_get1_certs(ctx.get(), subject));
  std::set<std::string> ders;
  if (!found) return ders;
  for (int i = 0; i < sk_X509_num(found.get()); ++i) {
    ders.insert(der_of(sk_X509_value(found.get(), i)));
  }
  ERR_clear_error();
  return ders;
}

// Names OpenSSL compares as equal share a loose hash.
void check_name_hashes(const std::vector<ReadByOpenssl>& read, const std::vector<X509Ptr>& more) {
  std::vector<const X509*> certs;
  certs.reserve(read.size() + more.size());
  for (const auto& r : read) certs.push_back(r.cert.get());
  for (const auto& cert : more) certs.push_back(cert.get());
  std::vector<const X509_NAME*> names;
  for (const X509* cert : certs) {
    names.push_back(X509_get_subject_name(cert));
    names.push_back(X509_get_issuer_name(cert));
  }
  for (std::size_t i = 0; i < names.size() && i < 32; ++i) {
    for (std::size_t k = i + 1; k < names.size() && k < 32; ++k) {
      if (X509_NAME_cmp(names[i], names[k]) != 0) continue;
      require(wox::check::loose_name_hash(der_of(names[i])) ==
              wox::check::loose_name_hash(der_of(names[k])));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const wox::fuzz::ExactCopy copy(data, size);
  const std::string_view pem = copy.view();

  const std::vector<ReadByOpenssl> openssl = read_with_openssl(pem);
  const std::vector<X509Ptr> blocks = parse_every_block(pem);
  check_name_hashes(openssl, blocks);

  wox::check::TrustRootsBuilder builder;
  builder.add_pem(std::string(pem));
  auto roots = std::move(builder).build();
  if (!is_plain_text(pem)) return 0;
  bool has_plain = false;
  std::set<std::string> openssl_ders;
  for (const auto& read : openssl) {
    if (read.is_rejected) continue;
    openssl_ders.insert(read.der);
    has_plain = has_plain || read.is_plain;
  }
  require(roots.has_value() || !has_plain);
  if (!roots) return 0;

  SslCtxPtr ctx(SSL_CTX_new(TLS_method()));
  require(ctx && (*roots)->install(ctx.get()));
  X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
  // Every certificate OpenSSL reads from a plain block, and does not reject, is found.
  for (const auto& read : openssl) {
    if (read.is_plain && !read.is_rejected) {
      require(handed_out(store, X509_get_subject_name(read.cert.get())).contains(read.der));
    }
  }
  // Nothing is handed out that OpenSSL does not read or rejects, for any subject a block names.
  std::vector<const X509*> asked;
  asked.reserve(openssl.size() + blocks.size());
  for (const auto& read : openssl) asked.push_back(read.cert.get());
  for (const auto& cert : blocks) asked.push_back(cert.get());
  for (const X509* cert : asked) {
    for (const auto& der : handed_out(store, X509_get_subject_name(cert))) {
      require(openssl_ders.contains(der));
    }
  }
  return 0;
}
