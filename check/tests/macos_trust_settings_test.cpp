#include "macos_trust_settings.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exact_copy.h"
#include "handles.h"
#include "test_certificates.h"
#include "trust_roots.h"

namespace wox::check {
namespace {

using SslCtxPtr = std::unique_ptr<SSL_CTX, FreeWith<SSL_CTX_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, FreeWith<X509_STORE_CTX_free>>;

X509Ptr make_named_cert(const std::string& subject, const std::string& issuer, EVP_PKEY* key,
                        EVP_PKEY* signer, bool is_ca) {
  return make_cert(common_name(subject).get(), common_name(issuer).get(), key, signer, is_ca);
}

// Self-signed authorities, one per name, made once for the whole test program.
struct Authority {
  KeyPtr key{EVP_EC_gen("P-256")};
  X509Ptr cert;
  std::string der;
};

const Authority& authority(const std::string& name) {
  static std::map<std::string, Authority> made;
  auto [at, is_new] = made.try_emplace(name);
  if (is_new) {
    at->second.cert = make_named_cert(name, name, at->second.key.get(), at->second.key.get(), true);
    at->second.der = der_of(at->second.cert.get());
  }
  return at->second;
}

// An intermediate authority `name` issued by the self-signed authority `issuer`. With `issuer`
// equal to `name`: a certificate whose issuer is its subject, signed by another key than its own.
const Authority& intermediate(const std::string& name, const std::string& issuer) {
  static std::map<std::pair<std::string, std::string>, Authority> made;
  auto [at, is_new] = made.try_emplace(std::pair(name, issuer));
  if (is_new) {
    at->second.cert =
        make_named_cert(name, issuer, at->second.key.get(), authority(issuer).key.get(), true);
    at->second.der = der_of(at->second.cert.get());
  }
  return at->second;
}

// A certificate as the fake framework holds it in one domain.
struct Listed {
  std::string der;
  std::optional<std::vector<TrustSettingsEntry>> settings;  // nullopt: reading them fails
};

struct FakeDomain {
  std::optional<std::string> error;  // listing the domain's certificates fails with this
  std::vector<Listed> listed;
};

// The three framework calls over hand-made domains. As in the framework, a certificate's
// settings are found by the certificate, whichever domain's handle asks.
class FakeFramework final : public TrustSettingsSource {
 public:
  explicit FakeFramework(std::array<FakeDomain, 3> domains) : domains_(std::move(domains)) {}

  Result<std::vector<CertificateHandle>, std::string> certificates(TrustDomain domain) override {
    const FakeDomain& d = domains_[static_cast<std::size_t>(domain)];
    if (d.error) return Fail{*d.error};
    std::vector<CertificateHandle> handles;
    handles.reserve(d.listed.size());
    for (const auto& listed : d.listed) handles.push_back(&listed);
    return handles;
  }

  Result<std::optional<std::vector<TrustSettingsEntry>>, std::string> trust_settings(
      TrustDomain domain, CertificateHandle certificate) override {
    const FakeDomain& d = domains_[static_cast<std::size_t>(domain)];
    EXPECT_FALSE(d.error) << "asked a domain that cannot be read";
    const std::string& der = listed(certificate).der;
    const auto found = std::find_if(d.listed.begin(), d.listed.end(),
                                    [&](const Listed& l) { return l.der == der; });
    if (found == d.listed.end()) return std::optional<std::vector<TrustSettingsEntry>>{};
    if (!found->settings) return Fail{std::string("settings unreadable")};
    return found->settings;
  }

  Result<std::string, std::string> der(CertificateHandle certificate) override {
    return listed(certificate).der;
  }

 private:
  const Listed& listed(CertificateHandle certificate) const {
    for (const auto& d : domains_) {
      for (const auto& l : d.listed) {
        if (&l == certificate) return l;
      }
    }
    ADD_FAILURE() << "a handle the framework never gave out";
    static const Listed none;
    return none;
  }

  std::array<FakeDomain, 3> domains_;
};

TrustSettingsEntry entry(TrustResult result, TrustPolicy policy = TrustPolicy::kAny) {
  TrustSettingsEntry e;
  e.policy = policy;
  e.result = result;
  return e;
}

TrustSettingsEntry for_server(std::string name, TrustResult result) {
  TrustSettingsEntry e = entry(result, TrustPolicy::kSsl);
  e.policy_string = std::move(name);
  return e;
}

TrustSettingsEntry with_key_usage(std::uint32_t mask,
                                  TrustResult result = TrustResult::kTrustRoot) {
  TrustSettingsEntry e = entry(result);
  e.key_usage = mask;
  return e;
}

TrustSettingsEntry for_an_application(TrustResult result = TrustResult::kTrustRoot) {
  TrustSettingsEntry e = entry(result);
  e.for_application = true;
  return e;
}

// An SSL entry with a kSecTrustSettingsPolicyName.
TrustSettingsEntry ssl_named(std::string name, TrustResult result) {
  TrustSettingsEntry e = entry(result, TrustPolicy::kSsl);
  e.policy_name = std::move(name);
  return e;
}

constexpr auto kRoot = TrustResult::kTrustRoot;
constexpr auto kAsRoot = TrustResult::kTrustAsRoot;
constexpr auto kDeny = TrustResult::kDeny;
constexpr auto kUnspecified = TrustResult::kUnspecified;
constexpr auto kSsl = TrustPolicy::kSsl;
constexpr auto kOther = TrustPolicy::kOther;
constexpr bool kSelfSigned = true;
constexpr bool kIssued = false;  // issued by another certificate

TEST(SslTrustResult, Table) {
  struct Case {
    const char* why;
    std::vector<TrustSettingsEntry> entries;
    std::optional<std::string_view> server_name;
    bool self_signed;
    TrustResult result;
  };
  const Case cases[] = {
      {"empty settings: always trusted", {}, {}, kSelfSigned, kRoot},
      {"empty settings, issued: decide nothing", {}, {}, kIssued, kUnspecified},
      {"no result key: a root", {TrustSettingsEntry{}}, {}, kSelfSigned, kRoot},
      {"no result key, issued: decides nothing", {TrustSettingsEntry{}}, {}, kIssued, kUnspecified},
      {"trusted as a root", {entry(kAsRoot, kSsl)}, {}, kIssued, kAsRoot},
      {"trusted as a root, self-signed: decides nothing",
       {entry(kAsRoot, kSsl)},
       {},
       kSelfSigned,
       kUnspecified},
      {"a result that does not fit is passed over",
       {entry(kRoot), entry(kDeny)},
       {},
       kIssued,
       kDeny},
      {"denied", {entry(kDeny)}, {}, kSelfSigned, kDeny},
      {"denied, issued", {entry(kDeny)}, {}, kIssued, kDeny},
      {"S/MIME only", {entry(kRoot, kOther)}, {}, kSelfSigned, kUnspecified},
      {"denied for S/MIME, trusted for SSL",
       {entry(kDeny, kOther), entry(kRoot, kSsl)},
       {},
       kSelfSigned,
       kRoot},
      {"first decisive entry wins", {entry(kDeny, kSsl), entry(kRoot)}, {}, kSelfSigned, kDeny},
      {"unspecified passes on", {entry(kUnspecified, kSsl), entry(kDeny)}, {}, kSelfSigned, kDeny},
      {"unspecified only", {entry(kUnspecified)}, {}, kSelfSigned, kUnspecified},
      {"SSL for client authentication only",
       {ssl_named("sslClient", kRoot)},
       {},
       kSelfSigned,
       kUnspecified},
      {"SSL client authentication denied, not server",
       {ssl_named("sslClient", kDeny), entry(kRoot)},
       {},
       kSelfSigned,
       kRoot},
      {"SSL for server authentication", {ssl_named("sslServer", kRoot)}, {}, kSelfSigned, kRoot},
      {"another server name",
       {for_server("other.example", kRoot)},
       "api.example",
       kSelfSigned,
       kUnspecified},
      {"a server name, none asked",
       {for_server("api.example", kRoot)},
       {},
       kSelfSigned,
       kUnspecified},
      {"the server name", {for_server("API.Example", kRoot)}, "api.example", kSelfSigned, kRoot},
      {"a Deny for one server name, none asked: excludes",
       {for_server("api.example", kDeny), entry(kRoot)},
       {},
       kSelfSigned,
       kDeny},
      {"a Deny for another server than the one asked",
       {for_server("other.example", kDeny), entry(kRoot)},
       "api.example",
       kSelfSigned,
       kRoot},
      {"one application only", {for_an_application()}, {}, kSelfSigned, kUnspecified},
      {"a Deny for one application: excludes",
       {for_an_application(kDeny), entry(kRoot)},
       {},
       kSelfSigned,
       kDeny},
      {"key usage without signing certificates",
       {with_key_usage(0x01u | 0x20u)},
       {},
       kSelfSigned,
       kUnspecified},
      {"key usage any", {with_key_usage(kKeyUseAny)}, {}, kSelfSigned, kRoot},
      {"key usage signing certificates", {with_key_usage(kKeyUseSignCert)}, {}, kSelfSigned, kRoot},
      {"key usage signing certificates and more: not equal",
       {with_key_usage(kKeyUseSignCert | 0x01u)},
       {},
       kSelfSigned,
       kUnspecified},
      {"a Deny for another key usage",
       {with_key_usage(0x01u, kDeny), entry(kRoot)},
       {},
       kSelfSigned,
       kRoot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ssl_trust_result(c.entries, c.self_signed, c.server_name), c.result);
  }
}

TEST(IsSelfSigned, Table) {
  KeyPtr key = make_key();
  const X509Ptr leaf = make_named_cert("Self", "Self", key.get(), key.get(), false);
  struct Case {
    const char* why;
    std::string der;
    bool self_signed;
  };
  const Case cases[] = {
      {"a self-signed authority", authority("A").der, true},
      {"a self-signed certificate that is no authority", der_of(leaf.get()), true},
      {"issued by another authority", intermediate("I", "A").der, false},
      {"its own issuer by name, signed by another key", intermediate("A", "A").der, false},
      {"a certificate cut short", authority("A").der.substr(0, 40), false},
      {"a certificate with a byte after it", authority("A").der + '\0', false},
      {"no certificate", "not a certificate", false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const test_support::ExactCopy copy(c.der);
    EXPECT_EQ(is_self_signed(copy.view()), c.self_signed);
  }
}

using Entries = std::vector<TrustSettingsEntry>;
Entries always_trusted() { return {}; }
Entries denied() { return {entry(kDeny)}; }

// The DER of a test certificate by name: "I" is an intermediate issued by "A", every other name
// a self-signed authority.
const std::string& der_named(const std::string& name) {
  return name == "I" ? intermediate("I", "A").der : authority(name).der;
}

Listed cert(const std::string& name, std::optional<Entries> settings) {
  return Listed{der_named(name), std::move(settings)};
}

TEST(ReadTrustedRoots, Table) {
  struct Case {
    const char* why;
    std::array<FakeDomain, 3> domains;  // user, administrator, system
    std::vector<std::string> trusted;   // certificate names (der_named), in order
  };
  const FakeDomain empty{};
  const Case cases[] = {
      {"trusted by the system, denied by the user",
       {FakeDomain{{}, {cert("A", denied())}}, empty,
        FakeDomain{{}, {cert("A", always_trusted()), cert("B", always_trusted())}}},
       {"B"}},
      {"denied by the system, trusted by the administrator: a Deny anywhere excludes",
       {empty, FakeDomain{{}, {cert("A", Entries{entry(kRoot, kSsl)})}},
        FakeDomain{{}, {cert("A", denied())}}},
       {}},
      {"denied by the administrator, trusted by the user: a Deny anywhere excludes",
       {FakeDomain{{}, {cert("A", always_trusted())}}, FakeDomain{{}, {cert("A", denied())}},
        empty},
       {}},
      {"denied for one server name by the user, trusted by the system",
       {FakeDomain{{}, {cert("A", Entries{for_server("api.example", kDeny)})}}, empty,
        FakeDomain{{}, {cert("A", always_trusted())}}},
       {}},
      {"denied for one application by the administrator, trusted by the system",
       {empty, FakeDomain{{}, {cert("A", Entries{for_an_application(kDeny)})}},
        FakeDomain{{}, {cert("A", always_trusted())}}},
       {}},
      {"trusted for SSL client authentication only",
       {FakeDomain{{}, {cert("A", Entries{ssl_named("sslClient", kRoot)})}}, empty, empty},
       {}},
      {"denied for SSL client authentication only, trusted by the system",
       {FakeDomain{{}, {cert("A", Entries{ssl_named("sslClient", kDeny)})}}, empty,
        FakeDomain{{}, {cert("A", always_trusted())}}},
       {"A"}},
      {"key usage other than signing certificates",
       {empty, empty, FakeDomain{{}, {cert("A", Entries{with_key_usage(0x01u)})}}},
       {}},
      {"limited to S/MIME",
       {empty, empty, FakeDomain{{}, {cert("A", Entries{entry(kRoot, kOther)})}}},
       {}},
      {"restricted to another server name",
       {FakeDomain{{}, {cert("A", Entries{for_server("other.example", kRoot)})}}, empty, empty},
       {}},
      {"user settings that decide nothing leave the system's",
       {FakeDomain{{}, {cert("A", Entries{entry(kUnspecified, kSsl), entry(kDeny, kOther)})}},
        empty, FakeDomain{{}, {cert("A", always_trusted())}}},
       {"A"}},
      {"a duplicate across domains, listed once in first-seen order",
       {FakeDomain{{}, {cert("B", always_trusted())}},
        FakeDomain{{}, {cert("A", always_trusted())}},
        FakeDomain{{}, {cert("A", always_trusted()), cert("B", always_trusted())}}},
       {"B", "A"}},
      {"an issued certificate trusted as a root",
       {FakeDomain{{}, {cert("I", Entries{entry(kAsRoot)})}}, empty, empty},
       {"I"}},
      {"a self-signed certificate trusted as a root: decides nothing",
       {FakeDomain{{}, {cert("A", Entries{entry(kAsRoot)})}}, empty, empty},
       {}},
      {"an issued certificate with empty settings: decide nothing",
       {empty, empty, FakeDomain{{}, {cert("I", always_trusted())}}},
       {}},
      {"an issued certificate's TrustRoot passed over, the next entry decides",
       {FakeDomain{{}, {cert("I", Entries{entry(kRoot), entry(kAsRoot)})}}, empty, empty},
       {"I"}},
      {"every domain empty", {empty, empty, empty}, {}},
      {"one certificate's settings cannot be read",
       {empty, FakeDomain{{}, {cert("A", std::nullopt), cert("B", denied())}},
        FakeDomain{{}, {cert("A", always_trusted()), cert("B", always_trusted())}}},
       {"A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeFramework framework(c.domains);
    auto roots = read_trusted_roots(framework);
    ASSERT_TRUE(roots.has_value()) << roots.error();
    std::vector<std::string> expected;
    expected.reserve(c.trusted.size());
    for (const auto& name : c.trusted) expected.push_back(der_named(name));
    EXPECT_EQ(*roots, expected);
  }
}

TEST(ReadTrustedRoots, HonoursAServerNameOnlyForThatServer) {
  FakeFramework framework({FakeDomain{{}, {cert("A", Entries{for_server("api.example", kRoot)})}},
                           FakeDomain{}, FakeDomain{}});
  auto for_api = read_trusted_roots(framework, "api.example");
  ASSERT_TRUE(for_api.has_value());
  EXPECT_EQ(*for_api, std::vector<std::string>{authority("A").der});
  auto for_other = read_trusted_roots(framework, "other.example");
  ASSERT_TRUE(for_other.has_value());
  EXPECT_TRUE(for_other->empty());
}

// A domain left out could hold the Deny of a certificate that another domain trusts.
TEST(ReadTrustedRoots, FailsWhenADomainCannotBeRead) {
  const FakeDomain empty;
  const FakeDomain trusts_a{{}, {cert("A", always_trusted())}};
  struct Case {
    std::array<FakeDomain, 3> domains;
    std::string error;
  };
  const Case cases[] = {
      {{FakeDomain{"error -25243 (no access)", {cert("A", denied())}}, empty, trusts_a},
       "cannot read the trust settings of the user domain: error -25243 (no access)"},
      {{empty, FakeDomain{"error -36 (I/O error)", {}}, trusts_a},
       "cannot read the trust settings of the administrator domain: error -36 (I/O error)"},
      {{empty, empty, FakeDomain{"error -36 (I/O error)", {}}},
       "cannot read the trust settings of the system domain: error -36 (I/O error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    FakeFramework framework(c.domains);
    auto roots = read_trusted_roots(framework);
    ASSERT_FALSE(roots.has_value());
    EXPECT_EQ(roots.error(), c.error);
  }
}

// Reading a store of many certificates takes a while: Ctrl-C is heard between two of them.
TEST(ReadTrustedRoots, StopsBetweenCertificatesWhenInterrupted) {
  FakeFramework framework({FakeDomain{}, FakeDomain{},
                           FakeDomain{{},
                                      {cert("A", always_trusted()), cert("B", always_trusted()),
                                       cert("C", always_trusted())}}});
  for (int allowed = 0; allowed < 6; ++allowed) {
    SCOPED_TRACE(allowed);
    int asks = 0;
    auto roots = read_trusted_roots(framework, std::nullopt, [&] { return asks++ >= allowed; });
    ASSERT_FALSE(roots.has_value());
    EXPECT_EQ(roots.error(), kInterrupted);
  }
  int asks = 0;
  auto roots = read_trusted_roots(framework, std::nullopt, [&] { return ++asks > 6; });
  ASSERT_TRUE(roots.has_value()) << roots.error();
  EXPECT_EQ(roots->size(), 3u);
  EXPECT_EQ(asks, 6);  // before each domain and each certificate
}

// Verifies `leaf` against the roots as a TLS client would.
int verify_with(const TrustRoots& roots, X509* leaf) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  EXPECT_TRUE(roots.install(ctx.get()));
  StoreCtxPtr verify(X509_STORE_CTX_new());
  EXPECT_EQ(X509_STORE_CTX_init(verify.get(), SSL_CTX_get_cert_store(ctx.get()), leaf, nullptr), 1);
  X509_verify_cert(verify.get());
  return X509_STORE_CTX_get_error(verify.get());
}

TEST(AddTrustedRoots, ChainsEndOnlyInTrustedRoots) {
  // Names in variables, not temporaries: GCC 14 takes the reference authority() returns for a
  // temporary argument to point into it (-Wdangling-reference); it points into a static map.
  const std::string trusted_name = "Trusted Root";
  const std::string denied_name = "Denied Root";
  const Authority& trusted_ca = authority(trusted_name);
  const Authority& denied_ca = authority(denied_name);
  FakeFramework framework(
      {FakeDomain{{}, {cert("Denied Root", denied())}}, FakeDomain{},
       FakeDomain{
           {}, {cert("Denied Root", always_trusted()), cert("Trusted Root", always_trusted())}}});
  TrustRootsBuilder builder;
  ASSERT_TRUE(add_trusted_roots(framework, builder).has_value());
  auto roots = std::move(builder).build();
  ASSERT_TRUE(roots.has_value()) << roots.error();
  EXPECT_EQ((*roots)->certificates_found(), 1u);

  KeyPtr leaf_key(EVP_EC_gen("P-256"));
  X509Ptr good =
      make_named_cert("api.example", "Trusted Root", leaf_key.get(), trusted_ca.key.get(), false);
  X509Ptr bad =
      make_named_cert("api.example", "Denied Root", leaf_key.get(), denied_ca.key.get(), false);
  EXPECT_EQ(verify_with(**roots, good.get()), X509_V_OK);
  EXPECT_EQ(verify_with(**roots, bad.get()), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST(AddTrustedRoots, FailsTheBuildWhenNoTrustedCertificateIsUsable) {
  const std::string& der = authority("Root").der;
  const std::string truncated = der.substr(0, der.size() - 1);
  const std::string trailing = der + '\0';
  // Bytes that are no certificate are not self-signed: only TrustAsRoot can speak for them.
  const Entries as_root{entry(kAsRoot)};
  FakeFramework unusable(
      {FakeDomain{}, FakeDomain{},
       FakeDomain{{},
                  {Listed{truncated, as_root}, Listed{trailing, as_root}, Listed{der, denied()}}}});
  TrustRootsBuilder builder;
  ASSERT_TRUE(add_trusted_roots(unusable, builder).has_value());
  auto roots = std::move(builder).build();
  ASSERT_FALSE(roots.has_value());
  EXPECT_EQ(roots.error(), "none of the 2 certificates found in the trust roots is usable");

  FakeFramework mixed(
      {FakeDomain{}, FakeDomain{},
       FakeDomain{{}, {Listed{truncated, as_root}, Listed{der, always_trusted()}}}});
  TrustRootsBuilder mixed_builder;
  ASSERT_TRUE(add_trusted_roots(mixed, mixed_builder).has_value());
  auto mixed_roots = std::move(mixed_builder).build();
  ASSERT_TRUE(mixed_roots.has_value()) << mixed_roots.error();
  EXPECT_EQ((*mixed_roots)->certificates_found(), 2u);
}

}  // namespace
}  // namespace wox::check
