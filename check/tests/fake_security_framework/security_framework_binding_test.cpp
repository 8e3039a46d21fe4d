// The macOS binding (system_trust_store_macos.cpp) against the fake framework: how it reads
// what the framework returns, and that it releases every object it is given.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_security_framework.h"
#include "macos_trust_settings.h"
#include "system_trust_store.h"
#include "test_certificates.h"
#include "trust_roots.h"

namespace wox::check {
namespace {

using fake_security::Listing;

constexpr char kSmimePolicy[] = "1.2.840.113635.100.1.8";
// The key the framework's dictionaries name a policy under; no public header declares it.
CFStringRef policy_name_key() { return CFSTR("kSecTrustSettingsPolicyName"); }

class SecurityFrameworkBinding : public ::testing::Test {
 protected:
  void TearDown() override {
    fake_security::clear();
    EXPECT_EQ(fake_security::live_objects(), 0) << "objects the binding did not release";
  }
};

CFTypeRef settings(std::vector<CFTypeRef> entries) {
  return fake_security::make_array(std::move(entries));
}

CFTypeRef number(std::int64_t n) { return fake_security::make_number(n); }
CFTypeRef text(const char* t) { return fake_security::make_string(t); }

TrustSettingsEntry expect(TrustPolicy policy, TrustResult result,
                          std::optional<std::string> policy_string = std::nullopt,
                          std::optional<std::uint32_t> key_usage = std::nullopt,
                          bool for_application = false) {
  TrustSettingsEntry e;
  e.policy = policy;
  e.result = result;
  e.policy_string = std::move(policy_string);
  e.key_usage = key_usage;
  e.for_application = for_application;
  return e;
}

TrustSettingsEntry with_policy_name(TrustSettingsEntry e, std::string name) {
  e.policy_name = std::move(name);
  return e;
}

TEST_F(SecurityFrameworkBinding, ReadsEachEntryAsDocumented) {
  struct Case {
    const char* why;
    CFTypeRef dictionary;
    TrustSettingsEntry entry;
  };
  const auto kAny = TrustPolicy::kAny;
  const auto kUnspecified = TrustResult::kUnspecified;
  const Case cases[] = {
      {"no keys: every policy, a root", fake_security::make_dictionary({}),
       expect(kAny, TrustResult::kTrustRoot)},
      {"SSL for one server, denied",
       fake_security::make_dictionary(
           {{kSecTrustSettingsPolicy, fake_security::make_policy("1.2.840.113635.100.1.3")},
            {kSecTrustSettingsPolicyString, text("api.example")},
            {kSecTrustSettingsResult, number(kSecTrustSettingsResultDeny)}}),
       expect(TrustPolicy::kSsl, TrustResult::kDeny, "api.example")},
      {"S/MIME",
       fake_security::make_dictionary(
           {{kSecTrustSettingsPolicy, fake_security::make_policy(kSmimePolicy)},
            {kSecTrustSettingsResult, number(kSecTrustSettingsResultTrustRoot)}}),
       expect(TrustPolicy::kOther, TrustResult::kTrustRoot)},
      {"a policy that is no SecPolicy",
       fake_security::make_dictionary({{kSecTrustSettingsPolicy, text("ssl")}}),
       expect(TrustPolicy::kOther, TrustResult::kTrustRoot)},
      {"trusted as a root", fake_security::make_dictionary({{kSecTrustSettingsResult, number(2)}}),
       expect(kAny, TrustResult::kTrustAsRoot)},
      {"unspecified", fake_security::make_dictionary({{kSecTrustSettingsResult, number(4)}}),
       expect(kAny, kUnspecified)},
      {"invalid", fake_security::make_dictionary({{kSecTrustSettingsResult, number(0)}}),
       expect(kAny, kUnspecified)},
      {"unknown result", fake_security::make_dictionary({{kSecTrustSettingsResult, number(9)}}),
       expect(kAny, kUnspecified)},
      {"result of the wrong type",
       fake_security::make_dictionary({{kSecTrustSettingsResult, text("1")}}),
       expect(kAny, kUnspecified)},
      {"key usage any (-1)",
       fake_security::make_dictionary({{kSecTrustSettingsKeyUsage, number(-1)}}),
       expect(kAny, TrustResult::kTrustRoot, std::nullopt, 0xffffffffu)},
      {"SSL for client authentication",
       fake_security::make_dictionary(
           {{kSecTrustSettingsPolicy, fake_security::make_policy("1.2.840.113635.100.1.3")},
            {policy_name_key(), text("sslClient")}}),
       with_policy_name(expect(TrustPolicy::kSsl, TrustResult::kTrustRoot), "sslClient")},
      {"unreadable policy name", fake_security::make_dictionary({{policy_name_key(), number(1)}}),
       expect(kAny, kUnspecified)},
      {"one application",
       fake_security::make_dictionary({{kSecTrustSettingsApplication, fake_security::make_other()},
                                       {kSecTrustSettingsAllowedError, number(-2147409654)}}),
       expect(kAny, TrustResult::kTrustRoot, std::nullopt, std::nullopt, true)},
      {"unreadable server name",
       fake_security::make_dictionary({{kSecTrustSettingsPolicyString, number(1)}}),
       expect(kAny, kUnspecified)},
      {"unreadable key usage",
       fake_security::make_dictionary({{kSecTrustSettingsKeyUsage, text("sign")}}),
       expect(kAny, kUnspecified)},
      {"not a dictionary", text("trust me"), expect(kAny, kUnspecified)},
  };
  std::vector<CFTypeRef> dictionaries;
  for (const auto& c : cases) dictionaries.push_back(c.dictionary);
  fake_security::set_domain(
      kSecTrustSettingsDomainUser, errSecSuccess,
      {Listing{fake_security::make_certificate("A"), errSecSuccess, settings(dictionaries)}});

  auto source = security_framework_trust_settings();
  auto listed = source->certificates(TrustDomain::kUser);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  auto entries = source->trust_settings(TrustDomain::kUser, listed->front());
  ASSERT_TRUE(entries.has_value()) << entries.error();
  ASSERT_TRUE(entries->has_value());
  ASSERT_EQ((*entries)->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].why);
    const TrustSettingsEntry& got = (**entries)[i];
    const TrustSettingsEntry& want = cases[i].entry;
    EXPECT_EQ(got.policy, want.policy);
    EXPECT_EQ(got.policy_name, want.policy_name);
    EXPECT_EQ(got.policy_string, want.policy_string);
    EXPECT_EQ(got.for_application, want.for_application);
    EXPECT_EQ(got.key_usage, want.key_usage);
    EXPECT_EQ(got.result, want.result);
  }
}

TEST_F(SecurityFrameworkBinding, MapsTheFrameworksStatuses) {
  fake_security::set_domain(kSecTrustSettingsDomainUser, errSecNoTrustSettings, {});
  fake_security::set_domain(kSecTrustSettingsDomainAdmin, -25243, {});
  fake_security::set_domain(
      kSecTrustSettingsDomainSystem, errSecSuccess,
      {Listing{fake_security::make_certificate("empty"), errSecSuccess, settings({})},
       Listing{fake_security::make_certificate("null"), errSecSuccess, nullptr},
       Listing{fake_security::make_certificate("broken"), -67671, nullptr}});
  auto source = security_framework_trust_settings();

  auto user = source->certificates(TrustDomain::kUser);
  ASSERT_TRUE(user.has_value());
  EXPECT_TRUE(user->empty());
  auto admin = source->certificates(TrustDomain::kAdmin);
  ASSERT_FALSE(admin.has_value());
  EXPECT_EQ(admin.error(), "error -25243 (fake failure -25243)");

  auto system = source->certificates(TrustDomain::kSystem);
  ASSERT_TRUE(system.has_value());
  ASSERT_EQ(system->size(), 3u);
  std::vector<std::string> ders;
  for (CertificateHandle handle : *system) {
    auto der = source->der(handle);
    ASSERT_TRUE(der.has_value());
    ders.push_back(*der);
  }
  EXPECT_EQ(ders, (std::vector<std::string>{"empty", "null", "broken"}));

  auto empty = source->trust_settings(TrustDomain::kSystem, (*system)[0]);
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(empty->has_value());
  EXPECT_TRUE((*empty)->empty());  // always trusted
  auto null = source->trust_settings(TrustDomain::kSystem, (*system)[1]);
  ASSERT_TRUE(null.has_value());
  EXPECT_FALSE(null->has_value());  // no settings, not the empty array
  auto broken = source->trust_settings(TrustDomain::kSystem, (*system)[2]);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "error -67671 (fake failure -67671)");
  auto elsewhere = source->trust_settings(TrustDomain::kUser, (*system)[0]);
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_FALSE(elsewhere->has_value());  // errSecItemNotFound
}

// A self-signed certificate's DER: empty settings trust only such a one.
std::string self_signed_der(std::string_view name) {
  KeyPtr key = make_key();
  const NamePtr subject = common_name(name);
  X509Ptr cert = make_cert(subject.get(), subject.get(), key.get(), key.get(), true);
  return der_of(cert.get());
}

TEST_F(SecurityFrameworkBinding, TheSystemStoreTakesTheUsersDenial) {
  const std::string a = self_signed_der("A");
  const std::string b = self_signed_der("B");
  fake_security::set_domain(
      kSecTrustSettingsDomainUser, errSecSuccess,
      {Listing{fake_security::make_certificate(a), errSecSuccess,
               settings({fake_security::make_dictionary(
                   {{kSecTrustSettingsResult, number(kSecTrustSettingsResultDeny)}})})}});
  fake_security::set_domain(kSecTrustSettingsDomainAdmin, errSecNoTrustSettings, {});
  fake_security::set_domain(
      kSecTrustSettingsDomainSystem, errSecSuccess,
      {Listing{fake_security::make_certificate(a), errSecSuccess, settings({})},
       Listing{fake_security::make_certificate(b), errSecSuccess, settings({})}});
  {
    auto source = security_framework_trust_settings();
    auto roots = read_trusted_roots(*source);
    ASSERT_TRUE(roots.has_value()) << roots.error();
    EXPECT_EQ(*roots, std::vector<std::string>{b});
  }
  TrustRootsBuilder builder;
  ASSERT_TRUE(add_system_trust_roots(builder).has_value());
  EXPECT_EQ(builder.certificates_found(), 1u);
}

// errSecIO is how the framework gives up on a domain (after 5 s on a loaded Mac): it names the
// domain and the status, never an empty domain.
TEST_F(SecurityFrameworkBinding, ADomainTheFrameworkCannotReadFailsTheStore) {
  fake_security::set_domain(kSecTrustSettingsDomainUser, errSecNoTrustSettings, {});
  fake_security::set_domain(kSecTrustSettingsDomainAdmin, errSecNoTrustSettings, {});
  fake_security::set_domain(kSecTrustSettingsDomainSystem, errSecIO, {});
  TrustRootsBuilder builder;
  auto added = add_system_trust_roots(builder);
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error(),
            "cannot read the trust settings of the system domain: error -36 (fake failure -36)");
}

// multiprocessing's fork context: a child of a process that read the store must not call the
// framework, whose state it copied in mid-use; it fails, saying what to do instead.
TEST_F(SecurityFrameworkBinding, AChildForkedAfterTheStoreWasReadDoesNotCallTheFramework) {
  TrustRootsBuilder parent;
  ASSERT_TRUE(add_system_trust_roots(parent).has_value());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TrustRootsBuilder builder;
    auto added = add_system_trust_roots(builder);
    const bool refused =
        !added && added.error() ==
                      "the macOS trust store cannot be read in a process that fork() made without "
                      "exec after the store was read: start it with multiprocessing's 'spawn' "
                      "method, or set SSL_CERT_FILE";
    std::_Exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  TrustRootsBuilder again;
  EXPECT_TRUE(add_system_trust_roots(again).has_value()) << "the parent reads it still";
}

}  // namespace
}  // namespace wox::check
