/*
 * Reads audio files through the ExtAudioFile library, behind a small state that pairs the open
 * reference with the file's format. Opening logs the library's own status but returns a general
 * code, whereas the later calls hand the library's status through. Each of those calls first
 * checks that the reference is there.
 */
#include <BRVAudio/BRVAudioFile.h>

#include "Precondition.h"

#include <vlaudio/ExtAudioFile.h>

#include <new>

struct BRVExtAudioFileState {
  // Owned by the state and closed in BRVExtAudioFileDispose.
  ExtAudioFileRef file;
  // Queried once at open; a read format set later does not alter it.
  AudioStreamBasicDescription fileFormat;
};

OSStatus BRVExtAudioFileOpen(BRVExtAudioFileState** audioFile, const char* filePath) {
  BRV_REQUIRE(filePath);
  BRV_REQUIRE(audioFile);
  ExtAudioFileRef file = nullptr;
  OSStatus status = ExtAudioFileOpen(filePath, &file);
  if (status != noErr) {
    BRVAudioFilePrintError(status, "ExtAudioFileOpen failed to open file: '%s'", filePath);
    *audioFile = nullptr;
    // The library's status survives only in the line printed above.
    return BRVAudioFileErrUnknownType;
  }
  AudioStreamBasicDescription format;
  // Holds the room available on the way in and the bytes written on the way out, as in the other
  // property calls.
  UInt32 size = sizeof format;
  status = ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileDataFormat, &size, &format);
  if (status != noErr) {
    BRVAudioFilePrintError(status, "ExtAudioFileGetProperty could not get asbd for file: '%s'", filePath);
    // The file is already open at this point, so this exit and the next one close it.
    ExtAudioFileDispose(file);
    *audioFile = nullptr;
    return BRVAudioFileErrUnknownType;
  }
  auto* state = new (std::nothrow) BRVExtAudioFileState{file, format};
  if (!state) {
    ExtAudioFileDispose(file);
    *audioFile = nullptr;
    return BRVAudioFileErrOutOfMemory;
  }
  *audioFile = state;
  return BRVAudioFileNoError;
}

OSStatus BRVExtAudioFileDispose(BRVExtAudioFileState* audioFile) {
  if (!audioFile) return BRVAudioFileNoError;
  // The status of the close is returned, but the state is deleted even when that close fails.
  const OSStatus status = audioFile->file ? ExtAudioFileDispose(audioFile->file) : noErr;
  delete audioFile;
  return status;
}

OSStatus BRVExtAudioFileRead(BRVExtAudioFileState* audioFile, UInt32* frames, AudioBufferList* bufferList) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(frames);
  BRV_REQUIRE(bufferList);
  if (!audioFile->file) return BRVAudioFileErrUnknownType;
  return ExtAudioFileRead(audioFile->file, frames, bufferList);
}

OSStatus BRVExtAudioFileSeek(BRVExtAudioFileState* audioFile, SInt64 frame) {
  BRV_REQUIRE(audioFile);
  if (!audioFile->file) return BRVAudioFileErrUnknownType;
  return ExtAudioFileSeek(audioFile->file, frame);
}

OSStatus BRVExtAudioFileGetFileStreamFormat(BRVExtAudioFileState* audioFile, AudioStreamBasicDescription* asbd) {
  BRV_REQUIRE(audioFile);
  if (!audioFile->file) return BRVAudioFileErrUnknownType;
  *asbd = audioFile->fileFormat;
  return BRVAudioFileNoError;
}

// Sets the client format, the one the library converts to on reading, so later reads need buffers
// laid out for it.
OSStatus BRVExtAudioFileSetReadStreamFormat(BRVExtAudioFileState* audioFile, const AudioStreamBasicDescription* asbd) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(asbd);
  if (!audioFile->file) return BRVAudioFileErrUnknownType;
  return ExtAudioFileSetProperty(audioFile->file, kExtAudioFileProperty_ClientDataFormat, sizeof *asbd, asbd);
}

OSStatus BRVExtAudioFileGetLengthFrames(BRVExtAudioFileState* audioFile, SInt64* lengthFrames) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(lengthFrames);
  if (!audioFile->file) return BRVAudioFileErrUnknownType;
  UInt32 size = sizeof *lengthFrames;
  return ExtAudioFileGetProperty(audioFile->file, kExtAudioFileProperty_FileLengthFrames, &size, lengthFrames);
}

OSStatus BRVExtAudioFileGetDataDamaged(BRVExtAudioFileState* audioFile, bool* damaged) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(damaged);
  if (!audioFile->file) return BRVAudioFileErrUnknownType;
  UInt32 value = 0;
  UInt32 size = sizeof value;
  const OSStatus status = ExtAudioFileGetProperty(audioFile->file, kExtAudioFileProperty_DataDamaged, &size, &value);
  *damaged = status == noErr && value != 0;
  return status;
}

OSStatus BRVExtAudioFileGetNonFiniteSampleCount(BRVExtAudioFileState* audioFile, std::uint64_t* count) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(count);
  if (!audioFile->file) return BRVAudioFileErrUnknownType;
  UInt64 value = 0;
  UInt32 size = sizeof value;
  const OSStatus status = ExtAudioFileGetProperty(audioFile->file, kExtAudioFileProperty_NonFiniteSamples, &size, &value);
  *count = status == noErr ? value : 0;
  return status;
}

// The bitrate takes two steps, as it is a property of the AudioFile beneath: first fetch that
// file's ID, then ask it.
OSStatus BRVExtAudioFileGetBitrate(BRVExtAudioFileState* audioFile, UInt32* bitrate) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(bitrate);
  if (!audioFile->file) return BRVAudioFileErrUnknownType;
  // Borrowed from the ExtAudioFile, which goes on using it, so it is not closed here.
  AudioFileID underlying = nullptr;
  UInt32 size = sizeof underlying;
  OSStatus status = ExtAudioFileGetProperty(audioFile->file, kExtAudioFileProperty_AudioFile, &size, &underlying);
  if (status != noErr) {
    BRVAudioFilePrintError(status, "ExtAudioFileGetProperty failed to get underlying AudioFileID");
    return status;
  }
  // The first call used `size` for an AudioFileID; it has to be set anew for the 32-bit result.
  size = sizeof *bitrate;
  status = AudioFileGetProperty(underlying, kAudioFilePropertyBitRate, &size, bitrate);
  if (status != noErr) BRVAudioFilePrintError(status, "AudioFileGetProperty failed to get bitrate");
  return status;
}
