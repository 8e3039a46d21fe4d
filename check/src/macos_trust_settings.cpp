// Trust settings evaluated as Apple's SecTrustSettings.h documents them (see
// macos_trust_settings.h).
#include "macos_trust_settings.h"

#include <array>
#include <cstddef>
#include <unordered_map>
#include <utility>

#include "trust_roots.h"

namespace wox::check {
namespace {

constexpr std::string_view kNoDomainReadable = "cannot read the trust settings of any domain: ";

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

// Whether an entry constrains the use this store serves: a root's key signing the chain of a
// TLS server, in any application.
bool applies_to_server_roots(const TrustSettingsEntry& entry,
                             std::optional<std::string_view> server_name) {
  if (entry.policy == TrustPolicy::kOther) return false;
  // Trust given to one application is not given to this process.
  if (entry.for_application) return false;
  if (entry.key_usage && (*entry.key_usage & kKeyUseSignCert) == 0) return false;
  // kSecTrustSettingsPolicyString: for the SSL policy, the one server name the entry is for.
  if (entry.policy_string) {
    return server_name && equal_ignoring_ascii_case(*entry.policy_string, *server_name);
  }
  return true;
}

// One certificate as the domains list it: its DER and its handle in each listing domain.
struct Candidate {
  std::string der;
  std::array<CertificateHandle, std::size(kTrustDomains)> handles{};  // nullptr: not listed
};

// Asks the domains in order of precedence; the first whose settings decide, decides.
bool is_trusted(TrustSettingsSource& source, const Candidate& candidate,
                std::optional<std::string_view> server_name) {
  for (const TrustDomain domain : kTrustDomains) {
    const CertificateHandle handle = candidate.handles[static_cast<std::size_t>(domain)];
    if (handle == nullptr) continue;
    auto settings = source.trust_settings(domain, handle);
    if (!settings || !settings->has_value()) continue;  // a failing domain is passed over
    switch (ssl_trust_result(**settings, server_name)) {
      case TrustResult::kTrustRoot:
      case TrustResult::kTrustAsRoot: return true;
      case TrustResult::kDeny: return false;
      case TrustResult::kUnspecified: break;
    }
  }
  return false;
}

}  // namespace

TrustResult ssl_trust_result(const std::vector<TrustSettingsEntry>& entries,
                             std::optional<std::string_view> server_name) {
  // SecTrustSettings.h: an empty settings array means "always trust this certificate", with
  // the result kSecTrustSettingsResultTrustRoot.
  if (entries.empty()) return TrustResult::kTrustRoot;
  // The entries are read in order and the first one that applies and has a decisive result
  // wins; kSecTrustSettingsResultUnspecified only carries constraints such as allowed errors.
  for (const auto& entry : entries) {
    if (!applies_to_server_roots(entry, server_name)) continue;
    if (entry.result != TrustResult::kUnspecified) return entry.result;
  }
  return TrustResult::kUnspecified;
}

Result<std::vector<std::string>, std::string> read_trusted_roots(
    TrustSettingsSource& source, std::optional<std::string_view> server_name) {
  std::vector<Candidate> candidates;
  std::unordered_map<std::string, std::size_t> by_der;  // one candidate per certificate
  std::string failures;
  bool any_readable = false;
  for (const TrustDomain domain : kTrustDomains) {
    auto listed = source.certificates(domain);
    if (!listed) {
      if (!failures.empty()) failures += "; ";
      failures += std::string(domain_name(domain)) + ": " + listed.error();
      continue;
    }
    any_readable = true;
    for (const CertificateHandle handle : *listed) {
      auto der = source.der(handle);
      if (!der) continue;
      const auto [at, is_new] = by_der.try_emplace(*der, candidates.size());
      if (is_new) candidates.push_back(Candidate{std::move(*der), {}});
      CertificateHandle& slot = candidates[at->second].handles[static_cast<std::size_t>(domain)];
      if (slot == nullptr) slot = handle;
    }
  }
  if (!any_readable) return Fail{std::string(kNoDomainReadable) + failures};
  std::vector<std::string> roots;
  for (auto& candidate : candidates) {
    if (is_trusted(source, candidate, server_name)) roots.push_back(std::move(candidate.der));
  }
  return roots;
}

Result<Ok, std::string> add_trusted_roots(TrustSettingsSource& source, TrustRootsBuilder& builder) {
  auto roots = read_trusted_roots(source);
  if (!roots) return Fail{std::move(roots).error()};
  for (auto& der : *roots) builder.add_der(std::move(der));
  return Ok{};
}

}  // namespace wox::check
