#pragma once

#include <vlaudio/CoreAudioTypes.h>
#include <vlplatform/Export.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// Audio files below the extended-audio-file layer: the status codes a file operation
// returns and the one property the system reads of an open file (its bit rate).

// Status codes of file operations (the usual four-character values).
constexpr OSStatus kAudioFileUnspecifiedError = OSStatus(vl::fourcc("wht?"));
constexpr OSStatus kAudioFileUnsupportedFileTypeError = OSStatus(vl::fourcc("typ?"));
constexpr OSStatus kAudioFileUnsupportedDataFormatError = OSStatus(vl::fourcc("fmt?"));
constexpr OSStatus kAudioFileUnsupportedPropertyError = OSStatus(vl::fourcc("pty?"));
constexpr OSStatus kAudioFileBadPropertySizeError = OSStatus(vl::fourcc("!siz"));
constexpr OSStatus kAudioFileInvalidFileError = OSStatus(vl::fourcc("dta?"));
constexpr OSStatus kAudioFilePermissionsError = -54;
constexpr OSStatus kAudioFileNotOpenError = -38;
constexpr OSStatus kAudioFileEndOfFileError = -39;

// Flags for creating files.
enum : UInt32 {
  kAudioFileFlags_EraseFile = 1,
};

// An open audio file, as reached through an extended audio file.
using AudioFileID = struct OpaqueAudioFileID*;
using AudioFilePropertyID = UInt32;

constexpr AudioFilePropertyID kAudioFilePropertyBitRate = vl::fourcc("brat");
constexpr AudioFilePropertyID kAudioFilePropertyFileFormat = vl::fourcc("ffmt");
constexpr AudioFilePropertyID kAudioFilePropertyDataFormat = vl::fourcc("dfmt");

VL_EXTERN_C OSStatus AudioFileGetProperty(AudioFileID file, AudioFilePropertyID property, UInt32* ioDataSize,
                                          void* outData);

namespace vl::audio {
// The largest size a RIFF or AIFF form can state in its 32 bits (0xFFFFFFFF bytes after the
// form's own header). A WAV file that grows past it is written as RF64; an AIFF file cannot be.
// The environment variable VELMORA_TEST_FORM_SIZE_LIMIT (bytes) lowers it, never raises it, so
// that tests see the step past it without writing 4 GiB.
inline std::uint64_t formSizeLimit() {
  constexpr std::uint64_t kLimit = 0xFFFFFFFFull;
  const char* text = std::getenv("VELMORA_TEST_FORM_SIZE_LIMIT");
  if (!text || !*text) return kLimit;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (*end != '\0' || v == 0) return kLimit;
  return std::min<std::uint64_t>(v, kLimit);
}
}  // namespace vl::audio
