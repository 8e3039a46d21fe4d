// The macOS trust store's decision, apart from the Security framework: which certificates the
// trust settings of the user, administrator and system domains make roots for TLS server
// authentication. The framework calls live in system_trust_store_macos.cpp (Apple only) behind
// TrustSettingsSource; this part builds and is tested everywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "call_context.h"
#include "result.h"

namespace wox::check {

class TrustRootsBuilder;

// The three trust-settings domains, in the order their certificates are listed. None overrides
// another: a Deny in any of them excludes a certificate.
enum class TrustDomain : std::uint8_t { kUser, kAdmin, kSystem };
inline constexpr TrustDomain kTrustDomains[] = {TrustDomain::kUser, TrustDomain::kAdmin,
                                                TrustDomain::kSystem};

// kSecTrustSettingsResult. The framework's "invalid" and any value it may add later arrive as
// kUnspecified: they decide nothing.
enum class TrustResult : std::uint8_t { kTrustRoot, kTrustAsRoot, kDeny, kUnspecified };

// What kSecTrustSettingsPolicy names: no policy key (the entry applies to every policy), the
// SSL policy, or any other policy (S/MIME, code signing...).
enum class TrustPolicy : std::uint8_t { kAny, kSsl, kOther };

// kSecTrustSettingsKeyUseSignCert: a root's key signs the certificates below it.
inline constexpr std::uint32_t kKeyUseSignCert = 0x08;
// kSecTrustSettingsKeyUseAny, -1 as the framework stores it.
inline constexpr std::uint32_t kKeyUseAny = 0xffffffffu;
// kSecTrustSettingsPolicyName of the SSL policy when it evaluates a server; "sslClient" is the
// same policy evaluating a client.
inline constexpr std::string_view kSslServerPolicyName = "sslServer";

// One usage-constraints dictionary of a certificate's trust settings.
struct TrustSettingsEntry {
  TrustPolicy policy = TrustPolicy::kAny;
  std::optional<std::string> policy_name;        // kSecTrustSettingsPolicyName
  std::optional<std::string> policy_string;      // for the SSL policy, a server name
  bool for_application = false;                  // kSecTrustSettingsApplication is present
  std::optional<std::uint32_t> key_usage;        // kSecTrustSettingsKeyUsage, a bit mask
  TrustResult result = TrustResult::kTrustRoot;  // the documented default when the key is absent
};

// A certificate as the source knows it; valid as long as the source lives.
using CertificateHandle = const void*;

// The three framework calls the decision needs. Errors are the framework's texts.
class TrustSettingsSource {
 public:
  virtual ~TrustSettingsSource() = default;
  // The certificates that have trust settings in the domain; none when the domain has none.
  virtual Result<std::vector<CertificateHandle>, std::string> certificates(TrustDomain domain) = 0;
  // The certificate's settings in the domain; nullopt when it has none there. An empty list
  // is a setting of its own (trusted as a root).
  virtual Result<std::optional<std::vector<TrustSettingsEntry>>, std::string> trust_settings(
      TrustDomain domain, CertificateHandle certificate) = 0;
  // The certificate's DER encoding.
  virtual Result<std::string, std::string> der(CertificateHandle certificate) = 0;
};

// The Security framework itself (system_trust_store_macos.cpp: in the module on Apple only).
std::unique_ptr<TrustSettingsSource> security_framework_trust_settings();

// Whether the certificate (DER) is self-signed: its issuer is its subject and its signature
// verifies with its own key. False for bytes that are not exactly one certificate.
bool is_self_signed(std::string_view der);

// What one domain's settings say about a certificate for TLS server authentication with
// `server_name` (nullopt: for any server): kTrustRoot, kTrustAsRoot, kDeny, or kUnspecified
// when no entry decides. `self_signed` is is_self_signed of the certificate: TrustRoot speaks
// only for a self-signed certificate, TrustAsRoot only for one that is not.
TrustResult ssl_trust_result(const std::vector<TrustSettingsEntry>& entries, bool self_signed,
                             std::optional<std::string_view> server_name);

// The DER of every certificate the domains make a root for TLS server authentication, each
// once, in the order the user, administrator and system domains list them: trusted by at least
// one domain and denied by none. Fails when a domain's certificates cannot be read, naming the
// domain and the framework's text: a domain left out could hold the Deny that excludes a
// certificate another domain trusts. `interrupted` is asked between certificates; when it says
// true, fails with kInterrupted.
[[nodiscard]] Result<std::vector<std::string>, std::string> read_trusted_roots(
    TrustSettingsSource& source, std::optional<std::string_view> server_name = std::nullopt,
    const InterruptCheck& interrupted = {});

// read_trusted_roots for any server, each certificate handed to the builder, interrupted as
// the builder is.
[[nodiscard]] Result<Ok, std::string> add_trusted_roots(TrustSettingsSource& source,
                                                        TrustRootsBuilder& builder);

}  // namespace wox::check
