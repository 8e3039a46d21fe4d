#include "trust_roots.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "der_reader.h"
#include "handles.h"
#include "test_certificates.h"

namespace wox::check {
namespace {

using SslCtxPtr = std::unique_ptr<SSL_CTX, FreeWith<SSL_CTX_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, FreeWith<X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;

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

std::string pem_of(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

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
    std::string out;
    EXPECT_EQ(decode_pem_base64(std::string(c.text), out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.bytes);
    }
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

TEST(TrustRootsBuilder, FailsOnlyWhenCertificatesWereFoundButNoneIsUsable) {
  Authority ca(make_name({{"CN", MBSTRING_ASC, "Root"}}));
  const std::string bad =
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n";
  {
    TrustRootsBuilder builder;
    builder.add_pem(bad + "text between\n" + bad);
    builder.add_pem("-----BEGIN CERTIFICATE-----\nMIIB");  // unterminated
    auto roots = std::move(builder).build();
    ASSERT_FALSE(roots.has_value());
    EXPECT_EQ(roots.error(), "none of the 3 certificates found in the trust roots is usable");
  }
  {
    TrustRootsBuilder builder;
    builder.add_pem("no certificate here");
    auto roots = std::move(builder).build();
    ASSERT_TRUE(roots.has_value());
    EXPECT_EQ((*roots)->certificates_found(), 0u);
  }
  {
    TrustRootsBuilder builder;
    builder.add_pem(bad);
    builder.add_der(der_of(ca.cert.get()));
    auto roots = std::move(builder).build();
    ASSERT_TRUE(roots.has_value());
    EXPECT_EQ((*roots)->certificates_found(), 2u);
  }
}

}  // namespace
}  // namespace wox::check
