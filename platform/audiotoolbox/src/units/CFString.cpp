/*
 * Provides immutable, reference-counted strings that keep their bytes as given, without
 * conversion. Creators return a string with one reference, and the last release deletes it.
 */
#include <vlaudio/CFString.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>

struct __VLString {
  std::string text;
  // Mutable so that the count can change through a pointer to const.
  mutable std::atomic<int> references{1};
};

extern "C" {

CFStringRef CFStringCreateWithCString(const void*, const char* cString, CFStringEncoding) {
  if (!cString) return nullptr;
  return new (std::nothrow) __VLString{std::string(cString)};
}

CFStringRef CFStringCreateWithBytes(const void*, const UInt8* bytes, CFIndex length, CFStringEncoding, Boolean) {
  if (length < 0 || (!bytes && length > 0)) return nullptr;
  // The length is explicit, so zero bytes inside the text are kept and counted.
  return new (std::nothrow) __VLString{std::string(reinterpret_cast<const char*>(bytes), std::size_t(length))};
}

CFStringRef CFStringRetain(CFStringRef string) {
  if (string) string->references.fetch_add(1, std::memory_order_relaxed);
  return string;
}

void CFStringRelease(CFStringRef string) {
  // The subtraction returns the old count: with two holders the first release sees 2 and the
  // second sees 1 and deletes.
  if (string && string->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete string;
}

CFIndex CFStringGetLength(CFStringRef string) { return string ? CFIndex(string->text.size()) : 0; }

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  // The text is stored as UTF-8 already, so its byte length is the length; other encodings are
  // asked for with the usual worst case of UTF-8 for a UTF-16 length.
  if (length < 0) return 0;
  // A length of 10 gives 10 for ASCII and 30 otherwise, without room for the terminator.
  return encoding == kCFStringEncodingASCII ? length : length * 3;
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding) {
  if (!buffer || bufferSize < 1) return false;
  // Terminated first, so a failed call leaves an empty string, not a truncated one. Five bytes of
  // text need a buffer of 6.
  buffer[0] = '\0';
  if (!string || CFIndex(string->text.size()) + 1 > bufferSize) return false;
  std::memcpy(buffer, string->text.c_str(), string->text.size() + 1);
  return true;
}

const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding) {
  // The pointer belongs to the string and dies with it.
  return string ? string->text.c_str() : nullptr;
}

}  // extern "C"
