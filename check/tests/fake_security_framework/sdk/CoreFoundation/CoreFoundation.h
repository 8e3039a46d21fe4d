// The CoreFoundation declarations system_trust_store_macos.cpp uses, exactly as Apple publishes
// them (swift-corelibs-foundation Sources/CoreFoundation/include at 761b621d, 2026-08-20:
// CFBase.h, CFArray.h, CFDictionary.h, CFNumber.h, CFString.h, CFData.h; MacTypes.h for
// Boolean and the fixed-width types), for a 64-bit Apple target. Nothing else: what the fake
// needs beyond Apple's API is in private/fake_security_framework.h. Tests only.
#pragma once

#include <stdint.h>

// MacTypes.h
typedef unsigned char Boolean;
typedef unsigned char UInt8;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef SInt32 OSStatus;

// CFBase.h
typedef unsigned long CFTypeID;
typedef signed long CFIndex;
typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;

// CFArray.h, CFDictionary.h, CFData.h, CFNumber.h
typedef const struct __CFArray* CFArrayRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef const struct __CFData* CFDataRef;
typedef const struct __CFNumber* CFNumberRef;

// CFNumber.h: typedef CF_ENUM(CFIndex, CFNumberType)
enum CFNumberType : CFIndex { kCFNumberSInt32Type = 3, kCFNumberSInt64Type = 4 };

// CFString.h
typedef UInt32 CFStringEncoding;
// typedef CF_ENUM(CFStringEncoding, CFStringBuiltInEncodings)
enum CFStringBuiltInEncodings : CFStringEncoding { kCFStringEncodingUTF8 = 0x08000100 };

extern "C" {
void CFRelease(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
CFTypeID CFArrayGetTypeID(void);
CFIndex CFArrayGetCount(CFArrayRef theArray);
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
CFTypeID CFDictionaryGetTypeID(void);
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);
Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key);
CFTypeID CFNumberGetTypeID(void);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);
CFTypeID CFStringGetTypeID(void);
CFIndex CFStringGetLength(CFStringRef theString);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
const UInt8* CFDataGetBytePtr(CFDataRef theData);
CFIndex CFDataGetLength(CFDataRef theData);
// CFString.h: what CFSTR calls when the compiler does not make constant strings itself.
CFStringRef __CFStringMakeConstantString(const char* cStr);  // NOLINT(bugprone-reserved-identifier)
}

#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")
