#include "system_trust_store.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "handles.h"
#include "test_certificates.h"
#include "trust_roots.h"

namespace wox::check {
namespace {

using SslCtxPtr = std::unique_ptr<SSL_CTX, FreeWith<SSL_CTX_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, FreeWith<X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;
void free_certs(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }
using CertStackPtr = std::unique_ptr<STACK_OF(X509), FreeWith<free_certs>>;

// The machine's own store: the distribution's bundle on Linux, the Security framework's trust
// settings on macOS. Every supported system ships well over a hundred roots.
TEST(SystemTrustStore, HoldsUsableRoots) {
  TrustRootsBuilder builder;
  auto added = add_system_trust_roots(builder);
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_GT(builder.certificates_found(), 50u);
  auto roots = std::move(builder).build();
  EXPECT_TRUE(roots.has_value()) << roots.error();
}

// A self-signed root of the given common name, as PEM.
std::string root_pem(std::string_view name) {
  KeyPtr key = make_key();
  NamePtr subject = common_name(name);
  X509Ptr cert = make_cert(subject.get(), subject.get(), key.get(), key.get(), true);
  BioPtr bio(BIO_new(BIO_s_mem()));
  EXPECT_EQ(PEM_write_bio_X509(bio.get(), cert.get()), 1);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Which of the names the roots hold a certificate of.
std::set<std::string> names_held(const TrustRoots& roots, const std::set<std::string>& names) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  EXPECT_TRUE(roots.install(ctx.get()));
  std::set<std::string> held;
  for (const auto& name : names) {
    StoreCtxPtr verify(X509_STORE_CTX_new());
    EXPECT_EQ(
        X509_STORE_CTX_init(verify.get(), SSL_CTX_get_cert_store(ctx.get()), nullptr, nullptr), 1);
    NamePtr subject = common_name(name);
    CertStackPtr found(X509_STORE_CTX_get1_certs(verify.get(), subject.get()));
    if (found && sk_X509_num(found.get()) > 0) held.insert(name);
  }
  return held;
}

constexpr std::string_view kOpensslFile = "/usr/lib/ssl/cert.pem";
constexpr std::string_view kOpensslDir = "/usr/lib/ssl/certs";

struct Layout {
  std::string_view distribution;
  // Files under the root: the common name of the root each holds ("" for a file without one).
  std::vector<std::pair<std::string_view, std::string_view>> files;
  std::set<std::string> loaded;
};

// Each distribution's layout, and the store the search finds in it: the first bundle that holds
// a certificate, then OpenSSL's own file, then the first directory with certificates.
const Layout kLayouts[] = {
    {"debian",
     {{"/etc/ssl/certs/ca-certificates.crt", "debian"},
      {"/etc/ssl/certs/other.pem", "hashed"},
      {"/usr/lib/ssl/cert.pem", "openssl"}},
     {"debian"}},
    {"fedora",
     {{"/etc/pki/tls/certs/ca-bundle.crt", "fedora"},
      {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "extracted"}},
     {"fedora"}},
    {"rhel_extracted_bundle_only",
     {{"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "extracted"}},
     {"extracted"}},
    {"opensuse",
     {{"/etc/ssl/ca-bundle.pem", "opensuse"}, {"/etc/ssl/certs/other.pem", "hashed"}},
     {"opensuse"}},
    {"openelec", {{"/etc/pki/tls/cacert.pem", "openelec"}}, {"openelec"}},
    {"alpine", {{"/etc/ssl/cert.pem", "alpine"}}, {"alpine"}},
    {"debian_before_alpine",
     {{"/etc/ssl/cert.pem", "alpine"}, {"/etc/ssl/certs/ca-certificates.crt", "debian"}},
     {"debian"}},
    {"empty_bundle_passed_over",
     {{"/etc/ssl/certs/ca-certificates.crt", ""}, {"/etc/ssl/cert.pem", "alpine"}},
     {"alpine"}},
    {"openssl_file_before_directories",
     {{"/usr/lib/ssl/cert.pem", "openssl"}, {"/etc/ssl/certs/other.pem", "hashed"}},
     {"openssl"}},
    {"etc_ssl_certs_directory",
     {{"/etc/ssl/certs/a.pem", "first"},
      {"/etc/ssl/certs/b.pem", "second"},
      {"/etc/pki/tls/certs/c.pem", "pki"}},
     {"first", "second"}},
    {"pki_directory",
     {{"/etc/ssl/certs/readme.txt", ""},
      {"/etc/pki/tls/certs/c.pem", "pki"},
      {"/usr/lib/ssl/certs/d.pem", "openssl_dir"}},
     {"pki"}},
    {"openssl_directory_only", {{"/usr/lib/ssl/certs/d.pem", "openssl_dir"}}, {"openssl_dir"}},
    {"nothing", {}, {}},
};

TEST(DistributionTrustStore, FindsEachLayoutsStore) {
  std::map<std::string, std::string, std::less<>> pems;
  std::set<std::string> every_name;
  for (const auto& layout : kLayouts) {
    for (const auto& [path, name] : layout.files) {
      if (!name.empty() && !pems.contains(name)) pems.emplace(name, root_pem(name));
      if (!name.empty()) every_name.emplace(name);
    }
  }
  for (const auto& layout : kLayouts) {
    SCOPED_TRACE(layout.distribution);
    std::string pattern = (std::filesystem::temp_directory_path() / "wox-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    for (const auto& [path, name] : layout.files) {
      const std::filesystem::path file = root / std::filesystem::path(path).relative_path();
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary)
          << (name.empty() ? "no certificate\n" : pems.find(name)->second);
    }
    TrustRootsBuilder builder;
    auto added = add_distribution_trust_store(builder, root.string(), kOpensslFile, kOpensslDir);
    ASSERT_TRUE(added.has_value()) << added.error();
    EXPECT_EQ(builder.certificates_found(), layout.loaded.size());
    auto roots = std::move(builder).build();
    ASSERT_TRUE(roots.has_value()) << roots.error();
    EXPECT_EQ(names_held(**roots, every_name), layout.loaded);
    std::filesystem::remove_all(root);
  }
}

}  // namespace
}  // namespace wox::check
