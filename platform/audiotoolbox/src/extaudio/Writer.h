#pragma once

#include "Converter.h"
#include "FFmpeg.h"
#include "Fifo.h"
#include "Pcm.h"
#include "Resampler.h"

#include <vlaudio/CoreAudioTypes.h>

#include <memory>
#include <string>

namespace vl::audio {

class Writer;

// The encoder as the file's audio converter: only its encoding bit rate can be set.
class EncoderSettings final : public OpaqueAudioConverter {
 public:
  explicit EncoderSettings(Writer& writer) : writer_(writer) {}
  OSStatus fill(AudioConverterComplexInputDataProc, void*, UInt32*, AudioBufferList*) override {
    return kAudioConverterErr_OperationNotSupported;
  }
  OSStatus reset() override { return noErr; }
  OSStatus getProperty(AudioConverterPropertyID id, UInt32* ioSize, void* out) override;
  OSStatus setProperty(AudioConverterPropertyID id, UInt32 size, const void* data) override;

 private:
  Writer& writer_;
};

// Writes one file through FFmpeg: WAV, AIFF, CAF (linear PCM), Apple Lossless or AAC in M4A.
class Writer {
 public:
  static OSStatus create(const char* path, UInt32 fileType, const AudioStreamBasicDescription& format, UInt32 flags,
                         std::unique_ptr<Writer>& out);
  // Writes through `fd` (kept open by the caller) from its start; see
  // ExtAudioFileCreateWithDescriptor.
  static OSStatus createOnDescriptor(int fd, UInt32 fileType, const AudioStreamBasicDescription& format, int* ioError,
                                     std::unique_ptr<Writer>& out);
  ~Writer();

  const AudioStreamBasicDescription& fileFormat() const { return fileFormat_; }
  const AudioStreamBasicDescription& clientFormat() const { return clientFormat_; }
  SInt64 framesWritten() const { return written_; }
  OSStatus setClientFormat(const AudioStreamBasicDescription& format);
  OSStatus write(UInt32 frames, const AudioBufferList& list);
  // Completes the file; later calls return the first result.
  OSStatus close();

  AudioConverterRef converter() { return &settings_; }
  UInt32 bitRate() const { return bitRate_; }
  OSStatus setBitRate(UInt32 bitsPerSecond);

 private:
  Writer() : settings_(*this) {}
  OSStatus openEncoder();
  OSStatus encode(std::size_t frames);  // from the front of the fifo
  OSStatus sendFrame(AVFrame* frame);
  static OSStatus setUp(const char* name, UInt32 fileType, const AudioStreamBasicDescription& format,
                        std::unique_ptr<Writer>& w);
  OSStatus finishSetUp();
  // The status of a failed write of the muxer: what the descriptor said, when it said it.
  OSStatus writeFailure() const;
  void releaseOutput();
  static int writePacket(void* self, std::uint8_t* data, int size);
  static std::int64_t seekPacket(void* self, std::int64_t offset, int whence);

  std::string path_;
  AudioStreamBasicDescription fileFormat_{};
  AudioStreamBasicDescription clientFormat_{};
  PcmLayout client_;
  unsigned channels_ = 0;
  int rate_ = 0;
  const char* muxer_ = nullptr;
  AVCodecID codecId_ = AV_CODEC_ID_NONE;
  int bits_ = 0;           // significant bits handed to the encoder
  UInt32 bitRate_ = 0;     // 0: the encoder's default

  ff::Output out_;
  ff::Codec enc_;
  ff::Packet pkt_;
  ff::Frame frame_;
  AVStream* stream_ = nullptr;
  bool ready_ = false;   // created completely; only such a file is completed on close
  bool opened_ = false;
  bool closed_ = false;
  OSStatus closeStatus_ = noErr;
  int frameSize_ = 4096;
  int fd_ = -1;              // the caller's descriptor, when written through one
  int ownError_ = 0;         // the errno of the first failed write or seek
  int* ioError_ = &ownError_;
  bool failed_ = false;      // a write failed: the file is given up, nothing more goes into it

  Resampler resampler_;
  bool resample_ = false;
  PlaneFifo fifo_;
  Planes scratch_;
  SInt64 written_ = 0;   // client frames accepted
  SInt64 pts_ = 0;       // frames handed to the encoder
  EncoderSettings settings_;
};

}  // namespace vl::audio
