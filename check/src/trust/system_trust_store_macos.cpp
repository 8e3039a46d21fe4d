// The system roots on macOS: the Security framework's trust settings read through
// TrustSettingsSource; the decision is macos_trust_settings.cpp's. The only file that includes
// the Security and CoreFoundation headers; every object a Copy call returns has one owner.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "handles.h"
#include "macos_trust_settings.h"
#include "system_trust_store.h"

namespace wox::check {
namespace {

constexpr std::string_view kForkedChildText =
    "the macOS trust store cannot be read in a process that fork() made without exec after the "
    "store was read: start it with multiprocessing's 'spawn' method, or set SSL_CERT_FILE";

template <class Ref>
using Cf = std::unique_ptr<std::remove_pointer_t<Ref>, FreeWith<CFRelease>>;

std::string utf8(CFStringRef text) {
  const CFIndex length = CFStringGetLength(text);
  std::string out(static_cast<std::size_t>(
                      CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1),
                  '\0');
  if (!CFStringGetCString(text, out.data(), static_cast<CFIndex>(out.size()),
                          kCFStringEncodingUTF8)) {
    return {};
  }
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// The key under which Apple's trust-settings dictionaries name the policy ("sslServer"). Only
// the framework's private headers declare it (since macOS 10.13), so the public SDK has no name
// for it: the key is its own text.
CFStringRef policy_name_key() { return CFSTR("kSecTrustSettingsPolicyName"); }

std::string error_text(OSStatus status) {
  std::string text = "error " + std::to_string(status);
  const Cf<CFStringRef> message(SecCopyErrorMessageString(status, nullptr));
  if (message) text += " (" + utf8(message.get()) + ")";
  return text;
}

SecTrustSettingsDomain framework_domain(TrustDomain domain) {
  switch (domain) {
    case TrustDomain::kUser: return kSecTrustSettingsDomainUser;
    case TrustDomain::kAdmin: return kSecTrustSettingsDomainAdmin;
    case TrustDomain::kSystem: return kSecTrustSettingsDomainSystem;
  }
  return kSecTrustSettingsDomainSystem;
}

// The value under `key` if it has the type `type_id`, else null; borrowed from the dictionary.
CFTypeRef value_of(CFDictionaryRef dict, CFStringRef key, CFTypeID type_id) {
  const CFTypeRef value = CFDictionaryGetValue(dict, key);
  return value != nullptr && CFGetTypeID(value) == type_id ? value : nullptr;
}

std::optional<std::int64_t> number_of(CFDictionaryRef dict, CFStringRef key) {
  const auto number = static_cast<CFNumberRef>(value_of(dict, key, CFNumberGetTypeID()));
  std::int64_t value = 0;
  if (number == nullptr || !CFNumberGetValue(number, kCFNumberSInt64Type, &value)) return {};
  return value;
}

TrustPolicy policy_of(CFDictionaryRef dict) {
  if (!CFDictionaryContainsKey(dict, kSecTrustSettingsPolicy)) return TrustPolicy::kAny;
  const auto policy = static_cast<SecPolicyRef>(
      const_cast<void*>(value_of(dict, kSecTrustSettingsPolicy, SecPolicyGetTypeID())));
  if (policy == nullptr) return TrustPolicy::kOther;
  const Cf<CFDictionaryRef> properties(SecPolicyCopyProperties(policy));
  if (!properties) return TrustPolicy::kOther;
  const CFTypeRef oid = CFDictionaryGetValue(properties.get(), kSecPolicyOid);
  return oid != nullptr && CFEqual(oid, kSecPolicyAppleSSL) ? TrustPolicy::kSsl
                                                            : TrustPolicy::kOther;
}

TrustResult result_of(CFDictionaryRef dict) {
  // SecTrustSettings.h: without kSecTrustSettingsResult, kSecTrustSettingsResultTrustRoot.
  if (!CFDictionaryContainsKey(dict, kSecTrustSettingsResult)) return TrustResult::kTrustRoot;
  switch (number_of(dict, kSecTrustSettingsResult).value_or(kSecTrustSettingsResultInvalid)) {
    case kSecTrustSettingsResultTrustRoot: return TrustResult::kTrustRoot;
    case kSecTrustSettingsResultTrustAsRoot: return TrustResult::kTrustAsRoot;
    case kSecTrustSettingsResultDeny: return TrustResult::kDeny;
    default:  // invalid, unspecified, unreadable or unknown: decides nothing
      return TrustResult::kUnspecified;
  }
}

// An entry with a restriction that cannot be read decides nothing.
TrustSettingsEntry entry_of(CFDictionaryRef dict) {
  TrustSettingsEntry entry;
  TrustSettingsEntry unreadable;
  unreadable.result = TrustResult::kUnspecified;
  entry.policy = policy_of(dict);
  if (CFDictionaryContainsKey(dict, policy_name_key())) {
    const auto name =
        static_cast<CFStringRef>(value_of(dict, policy_name_key(), CFStringGetTypeID()));
    if (name == nullptr) return unreadable;
    entry.policy_name = utf8(name);
  }
  if (CFDictionaryContainsKey(dict, kSecTrustSettingsPolicyString)) {
    const auto text = static_cast<CFStringRef>(
        value_of(dict, kSecTrustSettingsPolicyString, CFStringGetTypeID()));
    if (text == nullptr) return unreadable;
    entry.policy_string = utf8(text);
  }
  entry.for_application = CFDictionaryContainsKey(dict, kSecTrustSettingsApplication);
  if (CFDictionaryContainsKey(dict, kSecTrustSettingsKeyUsage)) {
    const auto usage = number_of(dict, kSecTrustSettingsKeyUsage);
    if (!usage) return unreadable;
    entry.key_usage = static_cast<std::uint32_t>(*usage);  // kSecTrustSettingsKeyUseAny is -1
  }
  entry.result = result_of(dict);
  return entry;
}

class SecurityFramework final : public TrustSettingsSource {
 public:
  Result<std::vector<CertificateHandle>, std::string> certificates(TrustDomain domain) override {
    CFArrayRef raw = nullptr;
    const OSStatus status = SecTrustSettingsCopyCertificates(framework_domain(domain), &raw);
    Cf<CFArrayRef> array(raw);
    if (status == errSecNoTrustSettings) return std::vector<CertificateHandle>{};
    if (status != errSecSuccess || !array) return Fail{error_text(status)};
    std::vector<CertificateHandle> handles;
    for (CFIndex i = 0, n = CFArrayGetCount(array.get()); i < n; ++i) {
      const CFTypeRef item = CFArrayGetValueAtIndex(array.get(), i);
      if (CFGetTypeID(item) == SecCertificateGetTypeID()) handles.push_back(item);
    }
    listings_.push_back(std::move(array));  // the handles live as long as their array
    return handles;
  }

  Result<std::optional<std::vector<TrustSettingsEntry>>, std::string> trust_settings(
      TrustDomain domain, CertificateHandle certificate) override {
    CFArrayRef raw = nullptr;
    const OSStatus status = SecTrustSettingsCopyTrustSettings(
        static_cast<SecCertificateRef>(const_cast<void*>(certificate)), framework_domain(domain),
        &raw);
    const Cf<CFArrayRef> array(raw);
    // No array is no settings, never the empty array that trusts.
    if (status == errSecItemNotFound || (status == errSecSuccess && !array)) {
      return std::optional<std::vector<TrustSettingsEntry>>{};
    }
    if (status != errSecSuccess) return Fail{error_text(status)};
    std::vector<TrustSettingsEntry> entries;
    for (CFIndex i = 0, n = CFArrayGetCount(array.get()); i < n; ++i) {
      const CFTypeRef item = CFArrayGetValueAtIndex(array.get(), i);
      if (CFGetTypeID(item) == CFDictionaryGetTypeID()) {
        entries.push_back(entry_of(static_cast<CFDictionaryRef>(item)));
      } else {
        entries.emplace_back().result = TrustResult::kUnspecified;  // decides nothing
      }
    }
    return std::optional(std::move(entries));
  }

  Result<std::string, std::string> der(CertificateHandle certificate) override {
    const Cf<CFDataRef> data(
        SecCertificateCopyData(static_cast<SecCertificateRef>(const_cast<void*>(certificate))));
    if (!data) return Fail{std::string("the certificate has no encoding")};
    const auto* bytes = reinterpret_cast<const char*>(CFDataGetBytePtr(data.get()));
    return std::string(bytes, static_cast<std::size_t>(CFDataGetLength(data.get())));
  }

 private:
  std::vector<Cf<CFArrayRef>> listings_;
};

}  // namespace

std::unique_ptr<TrustSettingsSource> security_framework_trust_settings() {
  return std::make_unique<SecurityFramework>();
}

Result<Ok, std::string> add_system_trust_roots(TrustRootsBuilder& builder) {
  // Apple supports CoreFoundation and Security in no child that fork() made without exec: the
  // framework's state (locks, its connection to the trust daemon) was copied in mid-use, and a
  // call can hang or crash. The first process to read the store is the only one that does.
  static std::atomic<pid_t> reader{0};
  pid_t first = 0;
  if (!reader.compare_exchange_strong(first, ::getpid()) && first != ::getpid()) {
    return Fail{std::string(kForkedChildText)};
  }
  SecurityFramework framework;
  return add_trusted_roots(framework, builder);
}

}  // namespace wox::check
