#include <BRVAudio/BRVAudioFile.h>

#include "Precondition.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr const char* kOSErrorText = "OS X error code";

const char* BRVAudioFileErrorString(OSStatus status) {
  switch (status) {
    case BRVAudioFileNoError: return "no error";
    case BRVAudioFileErrUnknownType: return "unknown BRVAudioFile implementation type";
    case BRVAudioFileErrOutOfMemory: return "out of memory";
    case BRVAudioFileErrFLACDecoderCreate: return "FLAC stream decoder could not be created";
    case BRVAudioFileErrFLACDecoderInit: return "FLAC stream decoder init failed";
    case BRVAudioFileErrFLACMetadata: return "FLAC stream metadata could not be processed";
    case BRVAudioFileErrFLACFormat: return "FLAC stream format unsupported";
    case BRVAudioFileErrFLACDecode: return "FLAC block decoding failed";
    case BRVAudioFileErrFLACNoDecoder: return "FLAC stream decoder not present";
    case BRVAudioFileErrFLACSeek: return "FLAC stream seeking failed";
    default: return kOSErrorText;  // also BRVAudioFileErrNoPath, which has no text of its own
  }
}

// Any path whose lower-cased form ends in these four letters, dot or not.
bool isFlacPath(const char* path) {
  const std::size_t n = std::strlen(path);
  if (n < 4) return false;
  static constexpr char kSuffix[] = "flac";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = path[n - 4 + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

OSStatus illegalType(const BRVAudioFile* f) {
  std::printf("illegal audio file type: %d\n", f->type);
  return BRVAudioFileErrUnknownType;
}

}  // namespace

OSStatus BRVAudioFileOpen(BRVAudioFile** audioFile, const char* filePath) {
  BRV_REQUIRE(audioFile);
  if (!filePath || !*filePath) return BRVAudioFileErrNoPath;
  const bool flac = isFlacPath(filePath);
  void* state = nullptr;
  OSStatus status;
  if (flac) {
    BRVFLACAudioFileState* s = nullptr;
    status = BRVFLACAudioFileOpen(&s, filePath);
    state = s;
  } else {
    BRVExtAudioFileState* s = nullptr;
    status = BRVExtAudioFileOpen(&s, filePath);
    state = s;
  }
  if (status != BRVAudioFileNoError) {
    *audioFile = nullptr;
    return status;
  }
  auto* handle = new (std::nothrow) BRVAudioFile{flac ? BRVAudioFileTypeFLAC : BRVAudioFileTypeExtAudioFile, state};
  if (!handle) {
    flac ? BRVFLACAudioFileDispose(static_cast<BRVFLACAudioFileState*>(state))
         : BRVExtAudioFileDispose(static_cast<BRVExtAudioFileState*>(state));
    *audioFile = nullptr;
    return BRVAudioFileErrOutOfMemory;
  }
  *audioFile = handle;
  return BRVAudioFileNoError;
}

OSStatus BRVAudioFileDispose(BRVAudioFile* audioFile) {
  if (!audioFile) return BRVAudioFileNoError;
  OSStatus status;
  switch (audioFile->type) {
    case BRVAudioFileTypeFLAC:
      status = BRVFLACAudioFileDispose(static_cast<BRVFLACAudioFileState*>(audioFile->backend));
      break;
    case BRVAudioFileTypeExtAudioFile:
      status = BRVExtAudioFileDispose(static_cast<BRVExtAudioFileState*>(audioFile->backend));
      break;
    default:
      status = illegalType(audioFile);
  }
  delete audioFile;
  return status;
}

OSStatus BRVAudioFileRead(BRVAudioFile* audioFile, UInt32* frames, AudioBufferList* bufferList) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(bufferList);
  switch (audioFile->type) {
    case BRVAudioFileTypeFLAC:
      return BRVFLACAudioFileRead(static_cast<BRVFLACAudioFileState*>(audioFile->backend), frames, bufferList);
    case BRVAudioFileTypeExtAudioFile:
      return BRVExtAudioFileRead(static_cast<BRVExtAudioFileState*>(audioFile->backend), frames, bufferList);
    default:
      return illegalType(audioFile);
  }
}

OSStatus BRVAudioFileSeek(BRVAudioFile* audioFile, SInt64 frame) {
  BRV_REQUIRE(audioFile);
  switch (audioFile->type) {
    case BRVAudioFileTypeFLAC:
      return BRVFLACAudioFileSeek(static_cast<BRVFLACAudioFileState*>(audioFile->backend), UInt64(frame));
    case BRVAudioFileTypeExtAudioFile:
      return BRVExtAudioFileSeek(static_cast<BRVExtAudioFileState*>(audioFile->backend), frame);
    default:
      return illegalType(audioFile);
  }
}

OSStatus BRVAudioFileGetFileStreamFormat(BRVAudioFile* audioFile, AudioStreamBasicDescription* asbd) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(asbd);
  switch (audioFile->type) {
    case BRVAudioFileTypeFLAC:
      return BRVFLACAudioFileGetFileStreamFormat(static_cast<BRVFLACAudioFileState*>(audioFile->backend), asbd);
    case BRVAudioFileTypeExtAudioFile:
      return BRVExtAudioFileGetFileStreamFormat(static_cast<BRVExtAudioFileState*>(audioFile->backend), asbd);
    default:
      return illegalType(audioFile);
  }
}

OSStatus BRVAudioFileSetReadStreamFormat(BRVAudioFile* audioFile, const AudioStreamBasicDescription* asbd) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(asbd);
  switch (audioFile->type) {
    case BRVAudioFileTypeFLAC:
      return BRVFLACAudioFileSetReadStreamFormat(static_cast<BRVFLACAudioFileState*>(audioFile->backend), asbd);
    case BRVAudioFileTypeExtAudioFile:
      return BRVExtAudioFileSetReadStreamFormat(static_cast<BRVExtAudioFileState*>(audioFile->backend), asbd);
    default:
      return illegalType(audioFile);
  }
}

OSStatus BRVAudioFileGetLengthFrames(BRVAudioFile* audioFile, SInt64* lengthFrames) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(lengthFrames);
  switch (audioFile->type) {
    case BRVAudioFileTypeFLAC:
      return BRVFLACAudioFileGetLengthFrames(static_cast<BRVFLACAudioFileState*>(audioFile->backend), lengthFrames);
    case BRVAudioFileTypeExtAudioFile:
      return BRVExtAudioFileGetLengthFrames(static_cast<BRVExtAudioFileState*>(audioFile->backend), lengthFrames);
    default:
      return illegalType(audioFile);
  }
}

OSStatus BRVAudioFileGetDataDamaged(BRVAudioFile* audioFile, bool* damaged) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(damaged);
  switch (audioFile->type) {
    case BRVAudioFileTypeFLAC:
      return BRVFLACAudioFileGetDataDamaged(static_cast<BRVFLACAudioFileState*>(audioFile->backend), damaged);
    case BRVAudioFileTypeExtAudioFile:
      return BRVExtAudioFileGetDataDamaged(static_cast<BRVExtAudioFileState*>(audioFile->backend), damaged);
    default:
      return illegalType(audioFile);
  }
}

void BRVAudioFilePrintError(OSStatus status, const char* format, ...) {
  char message[1024] = "";
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
  }
  // One write per call, so that lines of different threads do not interleave mid-line.
  char line[1280];
  const char* text = BRVAudioFileErrorString(status);
  const auto u = std::uint32_t(status);
  const bool topBitSet = (u & 0x80808080u) != 0;
  int n = std::snprintf(line, sizeof line, "%s%s", message, *message ? ": " : "");
  if (text != kOSErrorText || status == 0 || topBitSet) {
    n += std::snprintf(line + n, sizeof line - std::size_t(n), "%d", status);
  } else {
    // Four characters in quotes, most significant first; zero bytes are printed as they are.
    line[n++] = '\'';
    for (int shift = 24; shift >= 0; shift -= 8) line[n++] = char((u >> shift) & 0xff);
    line[n++] = '\'';
  }
  n += std::snprintf(line + n, sizeof line - std::size_t(n), " (%s)\n", text);
  std::fwrite(line, 1, std::size_t(n), stdout);
  std::fflush(stdout);
}
