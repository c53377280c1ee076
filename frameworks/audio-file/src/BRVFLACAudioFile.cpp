#include <BRVAudio/BRVAudioFile.h>
#include <BRVAudio/Buffer.h>

#include "Precondition.h"

#include <vlplatform/Log.h>

#include <vlaudio/AudioConverter.h>

#include <FLAC/stream_decoder.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

constexpr UInt32 kBufferFrames = 8192;
constexpr UInt32 kConverterFrames = 4096;
constexpr UInt32 kConverterBytes = kConverterFrames * 4;
constexpr OSStatus kMore = OSStatus(vl::fourcc("more"));

// One decoded block on its way into the converter.
struct BRVFLACConverterInput {
  const std::uint8_t* const* channelData;
  UInt32 frames;
  UInt32 bytesPerSample;
  UInt32 consumed;
};

}  // namespace

struct BRVFLACAudioFileState {
  FLAC__StreamDecoder* decoder = nullptr;
  UInt64 lengthFrames = 0;
  AudioStreamBasicDescription fileFormat{};
  Buffer* buffer = nullptr;
  AudioBufferList* converterOutput = nullptr;
  AudioConverterRef converter = nullptr;

  // The read format's rate and channel count, which the converter produces (the pipeline
  // reads at its processing rate; a file at another rate or width must not pass unconverted).
  double outputRate = 0;
  UInt32 outputChannels = 0;
  bool converterFlushed = false;  // the converter's tail was taken at the end of the stream
  UInt64 seekBase = 0;            // file frame of the last seek
  UInt64 delivered = 0;           // frames handed out since then, at the output rate
  bool decodedSinceSeek = false;
  UInt64 decodedFrames = 0;  // file frames decoded since the last seek
  bool damaged = false;      // a read from the start met errors or ended short of the stream information
  std::vector<std::uint8_t> packed;  // per-block packing space, kept between blocks
};

namespace {

// What the converter reads: the samples packed in their lowest bytes, low-aligned. A stream
// whose depth is not a multiple of 8 (20 bits) is packed into whole bytes (3).
AudioStreamBasicDescription converterInputFormat(const AudioStreamBasicDescription& file) {
  AudioStreamBasicDescription in = file;
  const UInt32 bytes = (file.mBitsPerChannel + 7) / 8;
  in.mBytesPerPacket = in.mBytesPerFrame = bytes;
  return in;
}

AudioStreamBasicDescription converterOutputFormat(const BRVFLACAudioFileState& s) {
  AudioStreamBasicDescription out;
  out.mSampleRate = s.outputRate > 0 ? s.outputRate : (s.fileFormat.mSampleRate > 0 ? s.fileFormat.mSampleRate : 44100.0);
  out.mFormatID = kAudioFormatLinearPCM;
  out.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;  // 41
  out.mBytesPerPacket = 4;
  out.mFramesPerPacket = 1;
  out.mBytesPerFrame = 4;
  out.mChannelsPerFrame = s.outputChannels ? s.outputChannels : s.fileFormat.mChannelsPerFrame;
  out.mBitsPerChannel = 32;
  return out;
}

void freeConverterOutput(BRVFLACAudioFileState* s) {
  if (!s->converterOutput) return;
  for (UInt32 i = 0; i < s->converterOutput->mNumberBuffers; ++i) std::free(s->converterOutput->mBuffers[i].mData);
  std::free(s->converterOutput);
  s->converterOutput = nullptr;
}

// The converter and its output buffers for the current output format; `made` is a converter
// already made for that format (its setup, a resampler's filter bank, is not free), else one is
// made here.
OSStatus makeConverter(BRVFLACAudioFileState* s, AudioConverterRef made = nullptr) {
  if (s->converter) {
    AudioConverterDispose(s->converter);
    s->converter = nullptr;
  }
  freeConverterOutput(s);
  const AudioStreamBasicDescription out = converterOutputFormat(*s);
  if (made) {
    s->converter = made;
  } else {
    const AudioStreamBasicDescription in = converterInputFormat(s->fileFormat);
    const OSStatus status = AudioConverterNew(&in, &out, &s->converter);
    if (status != noErr) {
      std::printf("AudioConverterNew failed\n");
      s->converter = nullptr;
      return status;
    }
  }
  const UInt32 n = out.mChannelsPerFrame;
  s->converterOutput = static_cast<AudioBufferList*>(std::malloc(AudioBufferListSize(n)));
  if (!s->converterOutput) return BRVAudioFileErrOutOfMemory;
  s->converterOutput->mNumberBuffers = n;
  for (UInt32 i = 0; i < n; ++i) s->converterOutput->mBuffers[i].mData = nullptr;
  for (UInt32 i = 0; i < n; ++i) {
    s->converterOutput->mBuffers[i].mNumberChannels = 1;
    s->converterOutput->mBuffers[i].mDataByteSize = kConverterBytes;
    s->converterOutput->mBuffers[i].mData = std::malloc(kConverterBytes);
    if (!s->converterOutput->mBuffers[i].mData) return BRVAudioFileErrOutOfMemory;
  }
  s->converterFlushed = false;
  return noErr;
}

OSStatus InputConverterCallback(AudioConverterRef, UInt32* ioNumberDataPackets, AudioBufferList* ioData,
                                AudioStreamPacketDescription**, void* inUserData) {
  auto* input = static_cast<BRVFLACConverterInput*>(inUserData);
  if (!input || input->consumed) {
    *ioNumberDataPackets = 0;
    return input ? kMore : noErr;  // no input at all: the end of the stream, flush
  }
  for (UInt32 i = 0; i < ioData->mNumberBuffers; ++i) {
    ioData->mBuffers[i].mData = const_cast<std::uint8_t*>(input->channelData[i]);
    ioData->mBuffers[i].mDataByteSize = input->frames * input->bytesPerSample;
  }
  *ioNumberDataPackets = input->frames;
  input->consumed = 1;
  return noErr;
}

// Runs the converter until it wants more input, appending what it delivers to the buffer.
OSStatus drainConverter(BRVFLACAudioFileState* s, BRVFLACConverterInput* input) {
  OSStatus status;
  do {
    UInt32 frames = kConverterFrames;
    for (UInt32 i = 0; i < s->converterOutput->mNumberBuffers; ++i)
      s->converterOutput->mBuffers[i].mDataByteSize = kConverterBytes;
    status = AudioConverterFillComplexBuffer(s->converter, InputConverterCallback, input, &frames, s->converterOutput,
                                             nullptr);
    if ((status == noErr || status == kMore) && frames > 0) {
      BufferAddBufferListFrames(s->buffer, s->converterOutput, frames);
    } else if (status != noErr && status != kMore) {
      BRVAudioFilePrintError(status, "AudioConverterFillComplexBuffer() failed");
    }
    if (!input && frames == 0) break;  // flushing: nothing more to come
  } while (status == noErr);
  return status;
}

FLAC__StreamDecoderWriteStatus write_callback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* client_data) {
  auto* s = static_cast<BRVFLACAudioFileState*>(client_data);
  const UInt32 channels = s->fileFormat.mChannelsPerFrame;
  if (channels == 0 || s->fileFormat.mBitsPerChannel < 8 || !s->converter ||
      frame->header.channels != channels || frame->header.bits_per_sample != s->fileFormat.mBitsPerChannel)
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  const UInt32 blocksize = frame->header.blocksize;
  const UInt32 bytesPerSample = (s->fileFormat.mBitsPerChannel + 7) / 8;
  // Pack each channel's samples into their lowest bytes, least significant first. The space is
  // kept in the state: a block of 65535 frames would not fit on a thread's stack.
  s->packed.resize(std::size_t(blocksize) * bytesPerSample * channels);
  const std::uint8_t* channelData[2];
  for (UInt32 c = 0; c < channels; ++c) {
    std::uint8_t* out = s->packed.data() + std::size_t(c) * blocksize * bytesPerSample;
    channelData[c] = out;
    for (UInt32 f = 0; f < blocksize; ++f) {
      const auto v = std::uint32_t(buffer[c][f]);
      for (UInt32 b = 0; b < bytesPerSample; ++b) *out++ = std::uint8_t(v >> (8 * b));
    }
  }
  s->decodedSinceSeek = true;
  s->decodedFrames += blocksize;
  BRVFLACConverterInput input{channelData, blocksize, bytesPerSample, 0};
  const OSStatus status = drainConverter(s, &input);
  return status == kMore ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void metadata_callback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client_data) {
  if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  auto* s = static_cast<BRVFLACAudioFileState*>(client_data);
  const auto& info = metadata->data.stream_info;
  s->lengthFrames = info.total_samples;
  AudioStreamBasicDescription& f = s->fileFormat;
  f.mSampleRate = info.sample_rate;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsNonInterleaved;  // 36
  f.mBytesPerPacket = f.mBytesPerFrame = info.bits_per_sample / 8;
  f.mFramesPerPacket = 1;
  f.mChannelsPerFrame = info.channels;
  f.mBitsPerChannel = info.bits_per_sample;
  f.mReserved = 0;
}

void error_callback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client_data) {
  auto* s = static_cast<BRVFLACAudioFileState*>(client_data);
  // Bytes after the last frame (an ID3v1 tag that a tagger appended, 128 bytes from "TAG") lose
  // the decoder its sync once every frame the stream information states has been decoded: the
  // music is whole, and the file is read as every player reads it.
  if (status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC && s->lengthFrames > 0 &&
      s->seekBase + s->decodedFrames >= s->lengthFrames)
    return;
  std::printf("FLAC error: %s\n", FLAC__StreamDecoderErrorStatusString[status]);
  if (s->seekBase == 0) s->damaged = true;
}

OSStatus failOpen(BRVFLACAudioFileState* s, BRVFLACAudioFileState** out, OSStatus status) {
  BRVFLACAudioFileDispose(s);
  *out = nullptr;
  return status;
}

}  // namespace

OSStatus BRVFLACAudioFileOpen(BRVFLACAudioFileState** audioFile, const char* filePath) {
  BRV_REQUIRE(filePath);
  BRV_REQUIRE(audioFile);
  auto* s = new (std::nothrow) BRVFLACAudioFileState;
  if (!s) {
    *audioFile = nullptr;
    return BRVAudioFileErrOutOfMemory;
  }
  s->buffer = CreateBuffer(kBufferFrames);
  if (!s->buffer) return failOpen(s, audioFile, BRVAudioFileErrOutOfMemory);
  s->decoder = FLAC__stream_decoder_new();
  if (!s->decoder) return failOpen(s, audioFile, BRVAudioFileErrFLACDecoderCreate);
  FLAC__stream_decoder_set_md5_checking(s->decoder, true);
  // Only regular files: opening a pipe or a device would wait for a writer that never comes.
  struct stat st{};
  const bool regular = ::stat(filePath, &st) != 0 || S_ISREG(st.st_mode);
  const FLAC__StreamDecoderInitStatus init =
      regular ? FLAC__stream_decoder_init_file(s->decoder, filePath, write_callback, metadata_callback, error_callback, s)
              : FLAC__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE;
  if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    std::printf("FLAC__stream_decoder_init_file() failed: %s\n", FLAC__StreamDecoderInitStatusString[init]);
    return failOpen(s, audioFile, BRVAudioFileErrFLACDecoderInit);
  }
  if (!FLAC__stream_decoder_process_until_end_of_metadata(s->decoder))
    return failOpen(s, audioFile, BRVAudioFileErrFLACMetadata);
  // The two-channel buffer carries two channels: wider streams are refused here.
  if (s->fileFormat.mChannelsPerFrame > 2) {
    std::printf("FLAC stream with %u channels: files with more than two channels are not supported\n",
                s->fileFormat.mChannelsPerFrame);
    // Said where the caller's reasons are gathered too: the file is refused for its channels.
    vl::log::printf(vl::log::Level::Error, "'%s' has %u channels: files with more than two channels are not supported",
                    filePath, unsigned(s->fileFormat.mChannelsPerFrame));
    return failOpen(s, audioFile, BRVAudioFileErrFLACFormat);
  }
  if (const OSStatus status = makeConverter(s); status != noErr) return failOpen(s, audioFile, status);
  *audioFile = s;
  return BRVAudioFileNoError;
}

OSStatus BRVFLACAudioFileDispose(BRVFLACAudioFileState* audioFile) {
  if (!audioFile) return BRVAudioFileNoError;
  if (audioFile->decoder) FLAC__stream_decoder_delete(audioFile->decoder);
  if (audioFile->converter) AudioConverterDispose(audioFile->converter);
  freeConverterOutput(audioFile);
  DeleteBuffer(audioFile->buffer);
  delete audioFile;
  return BRVAudioFileNoError;
}

OSStatus BRVFLACAudioFileRead(BRVFLACAudioFileState* audioFile, UInt32* frames, AudioBufferList* bufferList) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(frames);
  BRV_REQUIRE(bufferList);
  BRVFLACAudioFileState* s = audioFile;
  if (!s->decoder || !s->buffer) return BRVAudioFileErrFLACNoDecoder;
  // Never more than the caller's buffers hold.
  UInt32 wanted = *frames;
  if (bufferList->mNumberBuffers == 1) {
    const UInt32 perFrame = std::min<UInt32>(bufferList->mBuffers[0].mNumberChannels, 2) * 4;
    if (perFrame) wanted = std::min(wanted, bufferList->mBuffers[0].mDataByteSize / perFrame);
  } else if (bufferList->mNumberBuffers >= 2) {
    wanted = std::min({wanted, bufferList->mBuffers[0].mDataByteSize / 4, bufferList->mBuffers[1].mDataByteSize / 4});
  }
  while (s->buffer->used < wanted) {
    if (FLAC__stream_decoder_get_state(s->decoder) == FLAC__STREAM_DECODER_END_OF_STREAM) {
      // The converter may still hold frames (a rate conversion's filter tail).
      if (!s->converterFlushed) {
        s->converterFlushed = true;
        // A stream that ends before the length its stream information states was cut short.
        if (s->seekBase == 0 && s->lengthFrames > 0 && s->decodedFrames < s->lengthFrames) s->damaged = true;
        drainConverter(s, nullptr);
        continue;
      }
      break;
    }
    // libFLAC answers true in its error states (an aborted decoder stays aborted): those fail
    // the read as well, or the loop would never end.
    if (!FLAC__stream_decoder_process_single(s->decoder) ||
        FLAC__stream_decoder_get_state(s->decoder) > FLAC__STREAM_DECODER_END_OF_STREAM) {
      std::printf("FLAC__stream_decoder_process_single() failed -- FATAL\n");
      *frames = 0;
      return BRVAudioFileErrFLACDecode;
    }
  }
  const UInt32 n = std::min(s->buffer->used, wanted);
  BufferListCopyBufferFrames(bufferList, s->buffer, n);
  BufferRemoveFrames(s->buffer, n);
  s->delivered += n;
  *frames = n;
  return BRVAudioFileNoError;
}

OSStatus BRVFLACAudioFileSeek(BRVFLACAudioFileState* audioFile, UInt64 sample) {
  BRV_REQUIRE(audioFile);
  BRVFLACAudioFileState* s = audioFile;
  if (!s->decoder) return BRVAudioFileErrFLACNoDecoder;
  BufferTruncate(s->buffer, 0);
  if (s->converter) AudioConverterReset(s->converter);
  s->converterFlushed = false;
  const UInt64 base = s->seekBase;
  s->seekBase = sample;  // before the seek: it decodes the target's block
  s->decodedFrames = 0;
  s->damaged = false;
  if (FLAC__stream_decoder_seek_absolute(s->decoder, sample)) {
    s->delivered = 0;
    s->decodedSinceSeek = s->buffer->used > 0;  // the seek decoded the target's block
    return BRVAudioFileNoError;
  }
  if (FLAC__stream_decoder_get_state(s->decoder) == FLAC__STREAM_DECODER_SEEK_ERROR &&
      !FLAC__stream_decoder_flush(s->decoder))
    std::printf("FLAC__stream_decoder_flush() failed\n");
  s->seekBase = base;
  return BRVAudioFileErrFLACSeek;
}

OSStatus BRVFLACAudioFileGetFileStreamFormat(BRVFLACAudioFileState* audioFile, AudioStreamBasicDescription* asbd) {
  BRV_REQUIRE(audioFile);
  if (!audioFile->decoder) return BRVAudioFileErrFLACNoDecoder;
  *asbd = audioFile->fileFormat;
  return BRVAudioFileNoError;
}

OSStatus BRVFLACAudioFileSetReadStreamFormat(BRVFLACAudioFileState* audioFile, const AudioStreamBasicDescription* asbd) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(asbd);
  BRVFLACAudioFileState* s = audioFile;
  if (!s->decoder) return BRVAudioFileErrFLACNoDecoder;
  // Frames stay 32-bit float in the layout of the caller's buffer list; the rate and a channel
  // count of one or two are taken from the read format.
  const double rate = asbd->mSampleRate > 0 && asbd->mSampleRate <= 1e6 ? asbd->mSampleRate : 0;
  const UInt32 channels =
      asbd->mChannelsPerFrame == 1 || asbd->mChannelsPerFrame == 2 ? asbd->mChannelsPerFrame : 0;
  const AudioStreamBasicDescription before = converterOutputFormat(*s);
  s->outputRate = rate;
  s->outputChannels = channels;
  const AudioStreamBasicDescription after = converterOutputFormat(*s);
  if (before.mSampleRate == after.mSampleRate && before.mChannelsPerFrame == after.mChannelsPerFrame)
    return BRVAudioFileNoError;
  // A format the converter refuses leaves the current one in place.
  const AudioStreamBasicDescription in = converterInputFormat(s->fileFormat);
  AudioConverterRef trial = nullptr;
  if (const OSStatus status = AudioConverterNew(&in, &after, &trial); status != noErr) {
    s->outputRate = before.mSampleRate;
    s->outputChannels = before.mChannelsPerFrame;
    return status;
  }
  // Frames converted in the old format are dropped; decoding resumes where reading stands.
  const double fileRate = s->fileFormat.mSampleRate > 0 ? s->fileFormat.mSampleRate : 44100.0;
  const UInt64 at = s->seekBase + UInt64(std::llround(double(s->delivered) * fileRate / before.mSampleRate));
  if (const OSStatus status = makeConverter(s, trial); status != noErr) return status;
  if (s->decodedSinceSeek) {
    BufferTruncate(s->buffer, 0);
    s->decodedSinceSeek = false;
    s->seekBase = at;
    s->delivered = 0;
    s->decodedFrames = 0;
    s->damaged = false;
    if (!FLAC__stream_decoder_seek_absolute(s->decoder, at)) return BRVAudioFileErrFLACSeek;
  }
  return BRVAudioFileNoError;
}

OSStatus BRVFLACAudioFileGetLengthFrames(BRVFLACAudioFileState* audioFile, SInt64* lengthFrames) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(lengthFrames);
  if (!audioFile->decoder) return BRVAudioFileErrFLACNoDecoder;
  *lengthFrames = SInt64(audioFile->lengthFrames);
  return BRVAudioFileNoError;
}

OSStatus BRVFLACAudioFileGetDataDamaged(BRVFLACAudioFileState* audioFile, bool* damaged) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(damaged);
  if (!audioFile->decoder) return BRVAudioFileErrFLACNoDecoder;
  *damaged = audioFile->damaged;
  return BRVAudioFileNoError;
}

OSStatus BRVFLACAudioFileGetDuration(BRVFLACAudioFileState* audioFile, double* duration) {
  BRV_REQUIRE(audioFile);
  BRV_REQUIRE(duration);
  if (!audioFile->decoder) return BRVAudioFileErrFLACNoDecoder;
  *duration = audioFile->fileFormat.mSampleRate > 0 ? double(audioFile->lengthFrames) / audioFile->fileFormat.mSampleRate : 0;
  return BRVAudioFileNoError;
}
