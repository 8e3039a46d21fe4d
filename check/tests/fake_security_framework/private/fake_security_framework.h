// A fake of the Security framework's trust settings and the CoreFoundation objects around them,
// counting every object it makes, so that the macOS binding runs here and its releases are
// checked. Objects are made with one reference, which the call receiving them takes over.
// The fake's own calls live here, apart from the framework headers under sdk/, so that the
// binding, built without this folder on its include path, sees Apple's API and nothing more.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fake_security {

CFTypeRef make_string(std::string_view text);
CFTypeRef make_number(std::int64_t value);
CFTypeRef make_policy(std::string_view oid);  // a SecPolicy whose kSecPolicyOid is `oid`
CFTypeRef make_other();                       // an object of a type the binding never reads
CFTypeRef make_dictionary(const std::vector<std::pair<CFStringRef, CFTypeRef>>& members);
CFTypeRef make_array(std::vector<CFTypeRef> items);
SecCertificateRef make_certificate(std::string der);

// One certificate with settings in a domain: SecTrustSettingsCopyTrustSettings answers
// `status`, with `settings` (may be null) when that is errSecSuccess.
struct Listing {
  SecCertificateRef certificate;
  OSStatus status;
  CFTypeRef settings;
};

// What SecTrustSettingsCopyCertificates answers for the domain: `status`, else the listings'
// certificates. Takes over the listings' objects.
void set_domain(SecTrustSettingsDomain domain, OSStatus status, std::vector<Listing> listed);
// Releases everything the domains hold.
void clear();
// Objects made and not yet released to their end (constant strings aside).
long live_objects();

}  // namespace fake_security
