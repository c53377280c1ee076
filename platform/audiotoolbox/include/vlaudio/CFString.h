#pragma once

#include <vlplatform/Export.h>
#include <vlaudio/CoreAudioTypes.h>

#include <cstddef>

// A small immutable, reference-counted string in the shape of Core Foundation's, for the places
// where the Audio Unit interface hands strings across a unit boundary: parameter names
// (AudioUnitParameterInfo::cfNameString), component names and string-valued custom properties.
// The text is UTF-8. Create* and Copy* results carry one reference the receiver releases.

struct __VLString;
using CFStringRef = const __VLString*;
using CFIndex = long;
using CFStringEncoding = UInt32;
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
constexpr CFStringEncoding kCFStringEncodingASCII = 0x0600;

extern "C" {
// `allocator` is accepted for the familiar call shape and ignored (pass nullptr).
VL_EXPORT CFStringRef CFStringCreateWithCString(const void* allocator, const char* cString, CFStringEncoding encoding);
VL_EXPORT CFStringRef CFStringCreateWithBytes(const void* allocator, const UInt8* bytes, CFIndex length,
                                              CFStringEncoding encoding, Boolean isExternal);
VL_EXPORT CFStringRef CFStringRetain(CFStringRef string);
VL_EXPORT void CFStringRelease(CFStringRef string);
// Length in bytes of the UTF-8 text.
VL_EXPORT CFIndex CFStringGetLength(CFStringRef string);
// Bytes needed for `length` characters in `encoding` (without the terminating zero).
VL_EXPORT CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// Copies the text with a terminating zero; false (and an empty buffer) when it does not fit.
VL_EXPORT Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
// The text itself, valid while the string lives.
VL_EXPORT const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
}

// Core Foundation spells release generically; strings are the only kind here.
inline void CFRelease(CFStringRef string) { CFStringRelease(string); }
inline CFStringRef CFRetain(CFStringRef string) { return CFStringRetain(string); }
