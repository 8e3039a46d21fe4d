// The Security framework declarations system_trust_store_macos.cpp uses, exactly as Apple
// publishes them (Security-61901.0.87.0.1: trust/headers/SecTrustSettings.h, SecPolicy.h,
// SecCertificate.h; base/SecBase.h). Only public declarations: SecTrustSettings.h has not
// declared kSecTrustSettingsPolicyName since macOS 10.13, so neither does this header. What the
// fake needs beyond Apple's API is in private/fake_security_framework.h. Tests only.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

// SecBase.h
typedef struct __SecCertificate* SecCertificateRef;
typedef struct __SecPolicy* SecPolicyRef;

// SecBase.h: CF_ENUM(OSStatus) { ... }
enum : OSStatus {
  errSecSuccess = 0,
  errSecIO = -36,
  errSecNoTrustSettings = -25263,
  errSecItemNotFound = -25300,
};

// SecTrustSettings.h
enum SecTrustSettingsResult : uint32_t {
  kSecTrustSettingsResultInvalid = 0,
  kSecTrustSettingsResultTrustRoot,
  kSecTrustSettingsResultTrustAsRoot,
  kSecTrustSettingsResultDeny,
  kSecTrustSettingsResultUnspecified
};
enum SecTrustSettingsDomain : uint32_t {
  kSecTrustSettingsDomainUser = 0,
  kSecTrustSettingsDomainAdmin,
  kSecTrustSettingsDomainSystem
};

#define kSecTrustSettingsPolicy CFSTR("kSecTrustSettingsPolicy")
#define kSecTrustSettingsApplication CFSTR("kSecTrustSettingsApplication")
#define kSecTrustSettingsPolicyString CFSTR("kSecTrustSettingsPolicyString")
#define kSecTrustSettingsKeyUsage CFSTR("kSecTrustSettingsKeyUsage")
#define kSecTrustSettingsAllowedError CFSTR("kSecTrustSettingsAllowedError")
#define kSecTrustSettingsResult CFSTR("kSecTrustSettingsResult")

extern "C" {
// SecPolicy.h
extern const CFStringRef kSecPolicyAppleSSL;
extern const CFStringRef kSecPolicyOid;
CFTypeID SecPolicyGetTypeID(void);
CFDictionaryRef SecPolicyCopyProperties(SecPolicyRef policyRef);
// SecCertificate.h
CFTypeID SecCertificateGetTypeID(void);
CFDataRef SecCertificateCopyData(SecCertificateRef certificate);
// SecBase.h
CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved);
// SecTrustSettings.h
OSStatus SecTrustSettingsCopyTrustSettings(SecCertificateRef certRef, SecTrustSettingsDomain domain,
                                           CFArrayRef* trustSettings);
OSStatus SecTrustSettingsCopyCertificates(SecTrustSettingsDomain domain, CFArrayRef* certArray);
}
