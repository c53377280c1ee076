/*
 * Routes each call on an open audio file to one of two backends, the libFLAC one or the
 * ExtAudioFile one, by the type stored in the handle. Opening picks the backend from the file's
 * name and first bytes, then wraps the backend's state in a handle that also remembers how wide
 * the float samples of a read are. Reads use that width to replace NaN and infinities in place and
 * to count them, so a change of read format has to keep it current. The error printer at the end
 * serves the backends and the player too.
 */
#include <BRVAudio/BRVAudioFile.h>

#include "Precondition.h"
#include <vlplatform/Log.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <new>
#include <string>

namespace {

// The printer compares against this pointer, not its characters, to learn that a status has no
// text of its own, so the default case has to return this very constant.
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

// Any path whose lower-cased form ends in these four letters, dot or not. A file read through
// its descriptor ("/proc/self/fd/<n>") goes by the name it has.
bool startsWithOggPage(const char* path) {
  // O_NONBLOCK keeps the open of a pipe without a writer from waiting; the pread below then fails
  // on it and the answer is false.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char head[4] = {};
  // A file shorter than four bytes gives a short count and is no Ogg stream.
  const bool ogg = ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) && std::memcmp(head, "OggS", 4) == 0;
  ::close(fd);
  return ogg;
}

bool isFlacPath(const char* given) {
  char named[4096];
  const char* path = given;
  // The prefix is 14 characters long. When the link cannot be read, the given path itself is
  // judged.
  if (std::strncmp(given, "/proc/self/fd/", 14) == 0)
    if (const ssize_t length = ::readlink(given, named, sizeof named - 1); length > 0) {
      // readlink writes no terminator; the size passed to it leaves one byte free for this one.
      named[length] = '\0';
      path = named;
    }
  const std::size_t n = std::strlen(path);
  if (n < 4) return false;
  static constexpr char kSuffix[] = "flac";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = path[n - 4 + i];
    // Lowers ASCII letters only, so the result does not depend on the locale: "Song.FLAC" matches.
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

// Bits of the float samples that reads deliver in `format`; 0 for integer samples.
std::uint32_t floatBits(const AudioStreamBasicDescription& format) {
  if (format.mFormatID != kAudioFormatLinearPCM || !(format.mFormatFlags & kAudioFormatFlagIsFloat)) return 0;
  // Floats of another width also give 0, and reads in such a format are left unfiltered.
  return format.mBitsPerChannel == 64 ? 64 : format.mBitsPerChannel == 32 ? 32 : 0;
}

// Works in place and returns how many samples it changed: NaN becomes silence, an infinity becomes
// full scale of its own sign. {0.5, NaN, -inf} turns into {0.5, 0, -1} and gives 2.
template <class T>
std::uint64_t replaceNonFinite(T* samples, std::size_t count) {
  std::uint64_t replaced = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const T v = samples[i];
    if (std::isfinite(v)) continue;
    samples[i] = std::isnan(v) ? T(0) : std::signbit(v) ? T(-1) : T(1);
    ++replaced;
  }
  return replaced;
}

// What a read delivered, NaN and infinities replaced: `frames` frames in every buffer of the list.
std::uint64_t replaceNonFinite(std::uint32_t bits, UInt32 frames, AudioBufferList& list) {
  std::uint64_t replaced = 0;
  // `bits` has to be 32 or 64 here: 0 would make the division below one by zero, which the check
  // in BRVAudioFileRead rules out.
  const std::size_t bytes = bits / 8;
  for (UInt32 b = 0; b < list.mNumberBuffers; ++b) {
    AudioBuffer& buffer = list.mBuffers[b];
    if (!buffer.mData) continue;
    // An interleaved buffer holds frames times channels samples, capped by what its byte size can
    // hold. 512 stereo frames of 32 bits are 1024 samples, but a buffer of 2048 bytes limits the
    // pass to 512.
    const std::size_t count = std::min<std::size_t>(std::size_t(frames) * std::max<UInt32>(buffer.mNumberChannels, 1),
                                                    buffer.mDataByteSize / bytes);
    replaced += bits == 64 ? replaceNonFinite(static_cast<double*>(buffer.mData), count)
                           : replaceNonFinite(static_cast<float*>(buffer.mData), count);
  }
  return replaced;
}

OSStatus illegalType(const BRVAudioFile* f) {
  std::printf("illegal audio file type: %d\n", f->type);
  return BRVAudioFileErrUnknownType;
}

}  // namespace

// On success the caller owns the handle and releases it with BRVAudioFileDispose. A backend
// failure or lack of memory sets `*audioFile` to null; a null or empty path returns before it is
// written.
OSStatus BRVAudioFileOpen(BRVAudioFile** audioFile, const char* filePath) {
  BRV_REQUIRE(audioFile);
  if (!filePath || !*filePath) return BRVAudioFileErrNoPath;
  // A FLAC stream inside Ogg (named .flac as often as .oga) is no native FLAC file: the general
  // reader takes it, as it takes every other container.
  const bool flac = isFlacPath(filePath) && !startsWithOggPage(filePath);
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
  // The FLAC backend always delivers 32-bit float; the other one the file's own PCM samples or,
  // for a coded file, 32-bit float, until a read format is set.
  std::uint32_t bits = 32;
  if (!flac) {
    AudioStreamBasicDescription format{};
    // A 16-bit integer PCM file gives 0 bits here and a 64-bit float one 64. When the query fails,
    // the width stays 32.
    if (BRVExtAudioFileGetFileStreamFormat(static_cast<BRVExtAudioFileState*>(state), &format) == noErr &&
        format.mFormatID == kAudioFormatLinearPCM)
      bits = floatBits(format);
  }
  auto* handle = new (std::nothrow)
      BRVAudioFile{flac ? BRVAudioFileTypeFLAC : BRVAudioFileTypeExtAudioFile, state, bits, 0};
  if (!handle) {
    // No handle owns the backend state yet, so it is released here or the file would stay open.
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
  // The handle goes whatever the backend's status was, so it must not be used or disposed of again
  // after an error.
  delete audioFile;
  return status;
}

// `frames` carries the wanted count in and the delivered count out.
OSStatus BRVAudioFileRead(BRVAudioFile* audioFile, UInt32* frames, AudioBufferList* bufferList) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(bufferList);
  OSStatus status;
  switch (audioFile->type) {
    case BRVAudioFileTypeFLAC:
      status = BRVFLACAudioFileRead(static_cast<BRVFLACAudioFileState*>(audioFile->backend), frames, bufferList);
      break;
    case BRVAudioFileTypeExtAudioFile:
      status = BRVExtAudioFileRead(static_cast<BRVExtAudioFileState*>(audioFile->backend), frames, bufferList);
      break;
    default:
      return illegalType(audioFile);
  }
  // `*frames` is the delivered count by now, so samples beyond it are not touched. A width of 0
  // means there are no floats to check, and integer samples must not be read as such.
  if (status == noErr && frames && *frames > 0 && audioFile->readFloatBits != 0)
    audioFile->nonFiniteSamples += replaceNonFinite(audioFile->readFloatBits, *frames, *bufferList);
  return status;
}

OSStatus BRVAudioFileGetNonFiniteSampleCount(BRVAudioFile* audioFile, std::uint64_t* count) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(count);
  // Stays 0 for FLAC, whose replaced samples are counted in the handle alone, and when the other
  // backend returns without writing a count.
  std::uint64_t decoded = 0;
  if (audioFile->type == BRVAudioFileTypeExtAudioFile)
    BRVExtAudioFileGetNonFiniteSampleCount(static_cast<BRVExtAudioFileState*>(audioFile->backend), &decoded);
  *count = decoded + audioFile->nonFiniteSamples;
  return BRVAudioFileNoError;
}

// `frame` should be zero or more: the FLAC backend takes it unsigned, where -1 would become 2^64 -
// 1.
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

// Gives the format of the file itself, which setting a read format does not change.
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
      // The width needs no update here, since this backend delivers 32-bit float whatever the
      // format asks for.
      return BRVFLACAudioFileSetReadStreamFormat(static_cast<BRVFLACAudioFileState*>(audioFile->backend), asbd);
    case BRVAudioFileTypeExtAudioFile: {
      const OSStatus status =
          BRVExtAudioFileSetReadStreamFormat(static_cast<BRVExtAudioFileState*>(audioFile->backend), asbd);
      // Taken over only once the backend has accepted the format. A switch to 16-bit integers sets
      // 0 and so turns the filter off; with a stale 32, pairs of integers would be examined, and
      // possibly overwritten, as floats.
      if (status == noErr) audioFile->readFloatBits = floatBits(*asbd);
      return status;
    }
    default:
      return illegalType(audioFile);
  }
}

// For FLAC this is the total the stream information states, at the file's own rate; 0 there means
// the length is unknown.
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

// The FLAC answer covers only what has been decoded so far, and a seek clears it, so ask after
// reading from the start to the end.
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
  // The caller's message whole, however long (a path may be most of it).
  std::string line;
  if (format) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up `args`, so the formatting pass needs a copy taken before it.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // An empty message or a formatting error leaves the line empty, and it then starts with the
    // status.
    if (length > 0) {
      // One more byte than the text, for the terminator vsnprintf writes; it is cut off again
      // below.
      line.resize(std::size_t(length) + 1);
      std::vsnprintf(line.data(), line.size(), format, again);
      line.resize(std::size_t(length));
    }
    va_end(again);
  }
  // A path in the message is the file's own name: its control characters (a BEL, an escape
  // sequence, a line break) are written out, as in every other line of the log.
  line = vl::log::escapeControlCharacters(line);
  if (!line.empty()) line += ": ";
  const char* text = BRVAudioFileErrorString(status);
  const auto u = std::uint32_t(status);
  // A byte of 0x80 or above is not ASCII, so the status is no four-character code. -50 is
  // 0xFFFFFFCE and prints as "-50 (OS X error code)", while 0x6D6F7265 prints as "'more' (OS X
  // error code)".
  const bool topBitSet = (u & 0x80808080u) != 0;
  if (text != kOSErrorText || status == 0 || topBitSet) {
    line += std::to_string(status);
  } else {
    // Four characters in quotes, most significant first; zero bytes are printed as they are.
    line += '\'';
    for (int shift = 24; shift >= 0; shift -= 8) line += char((u >> shift) & 0xff);
    line += '\'';
  }
  line += " (";
  line += text;
  line += ")\n";
  // One write per call, so that lines of different threads do not interleave mid-line.
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Shows the line at once even where stdout is a pipe or file and fully buffered.
  std::fflush(stdout);
}
