// The fake framework (fake_security_framework.h): reference-counted objects of seven types.
#include "fake_security_framework.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>

namespace fake_security {
namespace {

// The values only tell the types apart; kOther is for objects of none of the named kinds.
constexpr CFTypeID kArray = 1, kDictionary = 2, kString = 3, kNumber = 4, kData = 5,
                   kCertificate = 6, kPolicy = 7, kOther = 8;

// One heap object per reference. references starts at 1, since each make hands its caller one
// reference.
struct Object {
  explicit Object(CFTypeID t, std::string b = {}, std::int64_t n = 0, bool constant = false)
      : type(t), is_constant(constant), bytes(std::move(b)), number(n) {}

  CFTypeID type;
  long references = 1;
  // Constants are never freed by CFRelease, whatever their count.
  bool is_constant;
  std::string bytes;  // string, data, certificate DER, policy OID
  std::int64_t number;
  // items and members hold owned references, which are released when the container is freed.
  std::vector<CFTypeRef> items;                          // array
  std::vector<std::pair<CFTypeRef, CFTypeRef>> members;  // dictionary
};

// Counts made objects not yet freed; CFSTR constants are not counted. Comparing live_objects()
// before and after shows leaks.
long live = 0;

// A reference is the Object's address, so casting back recovers the object.
Object* object(CFTypeRef ref) { return static_cast<Object*>(const_cast<void*>(ref)); }

CFTypeRef make(Object&& o) {
  ++live;
  return new Object(std::move(o));
}

CFTypeRef retain(CFTypeRef ref) {
  ++object(ref)->references;
  return ref;
}

struct Domain {
  // An unset domain reports errSecNoTrustSettings, and copying its certificates fails with that
  // status.
  OSStatus status = errSecNoTrustSettings;
  std::vector<Listing> listed;
};
// Indexed directly by SecTrustSettingsDomain, so a domain must be 0, 1 or 2.
std::array<Domain, 3> domains;

}  // namespace

CFTypeRef make_string(std::string_view text) { return make(Object(kString, std::string(text))); }
CFTypeRef make_number(std::int64_t value) { return make(Object(kNumber, {}, value)); }
CFTypeRef make_policy(std::string_view oid) { return make(Object(kPolicy, std::string(oid))); }
CFTypeRef make_other() { return make(Object(kOther)); }

// Takes the given keys and values without retaining them; the dictionary releases them when it is
// freed.
CFTypeRef make_dictionary(const std::vector<std::pair<CFStringRef, CFTypeRef>>& members) {
  Object o(kDictionary);
  for (const auto& [key, value] : members) o.members.emplace_back(key, value);
  return make(std::move(o));
}

CFTypeRef make_array(std::vector<CFTypeRef> items) {
  Object o(kArray);
  o.items = std::move(items);
  return make(std::move(o));
}

SecCertificateRef make_certificate(std::string der) {
  return static_cast<SecCertificateRef>(
      const_cast<void*>(make(Object(kCertificate, std::move(der)))));
}

// The listings' references pass to the domain; only clear() releases them.
void set_domain(SecTrustSettingsDomain domain, OSStatus status, std::vector<Listing> listed) {
  Domain& d = domains[domain];
  d.status = status;
  d.listed = std::move(listed);
}

// Releases every listed certificate and any settings array, then resets each domain to its
// defaults.
void clear() {
  for (auto& d : domains) {
    for (auto& l : d.listed) {
      CFRelease(l.certificate);
      if (l.settings != nullptr) CFRelease(l.settings);
    }
    d = Domain{};
  }
}

long live_objects() { return live; }

}  // namespace fake_security

using fake_security::Listing;
using fake_security::Object;
using fake_security::object;
using fake_security::retain;

extern "C" {

void CFRelease(CFTypeRef cf) {
  Object* o = object(cf);
  // At zero references the children are released first, then the object is deleted and live drops
  // by one.
  if (o->is_constant || --o->references > 0) return;
  for (CFTypeRef item : o->items) CFRelease(item);
  for (auto& [key, value] : o->members) {
    CFRelease(key);
    CFRelease(value);
  }
  delete o;
  --fake_security::live;
}

CFTypeID CFGetTypeID(CFTypeRef cf) { return object(cf)->type; }

// Identical references are equal; otherwise only two strings with the same bytes are. This lets a
// made string key match a CFSTR constant with the same text.
Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  if (a == b) return 1;
  const Object* x = object(a);
  const Object* y = object(b);
  return x->type == fake_security::kString && y->type == fake_security::kString &&
         x->bytes == y->bytes;
}

CFTypeID CFArrayGetTypeID(void) { return fake_security::kArray; }
CFIndex CFArrayGetCount(CFArrayRef array) {
  return static_cast<CFIndex>(object(array)->items.size());
}
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  // at() throws on an index out of range instead of reading past the end.
  return object(array)->items.at(static_cast<std::size_t>(index));
}

CFTypeID CFDictionaryGetTypeID(void) { return fake_security::kDictionary; }
// Linear search with CFEqual; a missing key gives null, so CFDictionaryContainsKey counts a null
// value as absent.
const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
  for (auto& [k, v] : object(dict)->members) {
    if (CFEqual(k, key)) return v;
  }
  return nullptr;
}
Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void* key) {
  return CFDictionaryGetValue(dict, key) != nullptr;
}

CFTypeID CFNumberGetTypeID(void) { return fake_security::kNumber; }
// Only SInt64 and SInt32 are handled. SInt32 keeps the value's low 32 bits, and any other type
// returns 0 without writing.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
  const std::int64_t n = object(number)->number;
  if (type == kCFNumberSInt64Type) {
    std::memcpy(value, &n, sizeof n);
    return 1;
  }
  if (type == kCFNumberSInt32Type) {
    const auto n32 = static_cast<std::int32_t>(n);
    std::memcpy(value, &n32, sizeof n32);
    return 1;
  }
  return 0;
}

CFTypeID CFStringGetTypeID(void) { return fake_security::kString; }
CFIndex CFStringGetLength(CFStringRef text) {
  return static_cast<CFIndex>(object(text)->bytes.size());
}
// Length here counts bytes, so three per unit is always enough room.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding) { return length * 3; }
Boolean CFStringGetCString(CFStringRef text, char* buffer, CFIndex size, CFStringEncoding) {
  const std::string& bytes = object(text)->bytes;
  // Room for the terminator is needed: a 5-byte text requires size 6 or more.
  if (static_cast<CFIndex>(bytes.size()) + 1 > size) return 0;
  std::memcpy(buffer, bytes.c_str(), bytes.size() + 1);
  return 1;
}

CFStringRef __CFStringMakeConstantString(
    const char* cStr) {  // NOLINT(bugprone-reserved-identifier)
  // Made once per text and never released, as CFSTR's constants are.
  static std::map<std::string, std::unique_ptr<Object>> constants;
  // operator[] adds an empty slot on first use, and one object per text means equal texts return
  // the same pointer.
  auto& slot = constants[cStr];
  if (!slot) slot = std::make_unique<Object>(fake_security::kString, cStr, 0, true);
  return reinterpret_cast<CFStringRef>(slot.get());
}

const UInt8* CFDataGetBytePtr(CFDataRef data) {
  return reinterpret_cast<const UInt8*>(object(data)->bytes.data());
}
CFIndex CFDataGetLength(CFDataRef data) { return static_cast<CFIndex>(object(data)->bytes.size()); }

// Made before the tests run; a failure to allocate there ends the test program, as it should.
const CFStringRef kSecPolicyOid =  // NOLINT(bugprone-throwing-static-initialization)
    CFSTR("SecPolicyOid");
const CFStringRef kSecPolicyAppleSSL =  // NOLINT(bugprone-throwing-static-initialization)
    CFSTR("1.2.840.113635.100.1.3");

OSStatus SecTrustSettingsCopyCertificates(SecTrustSettingsDomain domain, CFArrayRef* certArray) {
  const auto& d = fake_security::domains[domain];
  if (d.status != errSecSuccess) return d.status;
  std::vector<CFTypeRef> certificates;
  certificates.reserve(d.listed.size());
  // Each certificate is retained, so the returned array owns its own references, and releasing it
  // leaves the listings intact.
  for (const Listing& l : d.listed) certificates.push_back(retain(l.certificate));
  *certArray = static_cast<CFArrayRef>(fake_security::make_array(std::move(certificates)));
  return errSecSuccess;
}

OSStatus SecTrustSettingsCopyTrustSettings(SecCertificateRef certRef, SecTrustSettingsDomain domain,
                                           CFArrayRef* trustSettings) {
  // Found by the certificate, not by the object that stands for it.
  for (const Listing& l : fake_security::domains[domain].listed) {
    // Certificates are matched by their DER bytes.
    if (object(l.certificate)->bytes != object(certRef)->bytes) continue;
    // A listing's own status is returned before any settings are handed out.
    if (l.status != errSecSuccess) return l.status;
    *trustSettings = l.settings ? static_cast<CFArrayRef>(retain(l.settings)) : nullptr;
    return errSecSuccess;
  }
  // No listing with those bytes in the domain gives errSecItemNotFound.
  return errSecItemNotFound;
}

CFTypeID SecCertificateGetTypeID(void) { return fake_security::kCertificate; }
// Returns a new data object holding the certificate's bytes, which the caller must release.
CFDataRef SecCertificateCopyData(SecCertificateRef certificate) {
  return static_cast<CFDataRef>(
      fake_security::make(Object(fake_security::kData, object(certificate)->bytes)));
}

CFTypeID SecPolicyGetTypeID(void) { return fake_security::kPolicy; }
CFDictionaryRef SecPolicyCopyProperties(SecPolicyRef policyRef) {
  // make() creates the object (+1), as a Copy function must; the analyzer does not know the fake's
  // allocator.
  // NOLINTNEXTLINE(clang-analyzer-osx.cocoa.RetainCount)
  return static_cast<CFDictionaryRef>(fake_security::make_dictionary(
      {{kSecPolicyOid, fake_security::make_string(object(policyRef)->bytes)}}));
}

// Each call makes a new string containing the status number, which the caller releases.
CFStringRef SecCopyErrorMessageString(OSStatus status, void*) {
  return static_cast<CFStringRef>(
      fake_security::make_string("fake failure " + std::to_string(status)));
}

}  // extern "C"
