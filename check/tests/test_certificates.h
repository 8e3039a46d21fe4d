// Certificates made for the trust-root tests: P-256 keys, names, and certificates signed by a
// given key, valid for an hour around now unless told otherwise.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <string_view>

#include "handles.h"

namespace wox::check {

using KeyPtr = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;
using NamePtr = std::unique_ptr<X509_NAME, FreeWith<X509_NAME_free>>;

inline KeyPtr make_key() { return KeyPtr(EVP_EC_gen("P-256")); }

// A name of one common name.
inline NamePtr common_name(std::string_view cn) {
  NamePtr name(X509_NAME_new());
  const std::string text(cn);
  EXPECT_EQ(
      X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(text.c_str()), -1, -1, 0),
      1);
  return name;
}

// A certificate of subject and key, issued by issuer and signed with signer; a CA when is_ca.
inline X509Ptr make_cert(X509_NAME* subject, X509_NAME* issuer, EVP_PKEY* key, EVP_PKEY* signer,
                         bool is_ca = false, long valid_until = 3600) {
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), valid_until - 7200);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), valid_until);
  X509_set_subject_name(cert.get(), subject);
  X509_set_issuer_name(cert.get(), issuer);
  X509_set_pubkey(cert.get(), key);
  if (is_ca) {
    X509_EXTENSION* ext =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
    EXPECT_EQ(X509_add_ext(cert.get(), ext, -1), 1);
    X509_EXTENSION_free(ext);
  }
  EXPECT_GT(X509_sign(cert.get(), signer, EVP_sha256()), 0);
  return cert;
}

inline std::string der_of(X509* cert) {
  unsigned char* out = nullptr;
  const int size = i2d_X509(cert, &out);
  EXPECT_GT(size, 0);
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(size));
  OPENSSL_free(out);
  return der;
}

}  // namespace wox::check
