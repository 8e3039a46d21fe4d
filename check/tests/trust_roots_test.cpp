#include "trust_roots.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "der_reader.h"
#include "handles.h"
#include "test_certificates.h"

namespace wox::check {
namespace {

using SslCtxPtr = std::unique_ptr<SSL_CTX, FreeWith<SSL_CTX_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, FreeWith<X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, FreeWith<X509_STORE_free>>;

struct Entry {
  const char* field;
  int type;  // V_ASN1_* string type; the bytes are taken as they are
  std::string_view bytes;
  bool joins_previous = false;  // same RDN as the entry before
};

NamePtr make_name(std::initializer_list<Entry> entries) {
  NamePtr name(X509_NAME_new());
  for (const auto& e : entries) {
    EXPECT_EQ(
        X509_NAME_add_entry_by_txt(name.get(), e.field, e.type,
                                   reinterpret_cast<const unsigned char*>(e.bytes.data()),
                                   static_cast<int>(e.bytes.size()), -1, e.joins_previous ? -1 : 0),
        1);
  }
  return name;
}

std::string name_der(X509_NAME* name) {
  unsigned char* out = nullptr;
  const int size = i2d_X509_NAME(name, &out);
  EXPECT_GT(size, 0);
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(size));
  OPENSSL_free(out);
  return der;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return bio_text(bio.get());
}

// Trust settings OpenSSL keeps with a certificate (`openssl x509 -addtrust/-addreject`).
struct TrustSettings {
  std::vector<int> trusted;   // NIDs of the uses trusted
  std::vector<int> rejected;  // NIDs of the uses rejected
};

// A "TRUSTED CERTIFICATE" block as `openssl x509 -trustout` writes it: the certificate followed
// by its trust settings.
std::string trusted_pem_of(X509* cert, const TrustSettings& settings) {
  const std::string der = der_of(cert);
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr copy(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  for (int nid : settings.trusted)
    EXPECT_EQ(X509_add1_trust_object(copy.get(), OBJ_nid2obj(nid)), 1);
  for (int nid : settings.rejected) {
    EXPECT_EQ(X509_add1_reject_object(copy.get(), OBJ_nid2obj(nid)), 1);
  }
  BioPtr bio(BIO_new(BIO_s_mem()));
  EXPECT_EQ(PEM_write_bio_X509_AUX(bio.get(), copy.get()), 1);
  return bio_text(bio.get());
}

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wox-trust-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string operator/(std::string_view name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

  // Writes a file (creating the folders on its way) and returns its path.
  std::string write(std::string_view name, std::string_view text) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

// A self-signed authority.
struct Authority {
  KeyPtr key = make_key();
  NamePtr name;
  X509Ptr cert;
  explicit Authority(NamePtr n, long valid_until = 3600) : name(std::move(n)) {
    cert = make_cert(name.get(), name.get(), key.get(), key.get(), true, valid_until);
  }
};

TEST(DecodePemBase64, Table) {
  struct Case {
    std::string_view text;
    bool ok;
    std::string_view bytes;
  };
  const Case cases[] = {
      {"TWFu", true, "Man"}, {"TW Fu\r\n", true, "Man"},
      {"TWE=", true, "Ma"},  {"TQ==", true, "M"},
      {"", true, ""},        {"TQ=", false, ""},
      {"T", false, ""},      {"TQ==TQ==", false, ""},
      {"TW-u", false, ""},   {"TWFu====", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Appended after what out holds; on failure out is as it was.
    std::string out = "before:";
    EXPECT_EQ(decode_pem_base64(std::string(c.text), out), c.ok);
    EXPECT_EQ(out, "before:" + std::string(c.ok ? c.bytes : ""));
  }
}

TEST(UsableCertificateSubject, FindsTheSubjectOfASoundCertificateOnly) {
  Authority ca(make_name({{"CN", MBSTRING_ASC, "Outline Root"}}));
  const std::string der = der_of(ca.cert.get());
  const auto subject = usable_certificate_subject(der);
  ASSERT_TRUE(subject.has_value());
  EXPECT_EQ(*subject, name_der(ca.name.get()));
  EXPECT_FALSE(usable_certificate_subject(der.substr(0, der.size() - 1)));
  EXPECT_FALSE(usable_certificate_subject(der + '\0'));
  EXPECT_FALSE(usable_certificate_subject("not a certificate"));
  EXPECT_FALSE(usable_certificate_subject(""));
}

// Names OpenSSL compares as equal (its canonical form folds ASCII case and white space and
// reads every string type as text) must share a hash; the lookup relies on it.
TEST(LooseNameHash, EqualNamesShareAHash) {
  struct Pair {
    std::string_view why;
    NamePtr a;
    NamePtr b;
  };
  const std::string bmp("\0T\0e\0s\0t\0 \0R\0o\0o\0t", 18);
  const std::string universal("\0\0\0T\0\0\0E\0\0\0S\0\0\0T", 16);
  Pair pairs[] = {
      {"case and spaces", make_name({{"O", V_ASN1_UTF8STRING, "Test  Root "}}),
       make_name({{"O", V_ASN1_PRINTABLESTRING, " test root"}})},
      {"bmp string", make_name({{"CN", V_ASN1_BMPSTRING, bmp}}),
       make_name({{"CN", V_ASN1_UTF8STRING, "TEST ROOT"}})},
      {"universal string", make_name({{"CN", V_ASN1_UNIVERSALSTRING, universal}}),
       make_name({{"CN", V_ASN1_IA5STRING, "test"}})},
      {"multi-valued rdn",
       make_name({{"C", V_ASN1_PRINTABLESTRING, "DE"}, {"O", V_ASN1_UTF8STRING, "X", true}}),
       make_name({{"C", V_ASN1_UTF8STRING, "de"}, {"O", V_ASN1_PRINTABLESTRING, "x", true}})},
      {"latin-1 t61", make_name({{"CN", V_ASN1_T61STRING, "caf\xE9"}}),
       make_name({{"CN", V_ASN1_UTF8STRING, "CAF\xC3\xA9"}})},
  };
  for (auto& p : pairs) {
    SCOPED_TRACE(p.why);
    const std::string a = name_der(p.a.get());
    const std::string b = name_der(p.b.get());
    ASSERT_NE(a, b);
    ASSERT_EQ(X509_NAME_cmp(p.a.get(), p.b.get()), 0);
    EXPECT_EQ(loose_name_hash(a), loose_name_hash(b));
  }
  NamePtr one = make_name({{"CN", MBSTRING_ASC, "One"}});
  NamePtr two = make_name({{"CN", MBSTRING_ASC, "Two"}});
  EXPECT_NE(loose_name_hash(name_der(one.get())), loose_name_hash(name_der(two.get())));
}

// Verifies `leaf` with a TLS context's store after the roots are installed in it.
int verify_with(const TrustRoots& roots, X509* leaf) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  EXPECT_TRUE(roots.install(ctx.get()));
  int error = X509_V_OK;
  for (int round = 0; round < 2; ++round) {  // the second round finds the roots in the store
    StoreCtxPtr verify(X509_STORE_CTX_new());
    EXPECT_EQ(X509_STORE_CTX_init(verify.get(), SSL_CTX_get_cert_store(ctx.get()), leaf, nullptr),
              1);
    const int ok = X509_verify_cert(verify.get());
    error = X509_STORE_CTX_get_error(verify.get());
    EXPECT_EQ(ok == 1, error == X509_V_OK);
  }
  return error;
}

std::shared_ptr<const TrustRoots> roots_of(std::initializer_list<std::string> pems) {
  TrustRootsBuilder builder;
  for (const auto& pem : pems) builder.add_pem(pem);
  auto roots = std::move(builder).build();
  EXPECT_TRUE(roots.has_value());
  return roots ? *roots : nullptr;
}

TEST(TrustRoots, ChainsEndOnlyInTheRootsGiven) {
  Authority ca(make_name({{"O", V_ASN1_UTF8STRING, "Wox Test"}, {"CN", MBSTRING_ASC, "Root CA"}}));
  Authority other(make_name({{"CN", MBSTRING_ASC, "Other CA"}}));
  // Same subject, another key, expired: OpenSSL passes over it only when it sees every root of
  // that subject, so the lookup must hand over all of them.
  Authority twin(make_name({{"O", V_ASN1_UTF8STRING, "Wox Test"}, {"CN", MBSTRING_ASC, "Root CA"}}),
                 -3600);
  KeyPtr leaf_key = make_key();
  NamePtr leaf_name = make_name({{"CN", MBSTRING_ASC, "service.example"}});
  // The leaf names its issuer in another spelling that OpenSSL compares as equal.
  NamePtr issuer_spelling =
      make_name({{"O", V_ASN1_PRINTABLESTRING, "wox  test"}, {"CN", V_ASN1_UTF8STRING, "ROOT CA"}});
  X509Ptr leaf = make_cert(leaf_name.get(), issuer_spelling.get(), leaf_key.get(), ca.key.get());
  const std::string garbage = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";

  struct Case {
    std::string_view why;
    std::shared_ptr<const TrustRoots> roots;
    int error;
  };
  const Case cases[] = {
      {"root among others", roots_of({pem_of(other.cert.get()) + garbage, pem_of(ca.cert.get())}),
       X509_V_OK},
      {"root behind a same-named twin", roots_of({pem_of(twin.cert.get()) + pem_of(ca.cert.get())}),
       X509_V_OK},
      {"other root only", roots_of({pem_of(other.cert.get())}),
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"twin only", roots_of({pem_of(twin.cert.get())}), X509_V_ERR_CERT_HAS_EXPIRED},
      {"no roots", roots_of({}), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_NE(c.roots, nullptr);
    EXPECT_EQ(verify_with(*c.roots, leaf.get()), c.error);
  }
}

// Whether OpenSSL's PEM reader, reading block after block, reads `cert` from the text.
bool openssl_reads(const std::string& text, X509* cert) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  bool is_read = false;
  while (BIO_ctrl_pending(bio.get()) > 0) {
    const std::size_t before = BIO_ctrl_pending(bio.get());
    X509Ptr read(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    is_read = is_read || (read && X509_cmp(read.get(), cert) == 0);
    if (!read && BIO_ctrl_pending(bio.get()) == before) break;
  }
  ERR_clear_error();
  return is_read;
}

// PEM text as OpenSSL's reader splits it into blocks, so that a file gives the same roots to
// both: boundaries are whole lines, the first line starting "-----END " closes a block, a
// block of another label swallows what it holds, and a spoiled block ends where OpenSSL stops
// reading it, so that the block after it still counts.
// A store left for the first verification: read then and only then, once for every chain after
// it; what goes wrong while reading it is the verification's text, not a missing issuer.
TEST(TrustRootsBuilder, ReadsAStoreLeftForVerificationAtTheFirstVerification) {
  Authority ca(make_name({{"CN", MBSTRING_ASC, "Store Root"}}));
  KeyPtr leaf_key = make_key();
  NamePtr leaf_name = make_name({{"CN", MBSTRING_ASC, "service.example"}});
  X509Ptr leaf = make_cert(leaf_name.get(), ca.name.get(), leaf_key.get(), ca.key.get());
  const std::string unusable = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  constexpr std::string_view kUnreadable =
      "cannot read the trust settings of the system domain: error -36 (I/O error)";
  struct Case {
    std::string_view why;
    std::string pem;                     // what the store holds
    std::optional<std::string> failure;  // how reading it fails, if it does
    bool is_interrupted;                 // what the interrupt check says
    int error;                           // the verification's
    std::string text;                    // with_trust_roots_note of "SSL certificate problem: x"
  };
  const Case cases[] = {
      {"read", pem_of(ca.cert.get()), std::nullopt, false, X509_V_OK, "SSL certificate problem: x"},
      {"cannot be read", pem_of(ca.cert.get()), std::string(kUnreadable), false,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, std::string(kUnreadable)},
      {"nothing usable", unusable, std::nullopt, false,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
       "none of the 1 certificates found in the trust roots is usable"},
      {"interrupted", pem_of(ca.cert.get()), std::nullopt, true,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, std::string(kInterrupted)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    int reads = 0;
    int interrupt_asks = 0;
    TrustRootsBuilder builder([&] {
      ++interrupt_asks;
      return c.is_interrupted;
    });
    builder.read_when_verifying([&](TrustRootsBuilder& store) -> Result<Ok, std::string> {
      ++reads;
      if (store.is_interrupted()) return Fail{std::string(kInterrupted)};
      store.add_pem(c.pem);
      if (c.failure) return Fail{*c.failure};
      return Ok{};
    });
    auto roots = std::move(builder).build();
    ASSERT_TRUE(roots.has_value()) << roots.error();
    EXPECT_EQ(reads, 0) << "read before a certificate was verified";
    EXPECT_EQ(interrupt_asks, 0);
    EXPECT_EQ((*roots)->store_failure(), std::nullopt);
    EXPECT_EQ(verify_with(**roots, leaf.get()), c.error);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(with_trust_roots_note("SSL certificate problem: x", **roots), c.text);
  }
}

TEST(TrustRootsBuilder, SplitsPemTextAsOpenSslDoes) {
  Authority ca(make_name({{"CN", MBSTRING_ASC, "Framed Root"}}));
  Authority other(make_name({{"CN", MBSTRING_ASC, "Other Root"}}));
  KeyPtr leaf_key = make_key();
  NamePtr leaf_name = make_name({{"CN", MBSTRING_ASC, "framed.example"}});
  X509Ptr leaf = make_cert(leaf_name.get(), ca.name.get(), leaf_key.get(), ca.key.get());
  const std::string pem = pem_of(ca.cert.get());
  const std::string body =
      pem.substr(pem.find('\n') + 1, pem.rfind("-----END") - pem.find('\n') - 1);
  auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
      text.replace(at, from.size(), to);
    }
    return text;
  };
  struct Case {
    std::string_view why;
    std::string text;
    bool is_found;
  };
  const Case cases[] = {
      {"plain", pem, true},
      {"older label", replaced(pem, " CERTIFICATE-----", " X509 CERTIFICATE-----"), true},
      {"crlf and trailing blanks", replaced(pem, "\n", " \t\r\n"), true},
      {"byte-order mark first", "\xEF\xBB\xBF" + pem, true},
      {"blank line before the base64", replaced(pem, "-----\n", "-----\n\n"), true},
      {"boundary after text on its line", "x" + pem, false},
      {"text after the boundary",
       replaced(pem, "BEGIN CERTIFICATE-----", "BEGIN CERTIFICATE-----x"), false},
      {"closing line of another label", replaced(pem, "END CERTIFICATE", "END X509 CERTIFICATE"),
       false},
      {"inside a key block", "-----BEGIN PRIVATE KEY-----\n" + pem + "-----END PRIVATE KEY-----\n",
       false},
      {"headers",
       "-----BEGIN CERTIFICATE-----\nProc-Type: 4,CLEAR\n\n" + body + "-----END CERTIFICATE-----\n",
       false},
      {"vertical tab in the base64", replaced(pem, "\nMII", "\nM\vII"), false},
      {"after a block spoiled by a short line", "-----BEGIN CERTIFICATE-----\n\nAAAA\nAAAA\n" + pem,
       true},
      {"after a block spoiled by a second blank line",
       "-----BEGIN CERTIFICATE-----\nAAAA\n\nAAAA\n\n" + pem, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The other root keeps the build from failing when the case's root is not found.
    ASSERT_EQ(openssl_reads(c.text, ca.cert.get()), c.is_found);
    auto roots = roots_of({c.text, pem_of(other.cert.get())});
    ASSERT_NE(roots, nullptr);
    EXPECT_EQ(verify_with(*roots, leaf.get()) == X509_V_OK, c.is_found);
  }
}

// OpenSSL reads a Name whose RDN list or RDN set is tagged in the primitive form and compares
// it equal to the proper form: a root named so is found for a chain that names it properly.
TEST(TrustRoots, FindsARootWhoseNameListsAreTaggedPrimitive) {
  Authority ca(make_name({{"CN", MBSTRING_ASC, "Primitive Root"}}));
  KeyPtr leaf_key = make_key();
  NamePtr leaf_name = make_name({{"CN", MBSTRING_ASC, "primitive.example"}});
  X509Ptr leaf = make_cert(leaf_name.get(), ca.name.get(), leaf_key.get(), ca.key.get());
  const std::string proper = name_der(ca.name.get());
  ASSERT_EQ(proper[0], '\x30');
  ASSERT_EQ(proper[2], '\x31');
  std::string primitive = proper;
  primitive[0] = '\x10';
  primitive[2] = '\x11';
  EXPECT_EQ(loose_name_hash(primitive), loose_name_hash(proper));

  std::string der = der_of(ca.cert.get());
  for (std::size_t at = 0; (at = der.find(proper, at)) != std::string::npos;) {
    der.replace(at, proper.size(), primitive);
  }
  ASSERT_TRUE(usable_certificate_subject(der).has_value());
  TrustRootsBuilder builder;
  builder.add_der(der);
  auto roots = std::move(builder).build();
  ASSERT_TRUE(roots.has_value());
  EXPECT_EQ(verify_with(**roots, leaf.get()), X509_V_OK);
}

// A "TRUSTED CERTIFICATE" block is read as OpenSSL reads it (the certificate, then its trust
// settings), and its settings hold: a certificate they reject for TLS servers is never a root.
// Each case is checked against OpenSSL's own loading of the same file too.
TEST(TrustRoots, HonoursTheTrustSettingsOfTrustedCertificateBlocks) {
  Authority ca(make_name({{"CN", MBSTRING_ASC, "Trusted Root"}}));
  KeyPtr middle_key = make_key();
  NamePtr middle_name = make_name({{"CN", MBSTRING_ASC, "Trusted Intermediate"}});
  X509Ptr middle =
      make_cert(middle_name.get(), ca.name.get(), middle_key.get(), ca.key.get(), true);
  KeyPtr leaf_key = make_key();
  NamePtr leaf_name = make_name({{"CN", MBSTRING_ASC, "trusted.example"}});
  X509Ptr leaf = make_cert(leaf_name.get(), middle_name.get(), leaf_key.get(), middle_key.get());
  Authority other(make_name({{"CN", MBSTRING_ASC, "Unrelated Root"}}));
  const std::string other_pem = pem_of(other.cert.get());

  struct Case {
    std::string_view why;
    X509* anchor;  // the certificate of the block
    TrustSettings settings;
    bool verifies;
  };
  const Case cases[] = {
      {"no settings", ca.cert.get(), {}, true},
      {"trusted for server auth", ca.cert.get(), {{NID_server_auth}, {}}, true},
      {"trusted for any purpose", ca.cert.get(), {{NID_anyExtendedKeyUsage}, {}}, true},
      {"trusted for e-mail only", ca.cert.get(), {{NID_email_protect}, {}}, false},
      {"rejected for server auth", ca.cert.get(), {{}, {NID_server_auth}}, false},
      {"rejected for any purpose", ca.cert.get(), {{}, {NID_anyExtendedKeyUsage}}, false},
      {"trusted and rejected for server auth",
       ca.cert.get(),
       {{NID_server_auth}, {NID_server_auth}},
       false},
      {"rejected for e-mail only", ca.cert.get(), {{}, {NID_email_protect}}, true},
      {"intermediate trusted for server auth", middle.get(), {{NID_server_auth}, {}}, true},
      {"intermediate without settings", middle.get(), {}, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Another root keeps the build from failing when the case's certificate is refused.
    const std::string text = trusted_pem_of(c.anchor, c.settings) + other_pem;
    ASSERT_NE(text.find("-----BEGIN TRUSTED CERTIFICATE-----"), std::string::npos);
    // The chain as it arrives from a server: the leaf and the intermediate.
    // As a TLS client verifies a server: the "ssl_server" purpose and trust.
    auto verifies = [&](X509_STORE* store) {
      StoreCtxPtr verify(X509_STORE_CTX_new());
      STACK_OF(X509)* chain = sk_X509_new_null();
      sk_X509_push(chain, middle.get());
      EXPECT_EQ(X509_STORE_CTX_init(verify.get(), store, leaf.get(), chain), 1);
      EXPECT_EQ(X509_STORE_CTX_set_default(verify.get(), "ssl_server"), 1);
      const bool ok = X509_verify_cert(verify.get()) == 1;
      sk_X509_free(chain);
      ERR_clear_error();
      return ok;
    };
    const std::string file = dir.write("case.pem", text);
    X509StorePtr openssl_store(X509_STORE_new());
    ASSERT_EQ(X509_STORE_load_file(openssl_store.get(), file.c_str()), 1);
    EXPECT_EQ(verifies(openssl_store.get()), c.verifies);

    auto roots = roots_of({text});
    ASSERT_NE(roots, nullptr);
    EXPECT_EQ(roots->certificates_found(), 2u);
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    ASSERT_TRUE(roots->install(ctx.get()));
    EXPECT_EQ(verifies(SSL_CTX_get_cert_store(ctx.get())), c.verifies);
  }
}

TEST(TrustRootsBuilder, FailsOnlyWhenCertificatesWereFoundButNoneIsUsable) {
  Authority ca(make_name({{"CN", MBSTRING_ASC, "Root"}}));
  const std::string bad =
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n";
  const std::string rejected = trusted_pem_of(ca.cert.get(), {{}, {NID_server_auth}});
  std::string settings_and_more = trusted_pem_of(ca.cert.get(), {{NID_server_auth}, {}});
  {
    // The certificate and its settings, then a byte more: OpenSSL ignores it, the reader does not.
    std::string der;
    const std::size_t body = settings_and_more.find('\n') + 1;
    const std::size_t end = settings_and_more.find("-----END");
    ASSERT_TRUE(decode_pem_base64(settings_and_more.substr(body, end - body), der));
    der += '\0';
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio(bio.get(), "TRUSTED CERTIFICATE", "",
                  reinterpret_cast<const unsigned char*>(der.data()),
                  static_cast<long>(der.size()));
    settings_and_more = bio_text(bio.get());
  }
  struct Case {
    std::string_view why;
    std::vector<std::string> texts;
    std::size_t found;
    bool builds;
  };
  const Case cases[] = {
      {"spoiled and unterminated blocks",
       {bad + "text between\n" + bad, "-----BEGIN CERTIFICATE-----\nMIIB"},
       3,
       false},
      {"a root rejected by its settings", {rejected}, 1, false},
      {"trust settings followed by more bytes", {settings_and_more}, 1, false},
      {"no certificate", {"no certificate here"}, 0, true},
      {"one usable among others", {bad, pem_of(ca.cert.get()), rejected}, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TrustRootsBuilder builder;
    for (const auto& text : c.texts) builder.add_pem(text);
    EXPECT_EQ(builder.certificates_found(), c.found);
    auto roots = std::move(builder).build();
    ASSERT_EQ(roots.has_value(), c.builds);
    if (!c.builds) {
      EXPECT_EQ(roots.error(), "none of the " + std::to_string(c.found) +
                                   " certificates found in the trust roots is usable");
    }
  }
  TrustRootsBuilder builder;
  builder.add_pem(bad);
  builder.add_der(der_of(ca.cert.get()));
  auto roots = std::move(builder).build();
  ASSERT_TRUE(roots.has_value());
  EXPECT_EQ((*roots)->certificates_found(), 2u);
}

// Building splits the texts only until a usable certificate turns up; what lies after it, good
// or bad, is split when a chain first asks, and counted when the count is asked for (before or
// after a chain asked).
TEST(TrustRootsBuilder, SplitsWhatFollowsTheFirstUsableCertificateLater) {
  Authority ca(make_name({{"CN", MBSTRING_ASC, "Late Root"}}));
  Authority other(make_name({{"CN", MBSTRING_ASC, "Early Root"}}));
  KeyPtr leaf_key = make_key();
  NamePtr leaf_name = make_name({{"CN", MBSTRING_ASC, "late.example"}});
  X509Ptr leaf = make_cert(leaf_name.get(), ca.name.get(), leaf_key.get(), ca.key.get());
  const std::string bad =
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n";
  const std::string spoiled = "-----BEGIN CERTIFICATE-----\nAAAA\n\nAAAA\n\n";
  const std::string rejected = trusted_pem_of(ca.cert.get(), {{}, {NID_server_auth}});
  const std::string root = pem_of(ca.cert.get());
  const std::string first = pem_of(other.cert.get());
  struct Case {
    std::string_view why;
    std::vector<std::string> texts;
    std::size_t found;
  };
  const Case cases[] = {
      {"unusable first, usable later in the same text", {bad + rejected + root}, 3},
      {"unusable first, usable in a later text", {bad, "no certificate", rejected, root}, 3},
      {"bad block after the first usable one", {first + bad + root}, 3},
      {"spoiled block after the first usable one", {first + spoiled + root}, 3},
      {"bad text after the first usable one", {first, bad, root}, 3},
      {"unterminated block after the root", {root + "-----BEGIN CERTIFICATE-----\nMIIB"}, 2},
  };
  for (const auto& c : cases) {
    for (const bool verify_first : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (verify_first ? ", verified first" : ", counted first"));
      TrustRootsBuilder builder;
      for (const auto& text : c.texts) builder.add_pem(text);
      EXPECT_TRUE(builder.has_certificates());
      EXPECT_EQ(builder.certificates_found(), c.found);
      auto roots = std::move(builder).build();
      ASSERT_TRUE(roots.has_value()) << roots.error();
      if (verify_first) {
        EXPECT_EQ(verify_with(**roots, leaf.get()), X509_V_OK);
      }
      EXPECT_EQ((*roots)->certificates_found(), c.found);
      EXPECT_EQ(verify_with(**roots, leaf.get()), X509_V_OK);
    }
  }
}

// A client may be shared: handshakes on several threads asking for issuers at once split the
// texts once, and each finds the root.
TEST(TrustRoots, SplitsOnceWhenChainsAskAtOnce) {
  Authority ca(make_name({{"CN", MBSTRING_ASC, "Shared Root"}}));
  Authority other(make_name({{"CN", MBSTRING_ASC, "Other Shared Root"}}));
  KeyPtr leaf_key = make_key();
  NamePtr leaf_name = make_name({{"CN", MBSTRING_ASC, "shared.example"}});
  X509Ptr leaf = make_cert(leaf_name.get(), ca.name.get(), leaf_key.get(), ca.key.get());
  const std::string text = pem_of(other.cert.get()) + pem_of(ca.cert.get());
  constexpr int kThreads = 4;
  for (int round = 0; round < 20; ++round) {
    auto roots = roots_of({text});
    ASSERT_NE(roots, nullptr);
    std::latch start(kThreads);
    std::vector<int> errors(kThreads, -1);
    std::vector<std::size_t> counts(kThreads, 0);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // Every other thread asks for the count, which splits the texts too.
        if (i % 2 == 1) counts[static_cast<std::size_t>(i)] = roots->certificates_found();
        errors[static_cast<std::size_t>(i)] = verify_with(*roots, leaf.get());
      });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(errors[static_cast<std::size_t>(i)], X509_V_OK);
      if (i % 2 == 1) {
        EXPECT_EQ(counts[static_cast<std::size_t>(i)], 2u);
      }
    }
    EXPECT_EQ(roots->certificates_found(), 2u);
  }
}

// What a verification that fails says of SSL_CERT_FILE and SSL_CERT_DIR when they gave no
// certificate at all; nothing when they gave one, or were not set.
TEST(LoadTrustRoots, NotesWhatTheVariablesNamedWhenTheyGaveNoCertificate) {
  TempDir dir;
  Authority ca(make_name({{"CN", MBSTRING_ASC, "Noted Root"}}));
  const std::string ca_file = dir.write("ca.pem", pem_of(ca.cert.get()));
  const std::string empty_file = dir.write("empty.pem", "no certificate here\n");
  const std::string empty_dir = dir / "empty";
  std::filesystem::create_directory(empty_dir);
  const std::string missing = dir / "missing";
  struct Case {
    std::string_view why;
    std::optional<std::string> file;
    std::optional<std::string> dirs;
    std::string note;
  };
  const Case cases[] = {
      {"file missing", missing, {}, "(SSL_CERT_FILE names a file that does not exist)"},
      {"file under a file", ca_file + "/x", {}, "(SSL_CERT_FILE names a file that does not exist)"},
      {"file without certificate",
       empty_file,
       {},
       "(SSL_CERT_FILE names a file with no PEM certificate)"},
      {"file is a directory",
       empty_dir,
       {},
       "(SSL_CERT_FILE names something that is not a regular file)"},
      {"directory missing", {}, missing, "(SSL_CERT_DIR names a directory that does not exist)"},
      {"directory empty",
       {},
       empty_dir,
       "(SSL_CERT_DIR names a directory with no PEM certificate)"},
      {"directory is a file",
       {},
       ca_file,
       "(SSL_CERT_DIR names something that is not a directory)"},
      {"no directory", {}, ":", "(SSL_CERT_DIR names no directory)"},
      {"two directories",
       {},
       missing + "::" + empty_dir,
       "(SSL_CERT_DIR names '" + missing + "', which does not exist, and '" + empty_dir +
           "', which holds no PEM certificate)"},
      {"both", empty_file, missing,
       "(SSL_CERT_FILE names a file with no PEM certificate; SSL_CERT_DIR names a directory that "
       "does not exist)"},
      {"file gives a certificate", ca_file, missing, ""},
      {"directory gives a certificate", missing, dir.path().string(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EnvironmentSnapshot environment;
    if (c.file) environment.set("SSL_CERT_FILE", *c.file);
    if (c.dirs) environment.set("SSL_CERT_DIR", *c.dirs);
    auto roots = load_trust_roots(environment);
    ASSERT_TRUE(roots.has_value()) << roots.error();
    EXPECT_EQ((*roots)->verification_note(), c.note);
    EXPECT_EQ(
        with_trust_roots_note("SSL certificate problem: x", **roots),
        c.note.empty() ? "SSL certificate problem: x" : "SSL certificate problem: x " + c.note);
  }
}

TEST(LoadTrustRoots, NotesAFileOrDirectoryThatCannotBeRead) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
  TempDir dir;
  const std::string file = dir.write("locked.pem", "");
  const std::string locked_dir = dir / "locked";
  std::filesystem::create_directory(locked_dir);
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  ASSERT_EQ(::chmod(locked_dir.c_str(), 0), 0);
  EnvironmentSnapshot environment;
  environment.set("SSL_CERT_FILE", file);
  environment.set("SSL_CERT_DIR", locked_dir);
  auto roots = load_trust_roots(environment);
  ::chmod(locked_dir.c_str(), 0700);
  ASSERT_TRUE(roots.has_value()) << roots.error();
  EXPECT_EQ((*roots)->verification_note(),
            "(SSL_CERT_FILE names a file that cannot be read (Permission denied); SSL_CERT_DIR "
            "names a directory that cannot be read (Permission denied))");
}

#ifdef __linux__
// SSL_CERT_DIR=/dev must not open the devices in it: opening one can act on it. Only regular
// files are opened, links followed, and their kind is known before the open; inotify reports
// every open inside the folder.
TEST(LoadTrustRoots, OpensNothingButRegularFiles) {
  TempDir dir;
  Authority ca(make_name({{"CN", MBSTRING_ASC, "Regular Root"}}));
  const std::string ca_file = dir.write("ca.pem", pem_of(ca.cert.get()));
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(fifo, dir / "link-to-fifo");
  std::filesystem::create_symlink(ca_file, dir / "link-to-ca.pem");
  std::filesystem::create_directory(dir / "folder");
  const UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  ASSERT_TRUE(watch.is_open());
  ASSERT_GE(::inotify_add_watch(watch.get(), dir.path().c_str(), IN_OPEN), 0);

  TrustRootsBuilder builder;
  auto in_folder = builder.add_pem_directory(dir.path().string());
  ASSERT_TRUE(in_folder.has_value()) << in_folder.error();
  EXPECT_TRUE(in_folder->has_certificates);
  for (const std::string& path : {fifo, dir / "link-to-fifo", dir / "folder"}) {
    SCOPED_TRACE(path);
    auto as_file = builder.add_pem_file(path);
    ASSERT_TRUE(as_file.has_value()) << as_file.error();
    EXPECT_EQ(as_file->state, TrustSourceState::WrongKind);
  }

  std::set<std::string> opened;  // the names of the files opened inside the folder
  alignas(inotify_event) char events[4096];
  ssize_t n = 0;
  while ((n = ::read(watch.get(), events, sizeof events)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0) opened.insert(event->name);  // the folder's own open has no name
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  // The file, itself and through its link (one event for both); never the FIFO or the folder.
  EXPECT_EQ(opened, std::set<std::string>{"ca.pem"});
}
#endif

// A file larger than any real bundle is refused before it is read, and the text kept from all
// files together (every file with a certificate block, whole) is bounded by the same size. Sparse
// files: nothing is written.
TEST(LoadTrustRoots, RefusesMoreThan64MiB) {
  TempDir dir;
  const auto sized = [&](std::string_view name, std::uintmax_t size) {
    std::string path = dir.write(name, "");
    std::filesystem::resize_file(path, size);
    return path;
  };
  const std::string huge = sized("huge.pem", std::uintmax_t{2} << 30);
  const std::string just_over = sized("over/just-over.pem", kMaxTrustRootBytes + 1);
  const std::string at_limit = sized("at/at-limit.pem", kMaxTrustRootBytes);
  // One block of 40 MiB of base64, twice: each file is below the limit, both together are not.
  std::string block = "-----BEGIN CERTIFICATE-----\n";
  const std::string line(64, 'A');
  while (block.size() < (std::size_t{40} << 20)) (block += line) += '\n';
  block += "-----END CERTIFICATE-----\n";
  const std::string big_a = dir.write("twice/a.pem", block);
  std::filesystem::create_symlink(big_a, dir / "twice/b.pem");
  // Empty blocks hold no base64, but the text around them is kept: a file of 24 MiB of them and
  // two links to it pass the limit at the second link.
  std::string empty_blocks;
  const std::string_view empty_block = "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n";
  while (empty_blocks.size() < (std::size_t{24} << 20)) empty_blocks += empty_block;
  const std::string empty_a = dir.write("empty/a.pem", empty_blocks);
  std::filesystem::create_symlink(empty_a, dir / "empty/b.pem");
  std::filesystem::create_symlink(empty_a, dir / "empty/c.pem");
  // A block after 24 MiB of other text: the whole file is kept, so three of it are too much.
  const std::string late_a = dir.write(
      "late/a.pem", std::string(std::size_t{24} << 20, '#') + "\n" + std::string(empty_block));
  std::filesystem::create_symlink(late_a, dir / "late/b.pem");
  std::filesystem::create_symlink(late_a, dir / "late/c.pem");
  // Files without a certificate keep nothing, however large: twice 40 MiB passes.
  const std::string plain_a = dir.write("plain/a.txt", std::string(std::size_t{40} << 20, '#'));
  std::filesystem::create_symlink(plain_a, dir / "plain/b.txt");
  Authority ca(make_name({{"CN", MBSTRING_ASC, "Bounded Root"}}));
  dir.write("plain/c.pem", pem_of(ca.cert.get()));
  struct Case {
    std::string_view why;
    std::optional<std::string> file;
    std::optional<std::string> dirs;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"file of 2 GiB", huge, {}, "the trust-root file '" + huge + "' is larger than 64 MiB"},
      {"a byte over",
       just_over,
       {},
       "the trust-root file '" + just_over + "' is larger than 64 MiB"},
      {"in a directory",
       {},
       dir / "over",
       "the trust-root file '" + just_over + "' is larger than 64 MiB"},
      {"at the limit", at_limit, dir / "at", std::nullopt},
      {"kept text over the limit",
       {},
       dir / "twice",
       "the trust-root files hold more than 64 MiB of certificates in all (the limit is passed "
       "at '" +
           (dir / "twice/b.pem") + "')"},
      {"empty blocks over the limit",
       {},
       dir / "empty",
       "the trust-root files hold more than 64 MiB of certificates in all (the limit is passed "
       "at '" +
           (dir / "empty/c.pem") + "')"},
      {"other text before a certificate over the limit",
       {},
       dir / "late",
       "the trust-root files hold more than 64 MiB of certificates in all (the limit is passed "
       "at '" +
           (dir / "late/c.pem") + "')"},
      {"files without a certificate", {}, dir / "plain", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EnvironmentSnapshot environment;
    if (c.file) environment.set("SSL_CERT_FILE", *c.file);
    if (c.dirs) environment.set("SSL_CERT_DIR", *c.dirs);
    auto roots = load_trust_roots(environment);
    ASSERT_EQ(roots.has_value(), !c.error.has_value()) << (roots ? "" : roots.error());
    if (c.error) {
      EXPECT_EQ(roots.error(), *c.error);
    }
  }
  TrustRootsBuilder builder;
  auto read = builder.add_pem_file(big_a);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->has_certificates);
  EXPECT_EQ(builder.certificates_found(), 1u);
  // The file is kept whole, to be split when its certificates are needed.
  EXPECT_EQ(builder.bytes_kept(), block.size());
  read = builder.add_pem_file(plain_a);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->has_certificates);
  EXPECT_EQ(builder.bytes_kept(), block.size());
}

// The interrupt check is asked while a file is read, not only between files, and once it says
// so the load stops with kInterrupted.
TEST(LoadTrustRoots, StopsWhenInterrupted) {
  TempDir dir;
  const std::string path = dir.write("zeros.pem", "");
  std::filesystem::resize_file(path, kMaxTrustRootBytes);
  // The first ask outlasts the interval, so the next comes after the first piece of the file.
  int calls = 0;
  TrustRootsBuilder builder([&] {
    if (++calls == 1) std::this_thread::sleep_for(kInterruptInterval * 3 / 2);
    return calls == 2;
  });
  auto read = builder.add_pem_file(path);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), kInterrupted);
  EXPECT_EQ(calls, 2);
}

// Building splits the texts until a usable certificate turns up, and asks the interrupt check on
// the way too: here past 2 MiB of certificates that cannot be used.
TEST(TrustRootsBuilder, StopsSplittingWhenInterrupted) {
  Authority ca(make_name({{"CN", MBSTRING_ASC, "Far Root"}}));
  const std::string bad =
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n";
  std::string text;
  while (text.size() < (std::size_t{2} << 20)) text += bad;
  text += pem_of(ca.cert.get());
  for (const bool is_interrupted : {false, true}) {
    SCOPED_TRACE(is_interrupted);
    int calls = 0;
    TrustRootsBuilder builder([&] {
      ++calls;
      return is_interrupted;
    });
    builder.add_pem(text);
    auto roots = std::move(builder).build();
    ASSERT_EQ(roots.has_value(), !is_interrupted);
    if (is_interrupted) {
      EXPECT_EQ(roots.error(), kInterrupted);
      EXPECT_EQ(calls, 1);  // once it said so, not asked again
    } else {
      EXPECT_GE(calls, 1);  // a slow run asks again after the interval
    }
  }
}

}  // namespace
}  // namespace wox::check
