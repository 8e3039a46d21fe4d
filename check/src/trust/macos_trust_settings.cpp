// Trust settings evaluated as Apple's SecTrustSettings.h documents them and as the system's trust
// daemon applies them, read so that no certificate is trusted that macOS would refuse (see
// macos_trust_settings.h).
#include "macos_trust_settings.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <array>
#include <cstddef>
#include <unordered_map>
#include <utility>

#include "handles.h"
#include "trust_roots.h"

namespace wox::check {
namespace {

constexpr std::string_view kDomainUnreadable = "cannot read the trust settings of the ";

const char* domain_name(TrustDomain domain) {
  switch (domain) {
    case TrustDomain::kUser: return "user";
    case TrustDomain::kAdmin: return "administrator";
    case TrustDomain::kSystem: return "system";
  }
  return "";
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether an entry decides for the use this store serves: a root's key signing the chain of a
// TLS server, for every server this process reaches.
bool applies_to_server_roots(const TrustSettingsEntry& entry, bool self_signed,
                             std::optional<std::string_view> server_name) {
  if (entry.policy == TrustPolicy::kOther) return false;
  // The daemon matches a policy name exactly: "sslClient" is client authentication.
  if (entry.policy_name && *entry.policy_name != kSslServerPolicyName) return false;
  // The daemon compares the key usage as a whole, not bit by bit.
  if (entry.key_usage && *entry.key_usage != kKeyUseSignCert && *entry.key_usage != kKeyUseAny) {
    return false;
  }
  const bool for_this_server =
      !entry.policy_string ||
      (server_name && equal_ignoring_ascii_case(*entry.policy_string, *server_name));
  switch (entry.result) {
    // A Deny limited to one application or server name excludes all the same: the roots serve
    // every host this process reaches, and a process is no application the settings can name.
    case TrustResult::kDeny: return for_this_server || !server_name;
    // A result that does not fit the certificate decides nothing, as if the entry were absent.
    case TrustResult::kTrustRoot:
      if (!self_signed) return false;
      break;
    case TrustResult::kTrustAsRoot:
      if (self_signed) return false;
      break;
    case TrustResult::kUnspecified: return false;
  }
  // Trust given to one application or one server name is not given to this process.
  return !entry.for_application && for_this_server;
}

using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;

// One certificate as the domains list it: its DER and its handle in each listing domain.
struct Candidate {
  std::string der;
  std::array<CertificateHandle, std::size(kTrustDomains)> handles{};  // nullptr: not listed
};

// Trusted by a domain and denied by none. The daemon lets the administrator's settings overrule
// the user's; excluding on any Deny is safe whichever domain wins.
bool is_trusted(TrustSettingsSource& source, const Candidate& candidate,
                std::optional<std::string_view> server_name) {
  const bool self_signed = is_self_signed(candidate.der);
  bool trusted = false;
  for (const TrustDomain domain : kTrustDomains) {
    const CertificateHandle handle = candidate.handles[static_cast<std::size_t>(domain)];
    if (handle == nullptr) continue;
    auto settings = source.trust_settings(domain, handle);
    if (!settings || !settings->has_value()) continue;  // a failing domain is passed over
    switch (ssl_trust_result(**settings, self_signed, server_name)) {
      case TrustResult::kTrustRoot:
      case TrustResult::kTrustAsRoot: trusted = true; break;
      case TrustResult::kDeny: return false;
      case TrustResult::kUnspecified: break;
    }
  }
  return trusted;
}

}  // namespace

bool is_self_signed(std::string_view der) {
  const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* next = begin;
  const X509Ptr cert(d2i_X509(nullptr, &next, static_cast<long>(der.size())));
  if (!cert) {
    ERR_clear_error();
    return false;
  }
  if (next != begin + der.size()) return false;  // bytes after the certificate
  if (X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())) != 0) {
    return false;
  }
  // A failed check leaves its reasons queued: they belong to no later TLS error.
  ERR_set_mark();
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  const bool verifies = key != nullptr && X509_verify(cert.get(), key) == 1;
  ERR_pop_to_mark();
  return verifies;
}

TrustResult ssl_trust_result(const std::vector<TrustSettingsEntry>& entries, bool self_signed,
                             std::optional<std::string_view> server_name) {
  // SecTrustSettings.h: an empty settings array means "always trust this certificate", with
  // the result kSecTrustSettingsResultTrustRoot, which speaks only for a self-signed one.
  if (entries.empty()) return self_signed ? TrustResult::kTrustRoot : TrustResult::kUnspecified;
  // The entries are read in order and the first one that applies wins;
  // kSecTrustSettingsResultUnspecified only carries constraints such as allowed errors.
  for (const auto& entry : entries) {
    if (applies_to_server_roots(entry, self_signed, server_name)) return entry.result;
  }
  return TrustResult::kUnspecified;
}

Result<std::vector<std::string>, std::string> read_trusted_roots(
    TrustSettingsSource& source, std::optional<std::string_view> server_name,
    const InterruptCheck& interrupted) {
  // Each certificate costs the framework a read of its settings (on the system domain, a
  // signature check too): Ctrl-C is heard between any two.
  const auto is_interrupted = [&] { return interrupted && interrupted(); };
  std::vector<Candidate> candidates;
  std::unordered_map<std::string, std::size_t> by_der;  // one candidate per certificate
  for (const TrustDomain domain : kTrustDomains) {
    if (is_interrupted()) return Fail{std::string(kInterrupted)};
    auto listed = source.certificates(domain);
    if (!listed) {
      return Fail{std::string(kDomainUnreadable) + domain_name(domain) +
                  " domain: " + listed.error()};
    }
    for (const CertificateHandle handle : *listed) {
      auto der = source.der(handle);
      if (!der) continue;
      const auto [at, is_new] = by_der.try_emplace(*der, candidates.size());
      if (is_new) candidates.push_back(Candidate{std::move(*der), {}});
      CertificateHandle& slot = candidates[at->second].handles[static_cast<std::size_t>(domain)];
      if (slot == nullptr) slot = handle;
    }
  }
  std::vector<std::string> roots;
  for (auto& candidate : candidates) {
    if (is_interrupted()) return Fail{std::string(kInterrupted)};
    if (is_trusted(source, candidate, server_name)) roots.push_back(std::move(candidate.der));
  }
  return roots;
}

Result<Ok, std::string> add_trusted_roots(TrustSettingsSource& source, TrustRootsBuilder& builder) {
  auto roots =
      read_trusted_roots(source, std::nullopt, [&builder] { return builder.is_interrupted(); });
  if (!roots) return Fail{std::move(roots).error()};
  for (const auto& der : *roots) builder.add_der(der);
  return Ok{};
}

}  // namespace wox::check
