// The Security framework calls of system_trust_store_macos.cpp, declared as Apple documents them
// (SecTrustSettings.h, SecPolicy.h, SecCertificate.h, SecBase.h). Tests only.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

typedef struct __SecCertificate* SecCertificateRef;
typedef struct __SecPolicy* SecPolicyRef;

enum SecTrustSettingsDomain : uint32_t {
  kSecTrustSettingsDomainUser = 0,
  kSecTrustSettingsDomainAdmin,
  kSecTrustSettingsDomainSystem
};
enum SecTrustSettingsResult : uint32_t {
  kSecTrustSettingsResultInvalid = 0,
  kSecTrustSettingsResultTrustRoot,
  kSecTrustSettingsResultTrustAsRoot,
  kSecTrustSettingsResultDeny,
  kSecTrustSettingsResultUnspecified
};
enum : OSStatus {
  errSecSuccess = 0,
  errSecNoTrustSettings = -25263,
  errSecItemNotFound = -25300,
};

#define kSecTrustSettingsPolicy CFSTR("kSecTrustSettingsPolicy")
#define kSecTrustSettingsPolicyName CFSTR("kSecTrustSettingsPolicyName")
#define kSecTrustSettingsApplication CFSTR("kSecTrustSettingsApplication")
#define kSecTrustSettingsPolicyString CFSTR("kSecTrustSettingsPolicyString")
#define kSecTrustSettingsKeyUsage CFSTR("kSecTrustSettingsKeyUsage")
#define kSecTrustSettingsAllowedError CFSTR("kSecTrustSettingsAllowedError")
#define kSecTrustSettingsResult CFSTR("kSecTrustSettingsResult")

extern "C" {
extern const CFStringRef kSecPolicyOid;
extern const CFStringRef kSecPolicyAppleSSL;
OSStatus SecTrustSettingsCopyCertificates(SecTrustSettingsDomain domain, CFArrayRef* certArray);
OSStatus SecTrustSettingsCopyTrustSettings(SecCertificateRef certRef, SecTrustSettingsDomain domain,
                                           CFArrayRef* trustSettings);
CFTypeID SecCertificateGetTypeID(void);
CFDataRef SecCertificateCopyData(SecCertificateRef certificate);
CFTypeID SecPolicyGetTypeID(void);
CFDictionaryRef SecPolicyCopyProperties(SecPolicyRef policyRef);
CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved);
}
