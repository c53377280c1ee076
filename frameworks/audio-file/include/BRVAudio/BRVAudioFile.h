#pragma once

// The audio-file library: one small function interface for reading audio files. A FLAC
// decoder serves every path whose lower-cased form ends in "flac", the extended audio file
// layer every other path. Frames are read into caller-owned buffer lists.

#include <vlaudio/CoreAudioTypes.h>
#include <vlplatform/Export.h>

#include <cstdint>

extern "C" {

// Implementation types of a handle.
enum BRVAudioFileType : std::int32_t {
  BRVAudioFileTypeExtAudioFile = 0,
  BRVAudioFileTypeFLAC = 1,
};

// The handle; callers treat it as opaque.
struct BRVAudioFile {
  std::int32_t type;
  void* backend;
  // Bits of the float samples that reads deliver (32 or 64), 0 for integer samples.
  std::uint32_t readFloatBits = 0;
  // Samples that were NaN or infinite in what reads delivered, each replaced as it was read.
  std::uint64_t nonFiniteSamples = 0;
};

// The library's own status codes; every other value is a status of the audio layer.
enum : OSStatus {
  BRVAudioFileNoError = 0,
  BRVAudioFileErrUnknownType = 1,
  BRVAudioFileErrNoPath = 2,
  BRVAudioFileErrOutOfMemory = 3,
  BRVAudioFileErrFLACDecoderCreate = 1000,
  BRVAudioFileErrFLACDecoderInit = 1001,
  BRVAudioFileErrFLACMetadata = 1002,
  BRVAudioFileErrFLACFormat = 1003,
  BRVAudioFileErrFLACDecode = 1004,
  BRVAudioFileErrFLACNoDecoder = 1005,
  BRVAudioFileErrFLACSeek = 1006,
};

VL_EXPORT OSStatus BRVAudioFileOpen(BRVAudioFile** audioFile, const char* filePath);
VL_EXPORT OSStatus BRVAudioFileDispose(BRVAudioFile* audioFile);
VL_EXPORT OSStatus BRVAudioFileRead(BRVAudioFile* audioFile, UInt32* frames, AudioBufferList* bufferList);
VL_EXPORT OSStatus BRVAudioFileSeek(BRVAudioFile* audioFile, SInt64 frame);
VL_EXPORT OSStatus BRVAudioFileGetFileStreamFormat(BRVAudioFile* audioFile, AudioStreamBasicDescription* asbd);
VL_EXPORT OSStatus BRVAudioFileSetReadStreamFormat(BRVAudioFile* audioFile, const AudioStreamBasicDescription* asbd);
VL_EXPORT OSStatus BRVAudioFileGetLengthFrames(BRVAudioFile* audioFile, SInt64* lengthFrames);
// After a read from the start to the end: whether the data was damaged (it ended before the
// length the file states exactly, or parts of it did not decode). False until the end is read.
VL_EXPORT OSStatus BRVAudioFileGetDataDamaged(BRVAudioFile* audioFile, bool* damaged);
// How many samples that reads have delivered were not finite numbers. A float file can hold NaN
// and infinities, which would poison every measurement and filter after them: reads hand out
// 0 for a NaN and full scale (+1 or -1) for an infinity, and count each.
VL_EXPORT OSStatus BRVAudioFileGetNonFiniteSampleCount(BRVAudioFile* audioFile, std::uint64_t* count);
// Prints the message, ": " when it is not empty, the status and its text to standard output.
VL_EXPORT void BRVAudioFilePrintError(OSStatus status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The extended-audio-file backend (type 0).
struct BRVExtAudioFileState;
VL_EXPORT OSStatus BRVExtAudioFileOpen(BRVExtAudioFileState** audioFile, const char* filePath);
VL_EXPORT OSStatus BRVExtAudioFileDispose(BRVExtAudioFileState* audioFile);
VL_EXPORT OSStatus BRVExtAudioFileRead(BRVExtAudioFileState* audioFile, UInt32* frames, AudioBufferList* bufferList);
VL_EXPORT OSStatus BRVExtAudioFileSeek(BRVExtAudioFileState* audioFile, SInt64 frame);
VL_EXPORT OSStatus BRVExtAudioFileGetFileStreamFormat(BRVExtAudioFileState* audioFile,
                                                      AudioStreamBasicDescription* asbd);
VL_EXPORT OSStatus BRVExtAudioFileSetReadStreamFormat(BRVExtAudioFileState* audioFile,
                                                      const AudioStreamBasicDescription* asbd);
VL_EXPORT OSStatus BRVExtAudioFileGetLengthFrames(BRVExtAudioFileState* audioFile, SInt64* lengthFrames);
VL_EXPORT OSStatus BRVExtAudioFileGetDataDamaged(BRVExtAudioFileState* audioFile, bool* damaged);
// Decoded float samples that were NaN or infinite, replaced before any conversion.
VL_EXPORT OSStatus BRVExtAudioFileGetNonFiniteSampleCount(BRVExtAudioFileState* audioFile, std::uint64_t* count);
VL_EXPORT OSStatus BRVExtAudioFileGetBitrate(BRVExtAudioFileState* audioFile, UInt32* bitrate);

// The FLAC backend (type 1). Reads deliver 32-bit float frames converted to the rate and
// channel count of the read format, interleaved into a one-buffer list or one channel per
// buffer otherwise.
struct BRVFLACAudioFileState;
VL_EXPORT OSStatus BRVFLACAudioFileOpen(BRVFLACAudioFileState** audioFile, const char* filePath);
VL_EXPORT OSStatus BRVFLACAudioFileDispose(BRVFLACAudioFileState* audioFile);
VL_EXPORT OSStatus BRVFLACAudioFileRead(BRVFLACAudioFileState* audioFile, UInt32* frames, AudioBufferList* bufferList);
VL_EXPORT OSStatus BRVFLACAudioFileSeek(BRVFLACAudioFileState* audioFile, UInt64 sample);
VL_EXPORT OSStatus BRVFLACAudioFileGetFileStreamFormat(BRVFLACAudioFileState* audioFile,
                                                       AudioStreamBasicDescription* asbd);
VL_EXPORT OSStatus BRVFLACAudioFileSetReadStreamFormat(BRVFLACAudioFileState* audioFile,
                                                       const AudioStreamBasicDescription* asbd);
VL_EXPORT OSStatus BRVFLACAudioFileGetLengthFrames(BRVFLACAudioFileState* audioFile, SInt64* lengthFrames);
VL_EXPORT OSStatus BRVFLACAudioFileGetDataDamaged(BRVFLACAudioFileState* audioFile, bool* damaged);
VL_EXPORT OSStatus BRVFLACAudioFileGetDuration(BRVFLACAudioFileState* audioFile, double* duration);

}  // extern "C"
