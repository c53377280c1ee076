/*
 * Implements the extended audio file calls as a thin layer over a Reader or a Writer. Opening or
 * creating builds one of them and wraps it in a handle; each later call checks its pointers, picks
 * the side that is set and forwards to it. Reading or seeking on a file being written, or writing
 * to one being read, gives an error status. Property values leave through one helper that checks
 * the caller's size, and the AudioFileID handed out is the same handle under another type.
 */
#include "Reader.h"
#include "Writer.h"

#include <vlaudio/ExtAudioFile.h>

#include <cstring>
#include <memory>

// One handle for both directions; exactly one of the two is set.
struct OpaqueExtAudioFile {
  // Code that finds this null uses `writer` without a further check, so a handle must never be
  // built with both empty.
  std::unique_ptr<vl::audio::Reader> reader;
  std::unique_ptr<vl::audio::Writer> writer;
};

// The file below an extended audio file: the handle itself, seen through another type.
struct OpaqueAudioFileID {};

namespace {

// Undoes the cast made for kExtAudioFileProperty_AudioFile. The id has no life of its own: it ends
// when the extended file is disposed.
OpaqueExtAudioFile* fromAudioFile(AudioFileID id) { return reinterpret_cast<OpaqueExtAudioFile*>(id); }

// *ioSize is the room on entry and the bytes written on return. A larger buffer is accepted, while
// a smaller one fails with nothing written. T decides the size, which is why callers cast their
// values to the exact type the property promises.
template <typename T>
OSStatus copyOut(const T& value, UInt32* ioSize, void* out) {
  if (!ioSize || !out) return kAudio_ParamError;
  if (*ioSize < sizeof(T)) return kExtAudioFileError_InvalidPropertySize;
  std::memcpy(out, &value, sizeof(T));
  *ioSize = sizeof(T);
  return noErr;
}

}  // namespace

// The result is cleared before anything else can fail, so after an error the caller holds null and
// not a stale handle.
OSStatus ExtAudioFileOpen(const char* path, ExtAudioFileRef* out) {
  if (!out) return kAudio_ParamError;
  *out = nullptr;
  if (!path) return kAudio_ParamError;
  std::unique_ptr<vl::audio::Reader> r;
  const OSStatus s = vl::audio::Reader::open(path, r);
  if (s != noErr) return s;
  *out = new OpaqueExtAudioFile{std::move(r), nullptr};
  return noErr;
}

// A channel layout is refused and not ignored, so the caller learns that it would have had no
// effect.
OSStatus ExtAudioFileCreate(const char* path, UInt32 fileType, const AudioStreamBasicDescription* desc,
                            const void* layout, UInt32 flags, ExtAudioFileRef* out) {
  if (!out) return kAudio_ParamError;
  *out = nullptr;
  if (!path || !desc || layout) return kAudio_ParamError;
  std::unique_ptr<vl::audio::Writer> w;
  const OSStatus s = vl::audio::Writer::create(path, fileType, *desc, flags, w);
  if (s != noErr) return s;
  *out = new OpaqueExtAudioFile{nullptr, std::move(w)};
  return noErr;
}

// Differs from ExtAudioFileCreate in taking an open descriptor; a negative one, as a failed open
// returns, is refused before the writer sees it.
OSStatus ExtAudioFileCreateWithDescriptor(int fd, UInt32 fileType, const AudioStreamBasicDescription* desc,
                                          const void* layout, int* ioError, ExtAudioFileRef* out) {
  if (!out) return kAudio_ParamError;
  *out = nullptr;
  if (fd < 0 || !desc || layout) return kAudio_ParamError;
  std::unique_ptr<vl::audio::Writer> w;
  const OSStatus s = vl::audio::Writer::createOnDescriptor(fd, fileType, *desc, ioError, w);
  if (s != noErr) return s;
  *out = new OpaqueExtAudioFile{nullptr, std::move(w)};
  return noErr;
}

// The writer is closed explicitly because a destructor could not report the status of completing
// the file. The handle is deleted even when that fails, so it must not be used or disposed again
// afterwards.
OSStatus ExtAudioFileDispose(ExtAudioFileRef file) {
  if (!file) return kAudio_ParamError;
  const OSStatus s = file->writer ? file->writer->close() : noErr;
  delete file;
  return s;
}

// The frame count is passed on by reference: it holds the request on entry and the frames
// delivered on return.
OSStatus ExtAudioFileRead(ExtAudioFileRef file, UInt32* ioFrames, AudioBufferList* ioData) {
  if (!file || !ioFrames || !ioData) return kAudio_ParamError;
  if (!file->reader) return kExtAudioFileError_InvalidOperationOrder;
  return file->reader->read(*ioFrames, *ioData);
}

OSStatus ExtAudioFileWrite(ExtAudioFileRef file, UInt32 frames, const AudioBufferList* ioData) {
  if (!file || !ioData) return kAudio_ParamError;
  if (!file->writer) return kExtAudioFileError_InvalidOperationOrder;
  return file->writer->write(frames, *ioData);
}

// Only a file being read can be moved; a writer just appends.
OSStatus ExtAudioFileSeek(ExtAudioFileRef file, SInt64 frame) {
  if (!file) return kAudio_ParamError;
  if (!file->reader) return kExtAudioFileError_InvalidSeek;
  return file->reader->seek(frame);
}

// For a file being written the position is the number of frames written so far, the same number
// that its length property gives.
OSStatus ExtAudioFileTell(ExtAudioFileRef file, SInt64* out) {
  if (!file || !out) return kAudio_ParamError;
  *out = file->reader ? file->reader->tell() : file->writer->framesWritten();
  return noErr;
}

// Either output may be null when the caller wants only the other. The client format is the one
// property reported as writable, matching what ExtAudioFileSetProperty accepts.
OSStatus ExtAudioFileGetPropertyInfo(ExtAudioFileRef file, ExtAudioFilePropertyID property, UInt32* outSize,
                                     Boolean* outWritable) {
  if (!file) return kAudio_ParamError;
  UInt32 size = 0;
  bool writable = false;
  switch (property) {
    case kExtAudioFileProperty_FileDataFormat: size = sizeof(AudioStreamBasicDescription); break;
    case kExtAudioFileProperty_ClientDataFormat: size = sizeof(AudioStreamBasicDescription); writable = true; break;
    case kExtAudioFileProperty_FileLengthFrames: size = sizeof(SInt64); break;
    case kExtAudioFileProperty_AudioFile: size = sizeof(AudioFileID); break;
    case kExtAudioFileProperty_AudioConverter: size = sizeof(AudioConverterRef); break;
    case kExtAudioFileProperty_DataDamaged: size = sizeof(UInt32); break;
    case kExtAudioFileProperty_NonFiniteSamples: size = sizeof(UInt64); break;
    default: return kExtAudioFileError_InvalidProperty;
  }
  if (outSize) *outSize = size;
  if (outWritable) *outWritable = writable;
  return noErr;
}

// Most properties are answered from whichever side is set. The result is copied out, so the caller
// keeps no pointer into the reader or writer.
OSStatus ExtAudioFileGetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID property, UInt32* ioSize, void* out) {
  if (!file || !ioSize || !out) return kAudio_ParamError;
  auto* r = file->reader.get();
  auto* w = file->writer.get();
  switch (property) {
    case kExtAudioFileProperty_FileDataFormat:
      return copyOut(r ? r->fileFormat() : w->fileFormat(), ioSize, out);
    case kExtAudioFileProperty_ClientDataFormat:
      return copyOut(r ? r->clientFormat() : w->clientFormat(), ioSize, out);
    case kExtAudioFileProperty_FileLengthFrames:
      // The cast fixes the value at eight signed bytes, whatever type the reader or writer counts
      // in.
      return copyOut(SInt64(r ? r->lengthFrames() : w->framesWritten()), ioSize, out);
    case kExtAudioFileProperty_AudioFile:
      return copyOut(reinterpret_cast<AudioFileID>(file), ioSize, out);
    case kExtAudioFileProperty_AudioConverter:
      if (!w) return kExtAudioFileError_InvalidProperty;  // reads convert internally
      return copyOut(w->converter(), ioSize, out);
    case kExtAudioFileProperty_DataDamaged:
      // Damage is found only while decoding, so a file being written reports 0, as it does for
      // non-finite samples below.
      return copyOut(UInt32(r && r->damaged() ? 1 : 0), ioSize, out);
    case kExtAudioFileProperty_NonFiniteSamples:
      return copyOut(UInt64(r ? r->nonFiniteSamples() : 0), ioSize, out);
    default:
      return kExtAudioFileError_InvalidProperty;
  }
}

// The size must match exactly here, whereas the getters also accept a larger one. The description
// is copied into a local first, so `data` need not be aligned for it.
OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID property, UInt32 size,
                                 const void* data) {
  if (!file || !data) return kAudio_ParamError;
  if (property != kExtAudioFileProperty_ClientDataFormat) return kExtAudioFileError_InvalidProperty;
  if (size != sizeof(AudioStreamBasicDescription)) return kExtAudioFileError_InvalidPropertySize;
  AudioStreamBasicDescription d;
  std::memcpy(&d, data, sizeof d);
  return file->reader ? file->reader->setClientFormat(d) : file->writer->setClientFormat(d);
}

// Works on the id obtained through kExtAudioFileProperty_AudioFile and reads from the same reader
// or writer as the extended calls.
OSStatus AudioFileGetProperty(AudioFileID id, AudioFilePropertyID property, UInt32* ioSize, void* out) {
  OpaqueExtAudioFile* file = fromAudioFile(id);
  if (!file || !ioSize || !out) return kAudio_ParamError;
  switch (property) {
    case kAudioFilePropertyBitRate:
      // Narrowed to UInt32, so a caller must offer at least four bytes and gets exactly four.
      return copyOut(UInt32(file->reader ? file->reader->bitRate() : file->writer->bitRate()), ioSize, out);
    case kAudioFilePropertyDataFormat:
      return copyOut(file->reader ? file->reader->fileFormat() : file->writer->fileFormat(), ioSize, out);
    default:
      return kAudioFileUnsupportedPropertyError;
  }
}
